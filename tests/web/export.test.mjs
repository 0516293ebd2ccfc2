// The export flow: the button by mode and marks, the style sent, progress and estimate,
// success, cancel, failure, the auto-delete of the unedited take, and the editor's
// conversation.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, useMainPage } from './harness.mjs';

const h = useHarness({ before, after });
const DIR = '/home/ana/Vídeos';
const TAKE = `${DIR}/OndaraRec 2026-03-05 09-00-00.mp4`;
const EDITED = `${DIR}/OndaraRec 2026-03-05 09-00-00 (editado).mp4`;
const META = { zooms: [], holos: [], monitorW: 1920, monitorH: 1080, startOffsetMs: 0, samples: [], hasTrack: true, hasLooseAudio: false };
const CURSOR_STYLE = {
  shape: 0, color: '#fafafc', outline: true, shadow: true, clickStyle: 1,
  smoothTime: 0.12, doubleFps: true, motionEngine: 2, cursorLeadMs: 0,
};

const withMain = useMainPage(h, { responders: { export_video: EDITED, delete_video: null, track_meta: META } });

async function withTake(options, fn) {
  await withMain(options, async (s, main) => {
    await s.setState({ exportMode: options.mode ?? 'cursor', ...(options.state ?? {}) });
    await s.call('takes', 'selectTake', options.take ?? TAKE);
    await fn(s, main);
  });
}

// The editor page's answer, as it would broadcast it.
const editorApply = (s, marks) => s.native('editor-apply', { path: TAKE, exportNow: false, inMs: null, outMs: null, ...marks });

test('the export button by mode and marks', async () => {
  const cases = [
    { mode: 'trim', marks: {}, label: 'Marque o trecho', enabled: false },
    { mode: 'trim', marks: { inMs: 1000, outMs: 6000 }, label: 'Exportar', enabled: true },
    { mode: 'trim', marks: { inMs: 1000, outMs: 1150 }, label: 'Marque o trecho', enabled: false },
    { mode: 'trim', marks: { zooms: [[0, 2000, 10, 10]] }, label: 'Aplicar efeitos', enabled: true },
    { mode: 'trim', marks: { zooms: [] }, label: 'Marque o trecho', enabled: false },
    { mode: 'zoom', marks: {}, label: 'Aplicar efeitos', enabled: true },
    { mode: 'cursor', marks: { inMs: 0, outMs: 100 }, label: 'Exportar', enabled: true },
  ];
  await withTake({}, async (s, main) => {
    for (const c of cases) {
      const name = `${c.mode} ${JSON.stringify(c.marks)}`;
      await s.setState({ exportMode: c.mode });
      await s.call('takes', 'selectTake', TAKE);
      if (Object.keys(c.marks).length) await editorApply(s, c.marks);
      await s.settle();
      assert.equal(await main.textContent('#export-btn'), c.label, name);
      assert.equal(await main.isDisabled('#export-btn'), !c.enabled, name);
    }
  });
});

test('the style: every cursor field, the trim, and edited segments moved into tracker time', async () => {
  const responders = { track_meta: { ...META, startOffsetMs: 380, zooms: [[100, 900, 5, 5]] } };
  await withTake({ responders }, async (s, main) => {
    await main.click('#trim-edit');
    await s.waitFor(() => s.windows.get('editor').focused);
    const session = s.emits('editor-open')[0].payload;
    assert.deepEqual(session, {
      path: TAKE, name: 'OndaraRec 2026-03-05 09-00-00.mp4', inMs: null, outMs: null,
      zooms: [[100, 900, 5, 5]], holos: [], startOffsetMs: 380, monitorW: 1920, monitorH: 1080, samples: [],
    });
    assert.equal(s.windows.get('editor').visible, true);
    assert.equal(s.windows.get('editor').focused, true);

    await editorApply(s, { inMs: 999.6, outMs: 6000, zooms: [[0, 2000, 640, 360]], holos: [[1500, 3500.4]] });
    await s.waitFor(async () => (await main.textContent('#trim-hint')) !== '');
    assert.equal(await main.textContent('#trim-hint'), 'Exporta 0:05 (de 0:01 a 0:06).');
    await main.click('#export-btn');
    await s.waitForInvoke('export_video');
    assert.deepEqual(s.invokes('export_video')[0].args, {
      videoPath: TAKE,
      style: { ...CURSOR_STYLE, trimInMs: 1000, trimOutMs: 6000, zooms: [[380, 2380, 640, 360]], holos: [[1880, 3880]] },
    });
  });
});

test('the style: an emptied lane is sent empty, an untouched one not at all, a short trim not', async () => {
  await withTake({}, async (s, main) => {
    await editorApply(s, { inMs: 500, outMs: 650, zooms: [] });
    await s.settle();
    assert.equal(await main.textContent('#trim-hint'), '');
    assert.equal(await main.isVisible('#trim-hint'), false);
    await main.click('#export-btn');
    await s.waitForInvoke('export_video');
    assert.deepEqual(s.invokes('export_video')[0].args.style, { ...CURSOR_STYLE, zooms: [] });
  });
});

test('progress, estimate and success', async () => {
  await withTake({ mode: 'cursor' }, async (s, main) => {
    // The fake clock otherwise follows real time, and the estimate reads it.
    await s.clock.pauseAt((await main.evaluate(() => Date.now())) + 1000);
    // A trim marked: its hint stands beside the progress in the row.
    await editorApply(s, { inMs: 1000, outMs: 6000 });
    await s.waitFor(async () => (await main.textContent('#trim-hint')) !== '');
    const held = s.hold('export_video');
    await main.click('#export-btn');
    await held.called;
    assert.equal((await s.getState()).exporting, true);
    assert.equal(await main.textContent('#export-btn'), 'Exportando… 0%');
    assert.equal(await main.isDisabled('#export-btn'), true);
    assert.equal(await main.textContent('#status'), 'Exportando (pode demorar em vídeos longos)…');
    assert.equal(await main.textContent('#export-meta'), 'Preparando…');
    assert.equal(await main.isVisible('#export-cancel'), true);

    // 6 s of preparing before the first report, then 3 % every second: the estimate
    // goes by the pace since the first report, and waits until it has one.
    const progress = async (ms, n, meta) => {
      await s.clock.runFor(ms);
      await s.native('export-progress', n);
      await s.settle();
      assert.equal(await main.textContent('#export-btn'), `Exportando… ${n}%`);
      assert.equal(await main.textContent('#export-meta'), meta);
    };
    await progress(6000, 3, '0:06 decorrido · calculando estimativa…');
    await progress(1000, 6, '0:07 decorrido · calculando estimativa…');
    await progress(1000, 9, '0:08 decorrido · restam ~0:30');
    await progress(17000, 60, '0:25 decorrido · restam ~0:13');

    await s.clock.runFor(37000);
    held.resolve(EDITED);
    await s.waitFor(async () => !(await s.getState()).exporting);
    await s.settle();
    assert.equal(await main.textContent('#card-done-tick'), '✓ Exportado');
    assert.equal(await main.getAttribute('#card-done-tick', 'title'), EDITED);
    assert.equal(await main.isVisible('#card-done-tick'), true);
    assert.equal(await main.textContent('#export-meta'), '');
    // Where the file is: its name on the status line, its path in the tooltip, its folder a click away.
    assert.equal(await main.textContent('#status'), 'Exportado: OndaraRec 2026-03-05 09-00-00 (editado).mp4 (levou 1:02).');
    assert.equal(await main.getAttribute('#status', 'title'), EDITED);
    assert.deepEqual(s.invokes('open_file').map((e) => e.args), [{ path: EDITED }]);
    await main.click('#export-pasta');
    await s.waitFor(() => s.invokes('open_folder').length === 1);
    assert.deepEqual(s.invokes('open_folder')[0].args, { dir: DIR });
    assert.equal(await main.textContent('#export-btn'), 'Reexportar');
    assert.match(await main.getAttribute('#export-btn', 'class'), /\bdone\b/);
    assert.match(await main.getAttribute('#video-card', 'class'), /\bdone\b/);
    assert.equal(await main.isVisible('#export-cancel'), false);
    await s.waitFor(() => s.invokes('list_takes').length >= 3);
    // A late progress event changes nothing.
    await s.native('export-progress', 80);
    await s.settle();
    assert.equal(await main.textContent('#export-btn'), 'Reexportar');
    assert.equal(s.invokes('delete_video').length, 0, 'auto-delete is off');
  });
});

test('in zoom mode a finished export hides the button; new marks bring "Exportar" back on a done take', async () => {
  await withTake({ mode: 'trim' }, async (s, main) => {
    await editorApply(s, { inMs: 0, outMs: 4000 });
    await s.settle();
    await main.click('#export-btn');
    await s.waitFor(async () => (await main.textContent('#export-btn')) === 'Reexportar');
    await editorApply(s, { inMs: 0, outMs: 3000 });
    await s.settle();
    assert.equal(await main.textContent('#export-btn'), 'Exportar');
    assert.match(await main.getAttribute('#export-btn', 'class'), /\bdone\b/);
    await editorApply(s, { inMs: null, outMs: null });
    await s.settle();
    assert.equal(await main.textContent('#export-btn'), 'Reexportar');
  });
  await withTake({ mode: 'zoom' }, async (s, main) => {
    await main.click('#export-btn');
    await s.waitFor(async () => !(await s.getState()).exporting && s.invokes('export_video').length === 1);
    await s.settle();
    assert.equal(await main.isVisible('#export-btn'), false);
    assert.match(await main.textContent('#status'), /^Exportado: /);
  });
});

test('cancel and failure give the button back', async () => {
  await withTake({}, async (s, main) => {
    // An earlier export: the take row is done.
    await main.click('#export-btn');
    await s.waitFor(async () => (await main.textContent('#export-btn')) === 'Reexportar');
    const held = s.hold('export_video');
    await main.click('#export-btn');
    await held.called;
    await main.click('#export-cancel');
    await s.waitForInvoke('cancel_export');
    assert.equal(s.invokes('export_video').length, 2, 'the cancel click does not reach the export button');
    held.reject('cancelado');
    await s.waitFor(async () => !(await s.getState()).exporting);
    await s.settle();
    assert.equal(await main.textContent('#status'), 'Exportação cancelada.');
    assert.equal(await main.textContent('#export-btn'), 'Reexportar');
    assert.match(await main.getAttribute('#video-card', 'class'), /\bdone\b/);
    assert.equal(await main.textContent('#export-meta'), '');
    assert.equal(await main.isVisible('#export-cancel'), false);

    await s.call('takes', 'selectTake', TAKE);
    held.release();
    s.respond('export_video', () => { throw 'Falha na exportação: <b>Error</b> opening output'; });
    await main.click('#export-btn');
    await s.waitFor(async () => (await main.textContent('#status')).startsWith('Falha'));
    assert.equal(await main.textContent('#status'), 'Falha: Falha na exportação: <b>Error</b> opening output');
    await s.settle();
    assert.equal(await main.textContent('#export-btn'), 'Exportar');
    assert.equal(await main.isDisabled('#export-btn'), false);
    assert.doesNotMatch(await main.getAttribute('#video-card', 'class'), /\bdone\b/);
    assert.equal(s.invokes('open_file').length, 1);
  });
});

test('auto-delete sends the unedited take to the bin after a success', async () => {
  await withTake({ state: { autoDelRaw: true } }, async (s, main) => {
    await main.click('#export-btn');
    await s.waitForInvoke('delete_video');
    assert.deepEqual(s.invokes('delete_video').map((e) => e.args), [{ videoPath: TAKE }]);
    await s.waitFor(async () => (await main.textContent('#status')) === 'Exportado. O original foi pra Lixeira.');
    assert.equal((await s.getState()).activeTake, null);
    assert.equal(await main.isVisible('#pick-video'), true);
  });
  await withTake({ state: { autoDelRaw: true }, responders: { delete_video: () => { throw 'em uso'; } } }, async (s, main) => {
    await main.click('#export-btn');
    await s.waitFor(async () => (await main.textContent('#status')).startsWith('Exportado,'));
    assert.equal(await main.textContent('#status'), 'Exportado, mas não consegui excluir o original: em uso');
    assert.equal((await s.getState()).activeTake, TAKE);
  });
  await withTake({ state: { autoDelRaw: true }, responders: { export_video: () => { throw 'cancelado'; } } }, async (s, main) => {
    await main.click('#export-btn');
    await s.waitFor(async () => (await main.textContent('#status')) === 'Exportação cancelada.');
    await s.settle();
    assert.equal(s.invokes('delete_video').length, 0);
  });
});

test('auto-delete keeps a take whose audio is still apart, and a video brought in from outside', async () => {
  // The bin would take the WAV files and the pending-mix file with the take.
  await withTake({ state: { autoDelRaw: true }, responders: { track_meta: { ...META, hasLooseAudio: true } } }, async (s, main) => {
    await main.click('#export-btn');
    await s.waitFor(async () => !(await s.getState()).exporting && s.invokes('list_takes').length >= 3);
    await s.settle();
    assert.equal(s.invokes('delete_video').length, 0);
    assert.equal((await s.getState()).activeTake, TAKE);
    assert.equal(await main.textContent('#status'), 'Exportado. O original ficou: o áudio dele ainda está separado, em arquivos .wav ao lado.');
  });
  const outside = '/mnt/pen/OndaraRec aula.mp4';
  await withTake({ state: { autoDelRaw: true }, responders: { 'plugin:dialog|open': outside, track_meta: META } }, async (s, main) => {
    await s.call('takes', 'selectTake', null);
    await main.click('#pick-video');
    await s.waitFor(async () => (await s.getState()).activeTake === outside);
    await main.click('#export-btn');
    await s.waitFor(async () => !(await s.getState()).exporting && s.invokes('export_video').length === 1);
    await s.waitFor(() => s.invokes('list_takes').length >= 4);
    await s.settle();
    assert.equal(s.invokes('delete_video').length, 0);
    assert.equal(await main.textContent('#status'), 'Exportado. O original ficou: vídeos trazidos de fora não vão pra Lixeira.');
  });
});

test('a take picked while auto-delete still asks about the exported one stays picked', async () => {
  const OTHER = `${DIR}/OndaraRec 2026-03-04 08-00-00.mp4`;
  for (const step of ['track_meta', 'delete_video']) {
    await withTake({ state: { autoDelRaw: true } }, async (s, main) => {
      const held = s.hold(step);
      await main.click('#export-btn');
      await held.called;
      await s.call('takes', 'selectTake', OTHER);
      held.resolve(step === 'track_meta' ? META : null);
      await s.waitFor(() => s.invokes('delete_video').length === 1);
      await s.waitFor(async () => (await main.textContent('#status')) === 'Exportado. O original foi pra Lixeira.');
      assert.equal((await s.getState()).activeTake, OTHER, step);
      assert.equal(await main.textContent('#video-name'), 'OndaraRec 2026-03-04 08-00-00.mp4');
    });
  }
});

test('marks of another take are refused; "editor-ready" resends the last session', async () => {
  await withTake({}, async (s, main) => {
    await s.native('editor-ready');
    await s.settle();
    assert.equal(s.emits('editor-open').length, 0, 'no session yet');
    await s.native('editor-apply', { path: `${DIR}/outro.mp4`, inMs: 0, outMs: 5000, exportNow: true });
    await s.settle();
    assert.equal(await main.textContent('#status'), 'As marcas eram de outro vídeo; abra o editor de novo.');
    assert.equal(await main.textContent('#trim-hint'), '');
    assert.equal(s.invokes('export_video').length, 0);

    s.respond('track_meta', () => { throw 'sem trilha'; });
    await main.click('#trim-edit');
    await s.waitFor(() => s.emits('editor-open').length === 1);
    assert.deepEqual(s.emits('editor-open')[0].payload, {
      path: TAKE, name: 'OndaraRec 2026-03-05 09-00-00.mp4', inMs: null, outMs: null,
      zooms: [], holos: [], startOffsetMs: 0, monitorW: 0, monitorH: 0, samples: [],
    });
    await s.native('editor-ready');
    await s.waitFor(() => s.emits('editor-open').length === 2);
    assert.deepEqual(s.emits('editor-open')[1].payload, s.emits('editor-open')[0].payload);
  });
});

test('"editor-apply" with exportNow shows the window and exports once', async () => {
  await withTake({}, async (s, main) => {
    s.windows.get('main').visible = false;
    const held = s.hold('export_video');
    await s.native('editor-apply', { path: TAKE, inMs: 0, outMs: 3000, exportNow: true });
    await held.called;
    assert.equal(s.windows.get('main').visible, true);
    await s.native('editor-apply', { path: TAKE, inMs: 0, outMs: 2000, exportNow: true });
    await s.settle();
    assert.equal(held.calls.length, 1, 'no second export while one runs');
    held.resolve(EDITED);
    await s.waitFor(async () => !(await s.getState()).exporting);
    assert.equal(await main.textContent('#trim-hint'), 'Exporta 0:02 (de 0:00 a 0:02).');
  });
});

test('an export whose file no program opens says so', async () => {
  const refusal = 'Nenhum programa abriu o arquivo (No application is registered as handling this file).';
  await withTake({ responders: { open_file: () => { throw refusal; } } }, async (s, main) => {
    await main.click('#export-btn');
    await s.waitFor(async () => (await main.textContent('#status')).includes('Nenhum programa'));
    assert.match(await main.textContent('#status'), /^Exportado: OndaraRec 2026-03-05 09-00-00 \(editado\)\.mp4 \(levou 0:0\d\)\. Nenhum programa abriu o arquivo/);
    assert.equal(await main.isVisible('#export-pasta'), true);
  });
});
