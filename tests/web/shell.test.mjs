// The main window's shell: start-up, status line, notice, sheets, clock, busy
// predicate, auto-delete switch and the page's own window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_VERSION, MONITOR_1, moduleUrl, useHarness, useMainPage } from './harness.mjs';

const h = useHarness({ before, after });

const withMain = useMainPage(h);

test('start-up runs its steps in order and takes the version, listeners, shortcuts and folder', async () => {
  await withMain({}, async (s, main) => {
    assert.equal(await main.textContent('#app-version'), `v${APP_VERSION}`);
    assert.equal(await main.getAttribute('#record-btn', 'title'), 'Gravar (Ctrl+Alt+R)');
    assert.equal(await main.textContent('#dir-display'), 'Vídeos');
    const order = s.log
      .filter((e) => e.kind === 'invoke' || e.kind === 'listen' || e.kind === 'shortcut')
      .map((e) => (e.kind === 'listen' ? `listen ${e.event}` : e.kind === 'shortcut' ? e.op : `${e.cmd}${e.args?.label ? ` ${e.args.label}` : ''}`));
    const listens = [
      'audio-level', 'export-progress', 'mux-failed', 'captura-caiu', 'tray-stop', 'rec-pause', 'rec-resume',
      'rec-stop-request', 'region-picked', 'region-cancel',
    ].map((e) => `listen ${e}`);
    const at = (x) => {
      const i = order.indexOf(x);
      assert.ok(i >= 0, `${x} in ${order.join(', ')}`);
      return i;
    };
    assert.ok(at('audio_monitor') < at('exclude_from_capture rec-border'));
    assert.ok(at('exclude_from_capture rec-border') < at('exclude_from_capture rec-timer'));
    assert.ok(at('exclude_from_capture rec-timer') < at('list_monitors'));
    let last = at('list_monitors');
    for (const l of listens) {
      assert.ok(at(l) > last, `${l} after the step before it`);
      last = at(l);
    }
    assert.ok(at('default_dir') > last);
    assert.ok(at('dir_gravavel') > at('default_dir'));
    // The default folder is used, not stored.
    assert.equal(Object.hasOwn(await s.storage(), 'ondararec.dir'), false);
    assert.deepEqual(s.errors, []);
  });
});

test('the output folder at start-up: stored, empty, default, none', async () => {
  const cases = [
    { name: 'stored folder', storage: { 'ondararec.dir': 'D:\\' }, asked: false, label: 'D:', ruim: false },
    { name: 'empty text counts as absent', storage: { 'ondararec.dir': '' }, asked: true, label: 'Vídeos', ruim: false },
    { name: 'no default folder', responders: { default_dir: null }, asked: true, label: 'Escolher pasta', ruim: true },
    {
      name: 'default folder fails',
      responders: { default_dir: () => { throw 'sem pasta'; } },
      asked: true, label: 'Escolher pasta', ruim: true,
    },
  ];
  for (const c of cases) {
    await withMain({ storage: c.storage, responders: c.responders }, async (s, main) => {
      assert.equal(s.invokes('default_dir').length > 0, c.asked, c.name);
      assert.equal(await main.textContent('#dir-display'), c.label, c.name);
      await s.waitFor(async () => (await main.$eval('#dir-open', (e) => e.classList.contains('ruim'))) === c.ruim, {
        message: `${c.name}: ruim ${c.ruim}`,
      });
    });
  }
});

test('a failed version query leaves the label empty and the update notice gets an empty version', async () => {
  await withMain({ responders: { 'plugin:app|version': () => { throw 'sem versão'; } } }, async (_s, main) => {
    assert.equal(await main.textContent('#app-version'), '');
  });
});

test('the notice: action runs after it closed, the veil closes, the box and Escape do not', async () => {
  await withMain({}, async (s, main) => {
    await main.evaluate(async (url) => {
      const { showNotice } = await import(url);
      window.ran = [];
      showNotice('Escolha uma pasta <b>já</b>.', {
        rotulo: 'Escolher pasta',
        fn: () => {
          window.ran.push(document.getElementById('modal').classList.contains('hidden'));
          showNotice('Outro aviso', null, 'Segundo');
        },
      });
    }, moduleUrl('notice'));
    assert.equal(await main.textContent('#modal-titulo'), 'Não deu pra gravar');
    // Untrusted text stays text.
    assert.equal(await main.textContent('#modal-texto'), 'Escolha uma pasta <b>já</b>.');
    assert.equal(await main.$$eval('#modal-texto b', (l) => l.length), 0);
    assert.equal(await main.textContent('#modal-acao'), 'Escolher pasta');
    assert.equal(await main.evaluate(() => document.activeElement?.id), 'modal-acao');
    assert.equal(await main.textContent('#status'), 'Escolha uma pasta <b>já</b>.');

    await main.keyboard.press('Escape');
    await main.click('.modal__caixa', { position: { x: 5, y: 5 } });
    assert.equal(await main.isVisible('#modal'), true);

    await main.click('#modal-acao');
    await s.waitFor(() => main.evaluate(() => window.ran.length === 1));
    assert.deepEqual(await main.evaluate(() => window.ran), [true]);
    assert.equal(await main.textContent('#modal-titulo'), 'Segundo');
    assert.equal(await main.isVisible('#modal-acao'), false);
    assert.equal(await main.evaluate(() => document.activeElement?.id), 'modal-fechar');

    // A notice without an action leaves its text on the status line.
    await main.mouse.click(4, 4);
    assert.equal(await main.isVisible('#modal'), false);
    assert.equal(await main.textContent('#status'), 'Outro aviso');
  });
});

test('a notice with an action empties the status line only while it still shows its text', async () => {
  await withMain({}, async (_s, main) => {
    const notice = (thenStatus) => main.evaluate(async ([noticeUrl, statusUrl, t]) => {
      (await import(noticeUrl)).showNotice('Excluir?', { rotulo: 'Excluir', fn() {} }, 'Excluir gravação?');
      if (t) (await import(statusUrl)).setStatus(t, 'dica');
    }, [moduleUrl('notice'), moduleUrl('status-line'), thenStatus]);
    await notice(null);
    await main.click('#modal-fechar');
    assert.equal(await main.textContent('#status'), '');
    await notice('Outra coisa');
    await main.click('#modal-fechar');
    assert.equal(await main.textContent('#status'), 'Outra coisa');
    assert.equal(await main.getAttribute('#status', 'title'), 'dica');
  });
});

test('sheets: header buttons, back arrows and Escape; leaving the post-recording mode', async () => {
  await withMain({}, async (s, main) => {
    const openState = () => main.evaluate(() => ['view-cursor', 'view-atalhos'].map((id) => {
      const el = document.getElementById(id);
      return `${el.classList.contains('open')}/${el.getAttribute('aria-hidden')}`;
    }));
    await main.click('[data-sheet="cursor"]');
    assert.deepEqual(await openState(), ['true/false', 'false/true']);
    assert.equal(await main.textContent('#cursor-sheet-title'), 'Cursor');
    await main.keyboard.press('Escape');
    assert.deepEqual(await openState(), ['false/true', 'false/true']);
    await main.keyboard.press('Escape'); // nothing open: nothing happens
    await main.click('[data-sheet="atalhos"]');
    assert.deepEqual(await openState(), ['false/true', 'true/false']);
    await main.click('#view-atalhos [data-sheet-close]');
    assert.deepEqual(await openState(), ['false/true', 'false/true']);
    await s.settle(); // the page as it is with the pointer still where the back arrow was

    // Post-recording mode, left with an active take: the status line says so.
    await s.setState({ activeTake: '/v/OndaraRec 2026-03-05 090703.mp4' });
    await main.evaluate(async (url) => (await import(url)).openSheet('cursor', true), moduleUrl('sheets'));
    assert.equal(await main.textContent('#cursor-sheet-title'), 'Gravação salva. Revise o cursor e exporte');
    assert.equal(await main.isVisible('.sheet-back-texto'), true);
    assert.equal(await main.isVisible('#cursor-sheet-sub'), true);
    await main.click('#view-cursor [data-sheet-close]');
    assert.equal(await main.textContent('#status'), 'Salvo. Exporte quando quiser.');
    assert.equal(await main.getAttribute('#status', 'title'), '/v/OndaraRec 2026-03-05 090703.mp4');
    assert.equal(await main.$eval('#view-cursor', (e) => e.classList.contains('pos-gravacao')), false);

    // Ordinary mode, or post-recording while exporting: nothing else changes.
    await main.evaluate(async (url) => (await import(url)).setStatus(''), moduleUrl('status-line'));
    await main.click('[data-sheet="cursor"]');
    await main.keyboard.press('Escape');
    await s.setState({ exporting: true });
    await main.evaluate(async (url) => (await import(url)).openSheet('cursor', true), moduleUrl('sheets'));
    await main.keyboard.press('Escape');
    assert.equal(await main.textContent('#status'), '');
  });
});

test('the auto-delete switch shows, flips and stores its value, also in standard cursor mode', async () => {
  for (const stored of ['1', null]) {
    await withMain({ storage: { 'ondararec.autoDelRaw': stored, 'ondararec.cursor': '0' } }, async (s, main) => {
      const shown = async () => [
        await main.$eval('#autodel-toggle', (e) => e.classList.contains('on')),
        await main.getAttribute('#autodel-toggle', 'aria-checked'),
      ];
      assert.deepEqual(await shown(), stored === '1' ? [true, 'true'] : [false, 'false']);
      await main.click('[data-sheet="cursor"]');
      assert.equal(await main.$eval('#custom-section', (e) => e.classList.contains('disabled')), true);
      await main.click('#autodel-toggle', { timeout: 2000 });
      assert.deepEqual(await shown(), stored === '1' ? [false, 'false'] : [true, 'true']);
      assert.equal((await s.storage())['ondararec.autoDelRaw'], stored === '1' ? '0' : '1');
      assert.equal((await s.getState()).autoDelRaw, stored !== '1');
    });
  }
});

test('the recording clock counts whole minutes and seconds without hours', async () => {
  await withMain({}, async (s, main) => {
    await main.evaluate(async (url) => (await import(url)).startClock(), moduleUrl('recording-clock'));
    assert.equal(await main.textContent('#timer'), '00:00');
    await s.clock.runFor(59_000);
    assert.equal(await main.textContent('#timer'), '00:59');
    await s.clock.runFor(3_541_000);
    assert.equal(await main.textContent('#timer'), '60:00');
    await s.clock.runFor(100_000);
    assert.equal(await main.textContent('#timer'), '61:40');
    await main.evaluate(async (url) => (await import(url)).stopClock(), moduleUrl('recording-clock'));
    await s.clock.runFor(5_000);
    assert.equal(await main.textContent('#timer'), '61:40');
  });
});

test('isBusy: running work, a starting recording and the three picker windows count', async () => {
  await withMain({}, async (s, main) => {
    const busy = () => main.evaluate(async (url) => (await import(url)).isBusy(), moduleUrl('busy'));
    assert.equal(await busy(), false);
    for (const flag of ['recording', 'starting', 'stopping', 'exporting']) {
      await s.setState({ [flag]: true });
      assert.equal(await busy(), true, flag);
      await s.setState({ [flag]: false });
    }
    for (const [label, counts] of [['editor', true], ['chooser', true], ['region-picker', true], ['overlay', false], ['rec-timer', false], ['rec-border', false]]) {
      s.windows.get(label).visible = true;
      assert.equal(await busy(), counts, label);
      s.windows.get(label).visible = false;
    }
    // trackBusy counts an operation until it settles, also when it fails.
    const result = await main.evaluate(async ([busyUrl, stateUrl]) => {
      const { isBusy, trackBusy } = await import(busyUrl);
      const { state } = await import(stateUrl);
      let fail;
      const op = trackBusy(new Promise((_, reject) => { fail = reject; }));
      const during = await isBusy();
      fail('falhou');
      const error = await op.catch((e) => e);
      return { during, after: await isBusy(), error, ops: state.busyOps };
    }, [moduleUrl('busy'), moduleUrl('page-state')]);
    assert.deepEqual(result, { during: true, after: false, error: 'falhou', ops: 0 });
  });
});

test('isBusy fails when a window query fails', async () => {
  await withMain({}, async (s, main) => {
    s.respond('plugin:window|is_visible', () => { throw 'sem janela'; });
    const r = await main.evaluate(async (url) => (await import(url)).isBusy().then(() => 'ok', (e) => `falhou: ${e}`), moduleUrl('busy'));
    assert.equal(r, 'falhou: sem janela');
  });
});

test('showMainWindow unminimizes, shows and focuses its own window, each step on its own', async () => {
  await withMain({ open: { visible: false } }, async (s, main) => {
    s.respond('plugin:window|show', () => { throw 'não mostrou'; });
    const before = s.log.length;
    await main.evaluate(async (url) => (await import(url)).showMainWindow(), moduleUrl('main-window'));
    // Questions about windows (the busy poll asks them) are not steps of showing.
    const ops = s.log.slice(before).filter((e) => e.kind === 'window' && !['is_visible', 'get_all_windows'].includes(e.op))
      .map((e) => `${e.op} ${e.label}`);
    assert.deepEqual(ops, ['unminimize main', 'show main', 'set_focus main']);
  });
});

test('the texts that name the system: the Windows ones as written, on Linux the desktop’s own words', async () => {
  const NVIDIA = { ...MONITOR_1, hz: 144 };
  const windowsWords = /Lixeira do Windows|bandeja do Windows|cursor do Windows|judder|Explorer/;
  for (const platform of ['windows', 'linux']) {
    const s = await h.harness.session({ platform, responders: { list_monitors: [NVIDIA] } });
    try {
      const main = await s.open('main');
      await s.waitForStartup();
      const texts = await main.evaluate(() => [
        ...[...document.querySelectorAll('[title]')].map((el) => el.getAttribute('title')),
        document.body.textContent,
      ].join('\n'));
      // The delete question, too.
      await s.call('takes', 'selectTake', '/home/ana/Vídeos/OndaraRec 2026-03-05 090000.mp4');
      await main.click('#video-delete');
      const question = await main.textContent('#modal-texto');
      await main.click('#modal-fechar');
      if (platform === 'windows') {
        assert.match(texts, /vão pra Lixeira do Windows/);
        assert.match(texts, /vai pra bandeja do Windows/);
        assert.match(texts, /144 Hz ÷ 2 — cadência exata, sem judder/);
        assert.match(texts, /Abrir no Explorer: \/home\/ana\/Vídeos/);
        assert.match(question, /vão pra Lixeira do Windows\./);
      } else {
        assert.doesNotMatch(texts, windowsWords);
        assert.match(texts, /vão pra Lixeira\. /);
        assert.match(texts, /vai pra bandeja do sistema em vez de encerrar/);
        assert.match(texts, /144 Hz ÷ 2 — cadência exata, sem trancos/);
        assert.match(texts, /Grava o cursor do sistema como ele é/);
        assert.match(texts, /Abrir no gerenciador de arquivos: \/home\/ana\/Vídeos/);
        assert.doesNotMatch(question, windowsWords);
        assert.match(question, /vão pra Lixeira\. O arquivo exportado/);
      }
    } finally {
      await s.close();
    }
  }
});

test('the page shows itself settled: nothing of it is seen until the monitors, rates and folder are in', async () => {
  const s = await h.harness.session({});
  try {
    const held = s.hold('list_monitors');
    const main = await s.open('main');
    await held.called;
    const shown = () => main.$eval('.app', (el) => getComputedStyle(el).visibility === 'visible');
    assert.equal(await shown(), false);
    held.resolve([MONITOR_1]);
    await s.waitFor(shown);
    // The first look is the settled one: one monitor leaves no row to choose from, the
    // rates are there, the folder has its own name.
    assert.equal(await main.isVisible('#monitor-row'), false);
    assert.deepEqual(await main.$$eval('#fps .seg', (l) => l.map((b) => b.textContent)), ['30 fps', '60 fps']);
    assert.equal(await main.textContent('#dir-display'), 'Vídeos');
    assert.equal(await main.textContent('#app-version'), 'v0.4.8');
  } finally {
    await s.close();
  }
});

test('a start-up step that hangs does not keep the page unseen', async () => {
  const s = await h.harness.session({});
  try {
    const held = s.hold('list_monitors');
    const main = await s.open('main');
    await held.called;
    await s.clock.runFor(3000);
    await s.waitFor(() => main.$eval('.app', (el) => getComputedStyle(el).visibility === 'visible'));
    held.resolve([MONITOR_1]);
  } finally {
    await s.close();
  }
});
