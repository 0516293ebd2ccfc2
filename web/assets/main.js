// The main page. Until its own screens land it shows the product and its version.
import { getVersion } from '/assets/app.js';
import '/assets/dialog.js';
import '/assets/event.js';
import '/assets/global-shortcut.js';
import '/assets/webviewWindow.js';
import '/assets/window.js';

getVersion()
  .then((v) => { document.getElementById('versao').textContent = `versão ${v}`; })
  .catch((e) => console.error('versão:', e));
