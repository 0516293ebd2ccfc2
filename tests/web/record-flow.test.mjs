// The record flow and the windows around it: the chooser and the region picker, the
// start with its checks and arguments, the overlays on the recorded area, the stop and
// what follows it by mode, and the failures on the way.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { MONITOR_1, useHarness, useMainPage } from './harness.mjs';

const h = useHarness({ before, after });
const DIR = '/home/ana/Vídeos';
// The page's clock runs from 5 March 2026, 09:07:03: the take is named by the second it starts.
const TAKE_NAME = /^OndaraRec 2026-03-05 0907\d\d\.mp4$/;
const MONITOR_2 = { adapter: 0, output: 1, x: 1920, y: 0, w: 2560, h: 1440, primary: false, gpu: 'GPU', hz: 60 };
const JANELA = { hwnd: 77, exe: 'notepad.exe', classe: 'Notepad', titulo: 'Notas <i>', x: 2000, y: 100, w: 800, h: 600, minimizada: false };

const withMain = useMainPage(h, {
  responders: { start_recording: null, stop_recording: null, track_meta: { zooms: [], holos: [], hasTrack: true } },
});

const emitted = (s, event) => s.emits(event).map((e) => e.payload);
const last = (list) => list[list.length - 1];
// Visibility questions (the busy poll of the update notice asks them) change nothing.
const opsOf = (s, label) => s.windowOps(label).filter((e) => e.op !== 'is_visible').map((e) => (e.args?.value !== undefined ? [e.op, e.args.value] : [e.op]));

async function startFull(s, main) {
  await main.click('#record-btn');
  await s.waitFor(() => s.windows.get('chooser').focused);
  await s.native('chooser-pick', 'full');
  await s.waitFor(() => s.emits('rec-start').length === 1);
}

test('the record button arms the chooser over the monitor; pressed again it only hides it', async () => {
  await withMain({}, async (s, main) => {
    await main.click('#record-btn');
    await s.waitFor(() => s.windows.get('chooser').focused);
    assert.deepEqual(emitted(s, 'chooser-arm'), [{}]);
    assert.deepEqual(opsOf(s, 'chooser'), [
      ['set_position', { type: 'Physical', x: 0, y: 0 }], ['set_size', { type: 'Physical', width: 1920, height: 1080 }],
      ['show'], ['set_focus']]);
    assert.ok(s.emits('chooser-arm')[0].seq < s.windowOps('chooser', 'show')[0].seq);
    assert.equal((await s.getState()).chooserOpen, true);
    await main.click('#record-btn');
    await s.waitFor(() => !s.windows.get('chooser').visible);
    assert.equal((await s.getState()).chooserOpen, false);
    // The chooser's cancel then starts nothing either.
    await s.native('chooser-pick', 'cancel');
    await s.settle();
    assert.equal(s.invokes('start_recording').length, 0);
    assert.equal(s.windows.get('main').visible, true);
  });
});

test('a whole-monitor start: its arguments, the hidden main window, the overlays, then rec-start', async () => {
  await withMain({ storage: { 'ondararec.audio': 'both', 'ondararec.cursor': '0' } }, async (s, main) => {
    await startFull(s, main);
    const start = s.invokes('start_recording')[0];
    const path = start.args.path;
    assert.match(path.slice(DIR.length + 1), TAKE_NAME);
    assert.equal(path.slice(0, DIR.length + 1), `${DIR}/`);
    assert.equal(JSON.stringify(start.args), JSON.stringify({
      path, fps: 60, monitor: { adapter: 0, output: 0, x: 0, y: 0, w: 1920, h: 1080 }, smooth: false,
      region: null, janela: null, audioMic: true, audioSystem: true,
    }));
    assert.ok(s.windowOps('main', 'hide')[0].seq < start.seq);
    assert.equal(s.windows.get('main').visible, false);
    assert.deepEqual(opsOf(s, 'rec-border'), [
      ['set_position', { type: 'Physical', x: 0, y: 0 }], ['set_size', { type: 'Physical', width: 1920, height: 1080 }],
      ['set_ignore_cursor_events', true], ['show']]);
    assert.deepEqual(s.windowOps('rec-timer', 'set_position')[0].args.value, { type: 'Physical', x: 876, y: 16 });
    const excl = s.invokes('exclude_from_capture').map((e) => e.args.label);
    assert.deepEqual(excl.slice(-4), ['rec-border', 'rec-timer', 'rec-border', 'rec-timer']);
    assert.ok(last(s.invokes('exclude_from_capture')).seq < s.emits('rec-start')[0].seq);
    assert.ok(s.windowOps('rec-timer', 'show')[0].seq < s.emits('rec-start')[0].seq);
    assert.equal(await main.textContent('#status'), 'Gravando o Monitor 1 · Principal… · Ctrl+Alt+Z: zoom');
    assert.equal(await main.textContent('#record-label'), 'Parar');
    assert.equal(await main.getAttribute('#record-btn', 'title'), 'Parar gravação');
    assert.equal(await main.$eval('.app', (el) => el.classList.contains('recording')), true);
    assert.deepEqual(last(s.invokes('audio_monitor')).args, { mic: false, system: false });
    assert.equal(s.emits('rec-alvo').length, 0);
  });
});

test('a region: the picker over the monitor, then the region recorded at its place on the desktop', async () => {
  await withMain({ responders: { list_monitors: [MONITOR_2, MONITOR_1] } }, async (s, main) => {
    await main.click('#record-btn');
    await s.waitFor(() => s.windows.get('chooser').focused);
    await s.native('chooser-pick', 'region');
    await s.waitFor(() => s.emits('region-pick-arm').length === 1);
    assert.equal(s.windows.get('main').visible, false);
    assert.deepEqual(opsOf(s, 'region-picker'), [
      ['set_position', { type: 'Physical', x: 0, y: 0 }], ['set_size', { type: 'Physical', width: 1920, height: 1080 }],
      ['show'], ['set_focus']]);
    assert.deepEqual(emitted(s, 'region-pick-arm'), [{ w: 1920, h: 1080 }]);
    await s.native('region-picked', { x: 100, y: 50, w: 800, h: 600 });
    await s.waitFor(() => s.emits('rec-start').length === 1);
    assert.equal(s.windows.get('region-picker').visible, false);
    assert.deepEqual(s.invokes('start_recording')[0].args.region, { x: 100, y: 50, w: 800, h: 600 });
    assert.deepEqual(s.windowOps('rec-border', 'set_position')[0].args.value, { type: 'Physical', x: 100, y: 50 });
    assert.deepEqual(s.windowOps('rec-timer', 'set_position')[0].args.value, { type: 'Physical', x: 416, y: 66 });
    assert.equal(await main.textContent('#status'), 'Gravando a região… · Ctrl+Alt+Z: zoom');
  });
});

test('the record button while the picker waits cancels it, and a rectangle drawn afterwards starts nothing', async () => {
  await withMain({}, async (s, main) => {
    await main.click('#record-btn');
    await s.native('chooser-pick', 'region');
    await s.waitFor(() => s.emits('region-pick-arm').length === 1);
    s.windows.get('main').visible = false;
    await s.call('record-flow', 'recordAction');
    await s.waitFor(() => s.windows.get('main').visible);
    assert.equal(s.windows.get('region-picker').visible, false);
    await s.native('region-picked', { x: 0, y: 0, w: 200, h: 200 });
    await s.native('region-cancel');
    await s.settle();
    assert.equal(s.invokes('start_recording').length, 0);
  });
});

test('a window: no border, the timer on the window\'s monitor, its title for the timer and the status line', async () => {
  await withMain({ responders: { list_monitors: [MONITOR_1, MONITOR_2] } }, async (s, main) => {
    await main.click('#record-btn');
    await s.native('chooser-janela', JANELA);
    await s.waitFor(() => s.emits('rec-alvo').length === 1);
    const args = s.invokes('start_recording')[0].args;
    assert.deepEqual([args.region, args.janela], [null, { hwnd: 77, exe: 'notepad.exe', classe: 'Notepad', titulo: 'Notas <i>' }]);
    assert.deepEqual(args.monitor, { adapter: 0, output: 0, x: 0, y: 0, w: 1920, h: 1080 });
    assert.equal(s.windowOps('rec-border').length, 0);
    assert.deepEqual(s.windowOps('rec-timer', 'set_position')[0].args.value, { type: 'Physical', x: 1920 + 1196, y: 16 });
    assert.deepEqual(emitted(s, 'rec-alvo'), ['Notas <i>']);
    assert.ok(s.emits('rec-start')[0].seq < s.emits('rec-alvo')[0].seq);
    assert.equal(await main.textContent('#status'), 'Gravando a janela "Notas <i>"… · Ctrl+Alt+Z: zoom');
  });
});

test('the timer goes where the user dragged it, kept whole on a monitor; off every monitor it is centred', async () => {
  const monitors = [MONITOR_1, MONITOR_2];
  const area = { x: 0, y: 0, w: 1920, h: 1080 };
  const size = { width: 168, height: 52 };
  const cases = [
    [null, { x: 876, y: 16 }],
    [{ x: 1500, y: 900 }, { x: 1500, y: 900 }],
    [{ x: 1800, y: 1000 }, { x: 1752, y: 1000 }],
    [{ x: 4350, y: -20 }, { x: 4312, y: 0 }],
    [{ x: 4400, y: -20 }, { x: 876, y: 16 }],
    [{ x: 9000, y: 9000 }, { x: 876, y: 16 }],
  ];
  await withMain({}, async (s) => {
    for (const [remembered, at] of cases) {
      assert.deepEqual(await s.call('targets', 'timerPlacement', area, size, remembered, monitors), at, JSON.stringify(remembered));
    }
  });
  await withMain({ storage: { 'ondararec.timerpos': '{"x":1500,"y":900}' } }, async (s, main) => {
    await startFull(s, main);
    assert.deepEqual(last(s.windowOps('rec-timer', 'set_position')).args.value, { type: 'Physical', x: 1500, y: 900 });
  });
});

test('the stop: overlays lowered, the pending row while it finishes, then the take by mode', async () => {
  const modes = [
    { name: 'custom cursor', storage: {}, marks: 0, sheet: true, exports: false },
    { name: 'standard cursor, two zoom marks', storage: { 'ondararec.cursor': '0' }, marks: 2, sheet: false, exports: true },
    { name: 'standard cursor, no marks', storage: { 'ondararec.cursor': '0' }, marks: 0, sheet: false, exports: false },
  ];
  for (const m of modes) {
    await withMain({ storage: m.storage, responders: { mark_zoom: { ok: true, open: true, fx: 0.25, fy: 0.5 }, export_video: '/x (editado).mp4' } }, async (s, main) => {
      await startFull(s, main);
      const TAKE = s.invokes('start_recording')[0].args.path;
      for (let i = 0; i < m.marks; i++) await s.shortcut('Ctrl+Alt+Z');
      if (m.marks) await s.waitFor(() => s.emits('zoom-state').length === m.marks);
      await s.native('captura-caiu', 'a captura parou');
      await s.native('captura-caiu', 'a captura parou');
      const held = s.hold('stop_recording');
      await s.native('rec-stop-request');
      await held.called;
      assert.deepEqual(emitted(s, 'rec-stop'), [null], m.name);
      assert.equal(s.windows.get('rec-border').visible, false);
      assert.equal(s.windows.get('rec-timer').visible, false);
      assert.equal(await main.textContent('#status'), 'Finalizando…');
      // A second request during the stop is nothing.
      await s.native('tray-stop');
      await s.native('capture-stopped', TAKE);
      await s.waitFor(async () => (await main.$$('.take-item.pendente')).length === 1);
      assert.equal(await main.textContent('#status'), 'Finalizando o vídeo (juntando áudio e trilha)…');
      await s.waitFor(() => s.windows.get('main').visible);
      held.resolve(null);
      await s.waitFor(async () => (await main.textContent('#status')).startsWith('Salvo') || s.invokes('export_video').length > 0);
      await s.settle();
      assert.equal(s.invokes('stop_recording').length, 1);
      assert.equal((await main.$$('.take-item.pendente')).length, 0);
      const st = await s.getState();
      assert.equal(st.recording, false);
      assert.equal(st.activeTake, TAKE);
      assert.equal(await main.textContent('#record-label'), 'Gravar');
      assert.equal(await main.textContent('#timer'), '00:00');
      assert.equal(await main.$eval('#view-cursor', (el) => el.classList.contains('pos-gravacao')), m.sheet, m.name);
      assert.equal(s.invokes('export_video').length > 0, m.exports, m.name);
      if (!m.exports) {
        assert.equal(await main.textContent('#status'), `Salvo: ${TAKE.slice(DIR.length + 1)} · a captura caiu 2× e foi retomada sozinha`);
        assert.equal(await main.getAttribute('#status', 'title'), TAKE);
      }
    });
  }
});

test('a stop whose picture had to be held says so once; a plain stop says nothing', async () => {
  const AVISO = 'O computador não acompanhou a gravação da tela: 11,8 s da imagem repetem o quadro anterior, para que o som e o cursor sigam juntos com ela.';
  await withMain({ storage: { 'ondararec.cursor': '0' }, responders: { stop_recording: { aviso: AVISO } } }, async (s, main) => {
    await startFull(s, main);
    await s.native('rec-stop-request');
    await s.waitFor(async () => (await main.textContent('#status')).startsWith('Salvo'));
    assert.ok((await main.textContent('#status')).endsWith(` · ${AVISO}`));
    assert.equal(await main.isVisible('#modal'), false);
    s.respond('stop_recording', { aviso: null });
    await startFull(s, main);
    await s.native('rec-stop-request');
    await s.waitFor(async () => !(await main.textContent('#status')).includes(AVISO));
    await s.settle();
    assert.ok((await main.textContent('#status')).startsWith('Salvo'));
    assert.equal(await main.isVisible('#modal'), false);
    assert.equal(s.invokes('stop_recording').length, 2);
  });
});

test('start refusals and failures: an export running, no folder, folder errors, other errors, a failed stop', async () => {
  await withMain({ responders: { start_recording: () => { throw 'Error: Permission denied'; } } }, async (s, main) => {
    await s.setState({ exporting: true });
    await s.call('record-flow', 'beginRecording', null, null);
    assert.equal(await main.textContent('#modal-titulo'), 'Exportando');
    assert.equal(await main.textContent('#modal-texto'), 'Espere a exportação terminar (ou cancele) antes de gravar.');
    assert.equal(await main.isVisible('#modal-acao'), false);
    await s.setState({ exporting: false });
    await main.click('#modal-fechar');
    await s.call('record-flow', 'beginRecording', null, null);
    assert.equal(await main.textContent('#modal-texto'),
      `Não consegui salvar em ${DIR}. A pasta pode ter sido movida, apagada ou estar sem permissão de escrita.`);
    assert.equal(await main.textContent('#modal-acao'), 'Escolher outra pasta');
    assert.equal(s.windows.get('main').visible, true);
    assert.equal(s.windows.get('rec-border').visible, false);
    s.respond('start_recording', () => { throw 'Já existe uma gravação em andamento.'; });
    s.respond('free_space_gb', 4.96);
    await main.click('#modal-fechar');
    await s.call('record-flow', 'beginRecording', null, null);
    assert.equal(await main.textContent('#modal-texto'), 'A gravação não começou. Já existe uma gravação em andamento.');
    assert.equal(await main.isVisible('#modal-acao'), false);
    assert.equal((await s.getState()).starting, false);
    // With space left and a working start, a failed stop says so and the page is idle.
    s.respond('start_recording', null);
    await main.click('#modal-fechar');
    await s.call('record-flow', 'beginRecording', null, null);
    assert.equal(await main.textContent('#status'), '⚠ 5.0 GB livres · Gravando o Monitor 1 · Principal… · Ctrl+Alt+Z: zoom');
    s.respond('stop_recording', () => { throw 'A gravação não gerou o vídeo (o ffmpeg pode ter falhado).'; });
    await s.call('record-flow', 'recordAction');
    assert.equal(await main.textContent('#modal-texto'), 'A gravação falhou e o arquivo pode não ter sido salvo. A gravação não gerou o vídeo (o ffmpeg pode ter falhado).');
    assert.equal((await s.getState()).recording, false);
    assert.equal(await main.isVisible('#pick-video'), true);
    assert.equal(s.windows.get('main').visible, true);
  });
  await withMain({ responders: { default_dir: null } }, async (s, main) => {
    s.respond('plugin:dialog|open', DIR);
    await s.call('record-flow', 'beginRecording', { x: 0, y: 0, w: 400, h: 300 }, null);
    assert.equal(await main.textContent('#modal-acao'), 'Escolher pasta');
    await main.click('#modal-acao');
    await s.waitForInvoke('start_recording');
    assert.deepEqual(s.invokes('start_recording')[0].args.region, { x: 0, y: 0, w: 400, h: 300 });
  });
});

test('an export asked for from the editor while a recording runs or starts is refused, the marks kept', async () => {
  const TAKE = `${DIR}/OndaraRec 2026-03-05 090703.mp4`;
  await withMain({ responders: { export_video: `${TAKE} (editado).mp4` } }, async (s, main) => {
    await s.setState({ exportMode: 'trim' });
    await s.call('takes', 'selectTake', TAKE);
    for (const busy of [{ recording: true }, { starting: true }]) {
      await s.setState({ recording: false, starting: false, ...busy });
      await s.native('editor-apply', { path: TAKE, exportNow: true, inMs: 1000, outMs: 3000 });
      await s.settle();
      assert.equal(s.invokes('export_video').length, 0, JSON.stringify(busy));
      assert.equal(await main.textContent('#status'), 'Espere a gravação terminar para exportar. As marcas ficaram guardadas.');
      assert.equal(await main.textContent('#trim-hint'), 'Exporta 0:02 (de 0:01 a 0:03).');
    }
    await s.setState({ recording: false, starting: false });
    await s.native('editor-apply', { path: TAKE, exportNow: true, inMs: 1000, outMs: 3000 });
    await s.waitForInvoke('export_video');
  });
});

test('a take never takes a name already used: past the listed takes, then past what the start refuses', async () => {
  const TAKEN = 'Já existe um arquivo ou pasta com o nome dessa gravação; a gravação não vai substituí-lo.';
  const listed = ['OndaraRec 2026-03-05 090703.mp4', 'OndaraRec 2026-03-05 090703 (2).mp4']
    .map((name) => ({ path: `${DIR}/${name}`, name, modifiedMs: 0, durationMs: 1000, hasTrack: true }));
  // Something that is not a take (a folder, say) holds " (3)".
  const start = (args) => {
    if (args.path.endsWith(' (3).mp4')) throw TAKEN;
    return null;
  };
  await withMain({ responders: { list_takes: listed, start_recording: start } }, async (s, main) => {
    await s.settle();
    await startFull(s, main);
    assert.deepEqual(s.invokes('start_recording').map((e) => e.args.path.slice(DIR.length + 1)),
      ['OndaraRec 2026-03-05 090703 (3).mp4', 'OndaraRec 2026-03-05 090703 (4).mp4']);
    assert.equal((await s.getState()).recPath, `${DIR}/OndaraRec 2026-03-05 090703 (4).mp4`);
    assert.equal(await main.textContent('#status'), 'Gravando o Monitor 1 · Principal… · Ctrl+Alt+Z: zoom');
  });
  // A start that refuses every name gives up in the end and says why, without the folder notice.
  await withMain({ responders: { start_recording: () => { throw TAKEN; } } }, async (s, main) => {
    await s.call('record-flow', 'beginRecording', null, null);
    const tried = s.invokes('start_recording').map((e) => e.args.path);
    assert.ok(tried.length > 2 && tried.length < 100, String(tried.length));
    assert.equal(new Set(tried).size, tried.length);
    assert.equal(await main.textContent('#modal-texto'), `A gravação não começou. ${TAKEN}`);
    assert.equal(await main.isVisible('#modal-acao'), false);
    assert.equal((await s.getState()).recording, false);
    assert.equal(s.windows.get('main').visible, true);
  });
});

test('a stop that comes while the overlays are still being placed wins: nothing stays on screen, no rec-start after rec-stop', async () => {
  // One stop for each step of the placement that may still be waiting.
  for (const step of ['plugin:window|set_ignore_cursor_events', 'plugin:window|outer_size', 'exclude_from_capture']) {
    await withMain({}, async (s, main) => {
      await main.click('#record-btn');
      await s.waitFor(() => s.windows.get('chooser').focused);
      await s.settle();
      const held = s.hold(step);
      await s.native('chooser-pick', 'full');
      await held.called;
      await s.native('tray-stop');
      await s.waitForInvoke('stop_recording');
      held.release();
      held.resolve(step === 'plugin:window|outer_size' ? { width: 168, height: 52 } : null);
      await s.waitFor(async () => (await main.textContent('#record-label')) === 'Gravar');
      await s.settle();
      assert.deepEqual(s.log.filter((e) => e.kind === 'emit' && e.event.startsWith('rec-')).map((e) => e.event), ['rec-stop'], step);
      assert.equal(s.windows.get('rec-border').visible, false, step);
      assert.equal(s.windows.get('rec-timer').visible, false, step);
    });
  }
});

test('a stop asked while start_recording is still on its way wins once the start answers: no overlays, no second chooser', async () => {
  const stops = {
    'the tray': (s) => s.native('tray-stop'),
    'the timer': (s) => s.native('rec-stop-request'),
    'the record shortcut': (s) => s.shortcut('Ctrl+Alt+R'),
  };
  for (const [from, stop] of Object.entries(stops)) {
    await withMain({}, async (s, main) => {
      await main.click('#record-btn');
      await s.waitFor(() => s.windows.get('chooser').focused);
      await s.settle();
      const held = s.hold('start_recording');
      await s.native('chooser-pick', 'full');
      await held.called;
      await stop(s);
      await s.settle();
      assert.equal(s.invokes('stop_recording').length, 0, from);
      held.resolve(null);
      await s.waitForInvoke('stop_recording');
      await s.waitFor(async () => (await main.textContent('#record-label')) === 'Gravar');
      await s.settle();
      assert.equal(s.emits('rec-start').length, 0, from);
      assert.equal(s.emits('chooser-arm').length, 1, from);
      assert.deepEqual(s.windowOps('rec-border', 'show'), [], from);
      assert.deepEqual(s.windowOps('rec-timer', 'show'), [], from);
      assert.equal(s.invokes('stop_recording').length, 1, from);
      assert.equal((await s.getState()).recording, false, from);
      assert.equal(s.windows.get('main').visible, true, from);
    });
  }
  // A start that fails leaves no stop behind for the next one.
  await withMain({}, async (s, main) => {
    const held = s.hold('start_recording');
    const first = s.call('record-flow', 'beginRecording', null, null);
    await held.called;
    await s.native('tray-stop');
    held.reject('sem captura');
    await first;
    await s.call('notice', 'closeNotice');
    s.respond('start_recording', null);
    await startFull(s, main);
    await s.settle();
    assert.equal(s.invokes('stop_recording').length, 0);
    assert.equal((await s.getState()).recording, true);
  });
});

test('while a take is finishing the list keeps every older take and the record button no longer reads "Parar"', async () => {
  const take = (name, ms) => ({ path: `${DIR}/${name}`, name, modifiedMs: ms, durationMs: 5000, hasTrack: true });
  const OLD = [take('OndaraRec 2026-03-05 080000.mp4', 1), take('OndaraRec 2026-03-04 080000.mp4', 2)];
  await withMain({ responders: { list_takes: OLD } }, async (s, main) => {
    await s.call('takes', 'selectTake', OLD[0].path);
    await s.settle();
    assert.equal((await main.$$('.take-item')).length, 1);
    await startFull(s, main);
    const held = s.hold('stop_recording');
    await s.native('rec-stop-request');
    await held.called;
    await s.native('capture-stopped', s.invokes('start_recording')[0].args.path);
    await s.waitFor(async () => (await main.$$('.take-item.pendente')).length === 1);
    await s.settle();
    assert.equal((await main.$$('.take-item:not(.pendente)')).length, 2);
    assert.equal(await main.textContent('#record-label'), 'Finalizando…');
    held.resolve(null);
    await s.waitFor(async () => (await main.textContent('#record-label')) === 'Gravar');
  });
});
