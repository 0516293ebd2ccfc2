// The takes history: the list, the active take row and its actions, a video brought in
// from outside, the pending row, the loose-audio offer and the recovery card.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, useMainPage } from './harness.mjs';

const h = useHarness({ before, after });
const DIR = '/home/ana/Vídeos';

const withMain = useMainPage(h);

const take = (name, extra = {}) => ({
  path: `${DIR}/${name}`,
  name,
  modifiedMs: 0,
  durationMs: 65000,
  hasTrack: true,
  hasEdited: false,
  hasLooseAudio: false,
  ...extra,
});

const rowTexts = (main) => main.$$eval('#takes-list .take-item', (rows) => rows.map((r) => r.textContent.replace(/\s+/g, ' ').trim()));

test('texts of names, durations and dates', async () => {
  await withMain({}, async (s, main) => {
    const names = [['/a/b/OndaraRec 1.mp4', 'OndaraRec 1.mp4'], ['C:\\x\\y.mp4', 'y.mp4'], ['/a/b/', '/a/b/'], ['plain', 'plain']];
    for (const [path, name] of names) assert.equal(await s.call('takes', 'fileNameOf', path), name, path);
    const durations = [[0, '0:00'], [7000, '0:07'], [750000, '12:30'], [3723000, '1:02:03'], [59600, '0:59'], [91600, '1:31'], [-400, '0:00']];
    for (const [ms, text] of durations) assert.equal(await s.call('takes', 'durationText', ms), text, String(ms));
    // The fake clock stands at 5 March 2026, 09:07:03 local time.
    const dates = await main.evaluate(() => [
      new Date(2026, 2, 5, 9, 5).getTime(),
      new Date(2026, 2, 4, 23, 50).getTime(),
      new Date(2026, 2, 2, 18, 30).getTime(),
    ]);
    const texts = await Promise.all(dates.map((ms) => s.call('takes', 'takeDateText', ms)));
    assert.deepEqual(texts, ['hoje 09:05', 'ontem 23:50', '02/03 18:30']);
  });
});

test("a row's time is when the take was recorded, as its name tells, not when its file last changed", async () => {
  await withMain({}, async (s, main) => {
    const changed = await main.evaluate(() => new Date(2026, 2, 5, 8, 45).getTime());
    s.respond('list_takes', [
      take('OndaraRec 2026-03-05 084112.mp4', { modifiedMs: changed, durationMs: 91600 }),
      take('OndaraRec 2026-03-04 230000 (2).mp4', { modifiedMs: changed }),
      take('aula de sexta.mp4', { modifiedMs: changed }),
      take('OndaraRec 2026-02-31 120000.mp4', { modifiedMs: changed }),
    ]);
    await s.call('takes', 'refreshTakes');
    assert.deepEqual((await rowTexts(main)).map((r) => r.replace(/ · .*/, '')), [
      '▶hoje 08:411:31', '▶ontem 23:001:05', '▶hoje 08:451:05', '▶hoje 08:451:05']);
  });
});

test('the list: rows newest first without the active take, badges, and names only as text', async () => {
  // A file name is the user's: markup in it must stay text.
  const evil = 'OndaraRec <img src=x onerror="window.__pwned=1">.mp4';
  const takes = [
    take(evil, { hasLooseAudio: true, hasEdited: true }),
    take('OndaraRec b.mp4', { hasEdited: true }),
    take('OndaraRec c.mp4', { durationMs: 0 }),
    take('OndaraRec d.mp4', { hasTrack: false }),
  ];
  await withMain({ responders: { list_takes: takes } }, async (s, main) => {
    const titles = await main.$$eval('#takes-list .take-item', (rows) => rows.map((r) => r.title));
    assert.deepEqual(titles, takes.map((t) => t.name));
    const badges = await main.$$eval('#takes-list .take-item', (rows) => rows.map((r) => r.textContent.split(' · ').pop()));
    assert.deepEqual(badges, ['⚠ áudio separado', '✓ animado', 'bruto', 'sem trilha']);
    assert.match((await rowTexts(main))[2], /— · bruto$/);

    await s.setState({ exportMode: 'cursor' });
    await s.call('takes', 'selectTake', `${DIR}/${evil}`);
    await s.waitFor(async () => (await rowTexts(main)).length === 3);
    assert.equal(await main.textContent('#video-name'), evil);
    assert.equal(await main.getAttribute('#video-name', 'title'), `${DIR}/${evil}`);
    await s.call('takes', 'updateStage');
    assert.equal(await main.textContent('#live-label'), evil);
    assert.equal(await main.$$eval('img', (imgs) => imgs.filter((i) => i.id !== 'live-img').length), 0);
    assert.equal(await main.evaluate(() => window.__pwned), undefined);
  });
});

test('a row selects its take with its mode; during an export it does nothing', async () => {
  const takes = [take('OndaraRec a.mp4'), take('OndaraRec b.mp4', { hasTrack: false })];
  await withMain({ responders: { list_takes: takes } }, async (s, main) => {
    await main.click('#takes-list .take-item >> nth=1');
    await s.waitFor(async () => (await s.getState()).activeTake === takes[1].path);
    assert.equal((await s.getState()).exportMode, 'trim');
    assert.equal(await main.isVisible('#video-card'), true);
    assert.equal(await main.isVisible('#pick-video'), false);
    assert.equal(await main.textContent('#export-btn'), 'Marque o trecho');
    assert.equal(await main.isDisabled('#export-btn'), true);
    const src = await main.getAttribute('#trim-player', 'src');
    assert.ok(src.endsWith(encodeURIComponent(takes[1].path)), src);
    await s.waitFor(async () => (await rowTexts(main)).length === 1);

    await main.click('#takes-list .take-item');
    await s.waitFor(async () => (await s.getState()).activeTake === takes[0].path);
    assert.equal((await s.getState()).exportMode, 'cursor');
    assert.equal(await main.textContent('#export-btn'), 'Exportar');

    await s.setState({ exporting: true });
    await s.waitFor(async () => (await rowTexts(main)).length === 1);
    await main.click('#takes-list .take-item');
    await main.click('#video-clear');
    await main.click('#video-delete');
    await main.$eval('#pick-video', (b) => b.click());
    await s.settle();
    assert.equal((await s.getState()).activeTake, takes[0].path);
    assert.equal(await main.isVisible('#modal'), false);
    assert.equal(s.log.filter((e) => e.kind === 'dialog').length, 0);
  });
});

test("a row's ▶ plays its take; the active row's ▶ pauses and plays it again", async () => {
  const takes = [take('OndaraRec a.mp4'), take('OndaraRec b.mp4')];
  await withMain({ responders: { list_takes: takes } }, async (s, main) => {
    // The stand-in player notes what it is asked to do.
    await main.evaluate(() => {
      const v = document.getElementById('trim-player');
      window.__played = [];
      let paused = true;
      Object.defineProperty(v, 'paused', { get: () => paused });
      v.play = () => { window.__played.push(['play', v.getAttribute('src')]); paused = false; return Promise.resolve(); };
      v.pause = () => { window.__played.push(['pause']); paused = true; };
    });
    const played = () => main.evaluate(() => window.__played.filter((p) => p[0] === 'play').map((p) => decodeURIComponent(p[1])));
    // The row itself picks without playing.
    await main.click('#takes-list .take-item >> nth=1 >> .take-info');
    await s.waitFor(async () => (await s.getState()).activeTake === takes[1].path);
    assert.deepEqual(await played(), []);
    await s.waitFor(async () => (await rowTexts(main)).length === 1);
    await main.click('#takes-list .take-item .take-ico');
    await s.waitFor(async () => (await s.getState()).activeTake === takes[0].path);
    await s.waitFor(async () => (await played()).length === 1);
    assert.ok((await played())[0].endsWith(takes[0].path));
    await main.click('#video-card .take-ico');
    await main.click('#video-card .take-ico');
    // (Each pick pauses the player first.)
    assert.deepEqual((await main.evaluate(() => window.__played)).map((p) => p[0]), ['pause', 'pause', 'play', 'pause', 'play']);
  });
});

test("on Linux a take's player is loaded again at its first Play once the page has had an earlier take; on Windows never", async () => {
  const takes = [take('OndaraRec a.mp4'), take('OndaraRec b.mp4')];
  const reloaded = { linux: ['load', 'play', 'play'], windows: ['play', 'play'] };
  // (A Play of the controls is "played"; the page's own answer to it follows it.)
  const reloadedByControls = { linux: ['played', 'load', 'play', 'played'], windows: ['played', 'played'] };
  for (const platform of ['linux', 'windows']) {
    await withMain({ platform, responders: { list_takes: takes } }, async (s, main) => {
      await main.evaluate(() => {
        const v = document.getElementById('trim-player');
        window.__asked = [];
        v.load = () => window.__asked.push('load');
        v.play = () => { window.__asked.push('play'); return Promise.resolve(); };
      });
      const asked = () => main.evaluate(() => window.__asked.splice(0));
      const pick = async (t) => {
        const row = `#takes-list .take-item[title="${t.name}"] .take-info`;
        await s.waitFor(async () => (await main.locator(row).count()) === 1);
        await main.click(row);
        await s.waitFor(async () => (await s.getState()).activeTake === t.path);
        await asked(); // what picking a take does to the player
      };
      const playPage = async () => {
        await s.call('takes', 'playActiveTake');
        await s.call('takes', 'playActiveTake');
      };
      await pick(takes[1]);
      await playPage();
      assert.deepEqual(await asked(), ['play', 'play'], `${platform}: the page's first take`);
      await pick(takes[0]);
      await playPage();
      assert.deepEqual(await asked(), reloaded[platform], `${platform}: the page's Play`);
      // The player's own controls play it without the page, which hears of it by the event.
      await pick(takes[1]);
      const played = () => main.evaluate(() => {
        window.__asked.push('played');
        document.getElementById('trim-player').dispatchEvent(new Event('play'));
      });
      await played();
      await played();
      assert.deepEqual(await asked(), reloadedByControls[platform], `${platform}: the controls' Play`);
    });
  }
});

test('no output folder: nothing is listed or scanned', async () => {
  await withMain({ responders: { default_dir: null } }, async (s, main) => {
    await s.waitForInvoke('dir_gravavel').catch(() => {});
    await s.waitFor(async () => (await main.textContent('#dir-display')) === 'Escolher pasta');
    await s.settle();
    assert.equal(s.invokes('list_takes').length, 0);
    assert.equal(s.invokes('find_orphans').length, 0);
    assert.equal(await main.isVisible('#recover-card'), false);
  });
});

test('the pending row while a take is finished, and the stage while recording', async () => {
  await withMain({ responders: { list_takes: [take('OndaraRec a.mp4')] } }, async (s, main) => {
    await s.call('takes', 'showPendingTake', `${DIR}/OndaraRec <b>novo<b>.mp4`);
    const first = main.locator('#takes-list > *').first();
    assert.equal(await first.getAttribute('class'), 'take-item pendente');
    assert.equal(await first.getAttribute('title'), 'OndaraRec <b>novo<b>.mp4');
    assert.deepEqual(await first.locator('.take-info > *').allTextContents(), ['agora', 'Finalizando a gravação…']);
    assert.equal(await first.locator('.take-spin').count(), 1);
    assert.equal(await main.locator('#takes-list b').count(), 2, 'no markup from the name');
    await s.call('takes', 'showPendingTake', null);
    assert.equal(await main.locator('#takes-list .pendente').count(), 0);

    await s.setState({ recording: true });
    await s.call('takes', 'updateStage');
    assert.equal(await main.isVisible('#live-preview'), false);
    await s.setState({ recording: false });
    await s.call('takes', 'updateStage');
    assert.equal(await main.isVisible('#live-preview'), true);
    assert.equal(await main.$eval('#live-img', (el) => el.classList.contains('hidden')), false);
    assert.equal(await main.textContent('#live-label'), 'prévia ao vivo');
    // The image shows once the preview, a second later, has given it a picture.
    await s.clock.runFor(1000);
    await s.waitForInvoke('monitor_preview');
    await s.waitFor(() => main.$eval('#live-img', (el) => el.complete && el.naturalWidth > 0));
    assert.equal(await main.isVisible('#live-img'), true);
  });
});

test('deleting the active take asks first; a failure keeps it', async () => {
  const path = `${DIR}/OndaraRec "x".mp4`;
  await withMain({}, async (s, main) => {
    await s.call('takes', 'selectTake', path);
    s.respond('delete_video', () => {
      throw 'Não consegui excluir o vídeo: <i>ocupado</i>';
    });
    await main.click('#video-delete');
    assert.equal(await main.textContent('#modal-titulo'), 'Excluir gravação?');
    assert.equal(await main.textContent('#modal-acao'), 'Excluir');
    assert.equal(
      await main.textContent('#modal-texto'),
      'Excluir "OndaraRec "x".mp4"?\n\nO vídeo e a trilha do cursor vão pra Lixeira do Windows. O arquivo exportado, se existir, fica.',
    );
    await main.click('#modal-acao');
    await s.waitFor(async () => (await main.textContent('#modal-titulo')) === 'Não deu pra excluir');
    assert.equal(await main.textContent('#modal-texto'), 'Não consegui excluir o vídeo: <i>ocupado</i>');
    assert.equal(await main.locator('#modal i').count(), 0);
    assert.equal(await main.isVisible('#modal-acao'), false);
    assert.equal((await s.getState()).activeTake, path);
    await main.click('#modal-fechar');

    s.respond('delete_video', null);
    await main.click('#video-delete');
    await main.click('#modal-acao');
    await s.waitFor(async () => (await s.getState()).activeTake === null);
    assert.deepEqual(s.invokes('delete_video').map((e) => e.args), [{ videoPath: path }, { videoPath: path }]);
    assert.equal(await main.textContent('#status'), 'Gravação enviada pra Lixeira.');
    assert.equal(await main.isVisible('#video-card'), false);
    assert.equal(await main.isVisible('#pick-video'), true);
  });
});

test('discarding the active take leaves the file and the status line empty', async () => {
  await withMain({}, async (s, main) => {
    await s.call('takes', 'selectTake', `${DIR}/OndaraRec a.mp4`);
    await main.evaluate(() => { document.getElementById('status').textContent = 'algo'; });
    await main.click('#video-clear');
    assert.equal((await s.getState()).activeTake, null);
    assert.equal(await main.textContent('#status'), '');
    assert.equal(s.invokes('delete_video').length, 0);
  });
});

test('a video from outside gets its mode from its track file', async () => {
  const cases = [
    { name: 'no track: only a trim can be exported', meta: { hasTrack: false }, mode: 'trim', label: 'Marque o trecho' },
    { name: 'a track beside it: the drawn cursor', meta: { hasTrack: true }, mode: 'cursor', label: 'Exportar' },
    { name: 'track_meta fails', meta: null, mode: 'trim', label: 'Marque o trecho' },
  ];
  for (const c of cases) {
    const picked = '/mnt/pen/aula.mp4';
    const responders = {
      'plugin:dialog|open': picked,
      track_meta: c.meta
        ? { zooms: [], holos: [], monitorW: 0, monitorH: 0, startOffsetMs: 0, samples: [], hasLooseAudio: false, ...c.meta }
        : () => { throw 'sem acesso'; },
    };
    await withMain({ responders }, async (s, main) => {
      await main.click('#pick-video');
      await s.waitFor(async () => (await s.getState()).activeTake === picked);
      const dialog = s.log.find((e) => e.kind === 'dialog');
      assert.deepEqual(dialog.args.options.filters, [{ name: 'Gravações', extensions: ['mp4'] }], c.name);
      assert.equal(dialog.args.options.defaultPath, DIR, c.name);
      assert.equal((await s.getState()).exportMode, c.mode, c.name);
      assert.equal(await main.textContent('#export-btn'), c.label, c.name);
    });
  }
});

test('loose audio: the offer, the join, its failure', async () => {
  const loose = take('OndaraRec som.mp4', { hasLooseAudio: true });
  let joined = false;
  const responders = { list_takes: () => [{ ...loose, hasLooseAudio: !joined }] };
  await withMain({ responders }, async (s, main) => {
    await main.click('#takes-list .take-item');
    await s.waitFor(() => main.isVisible('#modal'));
    assert.equal((await s.getState()).activeTake, loose.path);
    assert.equal(await main.textContent('#modal-titulo'), 'Áudio separado');
    assert.equal(await main.textContent('#modal-acao'), 'Juntar áudio');
    assert.equal(
      await main.textContent('#modal-texto'),
      'O áudio de "OndaraRec som.mp4" ficou separado: a junção falhou e os arquivos .wav estão ao lado do vídeo, intactos. Dá pra juntar agora.',
    );

    const held = s.hold('remux_audio');
    await main.click('#modal-acao');
    await held.called;
    assert.equal(await main.textContent('#status'), 'Juntando o áudio…');
    assert.equal((await s.getState()).busyOps, 1);
    joined = true;
    held.resolve(null);
    await s.waitFor(async () => (await main.textContent('#status')) === 'Áudio juntado ao vídeo.');
    assert.equal((await s.getState()).busyOps, 0);
    await s.settle();
    // The take is selected again (its player reloads) and the list has no loose badge.
    assert.equal((await s.getState()).activeTake, loose.path);
    await s.call('takes', 'selectTake', null);
    await s.waitFor(async () => (await rowTexts(main)).length === 1);
    assert.doesNotMatch((await rowTexts(main))[0], /áudio separado/);

    held.release();
    s.respond('remux_audio', () => { throw 'Os arquivos .wav do áudio não estão mais ao lado do vídeo.'; });
    await s.native('mux-failed', loose.path);
    await s.waitFor(() => main.isVisible('#modal-acao'));
    await main.click('#modal-acao');
    await s.waitFor(async () => (await main.textContent('#modal-texto')).startsWith('Não consegui'));
    assert.equal(await main.textContent('#modal-texto'), 'Não consegui juntar o áudio. Os arquivos .wav do áudio não estão mais ao lado do vídeo.');
    assert.equal(await main.textContent('#modal-titulo'), 'Áudio separado');
    assert.equal(await main.isVisible('#modal-acao'), false);
  });
});

test('the audio is not joined into a take while that take is being exported', async () => {
  const path = `${DIR}/OndaraRec som.mp4`;
  await withMain({}, async (s, main) => {
    await s.call('takes', 'selectTake', path);
    const exporting = s.hold('export_video');
    await main.click('#export-btn');
    await exporting.called;
    await s.native('mux-failed', path);
    await s.waitFor(() => main.isVisible('#modal-acao'));
    await main.click('#modal-acao');
    await s.waitFor(async () => (await main.textContent('#modal-texto')) !== '' && main.isVisible('#modal'));
    assert.equal(s.invokes('remux_audio').length, 0);
    assert.equal(await main.textContent('#modal-titulo'), 'Áudio separado');
    assert.equal(await main.isVisible('#modal-acao'), false);
    await main.click('#modal-fechar');

    exporting.resolve(`${DIR}/OndaraRec som (editado).mp4`);
    await s.waitFor(async () => !(await s.getState()).exporting);
    await s.native('mux-failed', path);
    await s.waitFor(() => main.isVisible('#modal-acao'));
    await main.click('#modal-acao');
    await s.waitForInvoke('remux_audio');
  });
});

test('the recovery card: offer, rebuild, next orphan, failure, dismiss', async () => {
  const orphans = [
    { base: `${DIR}/OndaraRec <i>a<i>.mp4`, name: 'OndaraRec <i>a<i>.mp4', segments: 3, size_mb: 734.6 },
    { base: `${DIR}/OndaraRec b.mp4`, name: 'OndaraRec b.mp4', segments: 1, size_mb: 2.4 },
  ];
  let left = [...orphans];
  const responders = { find_orphans: () => left };
  await withMain({ responders }, async (s, main) => {
    await s.waitFor(() => main.isVisible('#recover-card'));
    assert.equal(await main.textContent('#recover-info'), 'OndaraRec <i>a<i>.mp4 · 735 MB');
    assert.equal(await main.locator('#recover-card i').count(), 0);
    assert.equal(await main.getAttribute('#recover-info', 'title'), orphans[0].base);
    assert.equal(await main.textContent('#recover-card b'), 'Gravação interrompida encontrada');
    assert.equal(await main.getAttribute('#recover-dismiss', 'title'), 'Ignorar por agora');

    const held = s.hold('recover_orphan');
    await main.click('#recover-btn');
    await held.called;
    assert.deepEqual(held.calls[0], { base: orphans[0].base });
    assert.equal(await main.textContent('#recover-btn'), 'Recuperando…');
    assert.equal(await main.isDisabled('#recover-btn'), true);
    assert.equal((await s.getState()).busyOps, 1);
    left = [orphans[1]];
    const rebuilt = `${DIR}/OndaraRec <i>a<i> (recuperado).mp4`;
    held.resolve(rebuilt);
    await s.waitFor(async () => (await main.textContent('#recover-info')) === 'OndaraRec b.mp4 · 2 MB');
    assert.equal(await main.textContent('#status'), 'Recuperado: OndaraRec <i>a<i> (recuperado).mp4');
    assert.equal(await main.getAttribute('#status', 'title'), rebuilt);
    const st = await s.getState();
    assert.equal(st.activeTake, rebuilt);
    // A rebuilt video has no track: it is trimmed, not given a drawn cursor.
    assert.equal(st.exportMode, 'trim');
    assert.equal(await main.textContent('#recover-btn'), 'Recuperar');
    assert.equal(await main.isDisabled('#recover-btn'), false);

    held.release();
    s.respond('recover_orphan', () => { throw 'Não achei os pedaços dessa gravação.'; });
    await main.click('#recover-btn');
    await s.waitFor(async () => (await main.textContent('#status')).startsWith('Falha'));
    assert.equal(await main.textContent('#status'), 'Falha ao recuperar: Não achei os pedaços dessa gravação.');
    assert.equal(await main.textContent('#recover-btn'), 'Recuperar');
    assert.equal(await main.isVisible('#recover-card'), true);

    await main.click('#recover-dismiss');
    assert.equal(await main.isVisible('#recover-card'), false);
    await s.call('recovery-card', 'scanOrphans');
    assert.equal(await main.isVisible('#recover-card'), true);
    left = [];
    await s.call('recovery-card', 'scanOrphans');
    assert.equal(await main.isVisible('#recover-card'), false);
  });
});

test('answers that come after the user moved on are dropped: a rebuilt take, an orphan scan', async () => {
  const ORPHAN = { base: `${DIR}/OndaraRec a.mp4`, name: 'OndaraRec a.mp4', segments: 2, size_mb: 12 };
  const REBUILT = `${DIR}/OndaraRec a (recuperado).mp4`;
  const OTHER = `${DIR}/OndaraRec 2026-03-04 080000.mp4`;
  // A take picked while the video is rebuilt, or while its track file is read, stays picked.
  for (const step of ['recover_orphan', 'track_meta']) {
    await withMain({ responders: { find_orphans: [ORPHAN], recover_orphan: REBUILT } }, async (s, main) => {
      await s.waitFor(() => main.isVisible('#recover-card'));
      await s.setState({ exportMode: 'cursor' });
      const held = s.hold(step);
      await main.click('#recover-btn');
      await held.called;
      await s.call('takes', 'selectTake', OTHER);
      held.resolve(step === 'recover_orphan' ? REBUILT : { hasTrack: false });
      await s.waitFor(async () => (await main.textContent('#status')) === 'Recuperado: OndaraRec a (recuperado).mp4');
      await s.waitFor(() => s.invokes('find_orphans').length === 2);
      await s.settle();
      const st = await s.getState();
      assert.equal(st.activeTake, OTHER, step);
      assert.equal(st.exportMode, 'cursor', step);
      assert.equal(await main.textContent('#video-name'), 'OndaraRec 2026-03-04 080000.mp4', step);
    });
  }
  // A scan whose answer comes after a recording began, or after a later scan found nothing.
  const overtaken = {
    'a recording started': (s) => s.setState({ recording: true }),
    'a later scan': async (s) => {
      s.respond('find_orphans', []);
      await s.call('recovery-card', 'scanOrphans');
    },
  };
  for (const [what, overtake] of Object.entries(overtaken)) {
    await withMain({}, async (s, main) => {
      const held = s.hold('find_orphans');
      const scan = s.call('recovery-card', 'scanOrphans');
      await held.called;
      await overtake(s);
      held.resolve([ORPHAN]);
      await scan;
      await s.settle();
      assert.equal(await main.isVisible('#recover-card'), false, what);
    });
  }
});
