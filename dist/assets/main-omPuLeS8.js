// The main page. Until its own screens land it shows the product and its version.
import { getVersion } from '/assets/app-QybWiLxv.js';
import '/assets/dialog-nM7HZ5UM.js';
import '/assets/event-MXkxvsTI.js';
import '/assets/global-shortcut-ASrV7kp5.js';
import '/assets/webviewWindow-cYDy76UH.js';
import '/assets/window-owV28ouo.js';

getVersion()
  .then((v) => { document.getElementById('versao').textContent = `versão ${v}`; })
  .catch((e) => console.error('versão:', e));
