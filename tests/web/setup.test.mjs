// The recording setup: monitors and frame rates, cursor mode, audio and meters, the
// output folder, the live preview and the monitor flash.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { MONITOR_1, useHarness, useMainPage } from './harness.mjs';

const h = useHarness({ before, after });

const NVIDIA = { adapter: 0, output: 0, x: 0, y: 0, w: 2560, h: 1440, primary: false, gpu: 'NVIDIA', hz: 144 };
const SECOND = { adapter: 0, output: 1, x: 2560, y: 0, w: 1920, h: 1080, primary: true, gpu: 'NVIDIA', hz: 60 };

const withMain = useMainPage(h);

const active = (main, sel) => main.$$eval(`${sel} .active`, (l) => l.map((e) => e.textContent.trim()));

test('frame rates offered for a refresh rate', async () => {
  await withMain({}, async (s) => {
    const table = [
      [60, [30, 60]], [75, [25, 75]], [100, [25, 50, 100]], [120, [40, 60, 120]], [144, [36, 48, 72]],
      [165, [33, 55]], [240, [60, 80, 120]], [59, [59]], [23, [23]],
    ];
    for (const [hz, rates] of table) assert.deepEqual(await s.call('setup', 'frameRateOptions', hz), rates, `${hz} Hz`);
  });
});

test('the chosen rate is the offered one nearest to the stored one, the lower on a tie, and is stored', async () => {
  const cases = [
    { stored: '60', monitors: [NVIDIA], chosen: '48 fps' },
    { stored: 'abc', monitors: [MONITOR_1], chosen: '60 fps' },
    { stored: null, monitors: [MONITOR_1], chosen: '60 fps' },
    { stored: '25', monitors: [MONITOR_1], chosen: '30 fps' },
    { stored: '60', monitors: [], chosen: '60 fps' },
  ];
  for (const c of cases) {
    await withMain({ storage: { 'ondararec.fps': c.stored }, responders: { list_monitors: c.monitors } }, async (s, main) => {
      assert.deepEqual(await active(main, '#fps'), [c.chosen], JSON.stringify(c));
      assert.equal((await s.storage())['ondararec.fps'], c.chosen.split(' ')[0]);
      assert.equal((await s.getState()).chosenFps, Number(c.chosen.split(' ')[0]));
    });
  }
  await withMain({ responders: { list_monitors: [NVIDIA] } }, async (s, main) => {
    assert.deepEqual(await main.$$eval('#fps .seg', (l) => l.map((b) => [b.textContent, b.dataset.fps, b.title])), [
      ['36 fps', '36', '144 Hz ÷ 4 — cadência exata, sem judder'],
      ['48 fps', '48', '144 Hz ÷ 3 — cadência exata, sem judder'],
      ['72 fps', '72', '144 Hz ÷ 2 — cadência exata, sem judder'],
    ]);
    assert.equal(await main.getAttribute('#fps-row', 'title'), 'Taxas ajustadas ao monitor (144 Hz) — cadência exata, sem judder.');
    await main.click('#fps [data-fps="72"]');
    assert.equal((await s.storage())['ondararec.fps'], '72');
  });
});

test('monitor row: primary by default, stored index when usable, hidden for one monitor', async () => {
  const cases = [
    { stored: null, chosen: 'Monitor 2 · Principal' },
    { stored: '5', chosen: 'Monitor 2 · Principal' },
    { stored: '1.5', chosen: 'Monitor 2 · Principal' },
    { stored: '0', chosen: 'Monitor 1' },
  ];
  for (const c of cases) {
    await withMain({ storage: { 'ondararec.monitor': c.stored }, responders: { list_monitors: [NVIDIA, SECOND] } }, async (s, main) => {
      assert.equal(await main.isVisible('#monitor-row'), true);
      assert.deepEqual(await active(main, '#monitors'), [c.chosen], JSON.stringify(c));
      assert.deepEqual(await main.$$eval('#monitors .seg', (l) => l.map((b) => b.title)), ['NVIDIA · 2560×1440', 'NVIDIA · 1920×1080']);
    });
  }
  await withMain({}, async (s, main) => {
    assert.equal(await main.isVisible('#monitor-row'), false);
    assert.equal(Object.hasOwn(await s.storage(), 'ondararec.monitor'), false);
  });
  // A monitor list that fails: no row, rates of 60 Hz.
  await withMain({ responders: { list_monitors: () => { throw 'falhou'; } } }, async (_s, main) => {
    assert.equal(await main.isVisible('#monitor-row'), false);
    assert.deepEqual(await main.$$eval('#fps .seg', (l) => l.map((b) => b.textContent)), ['30 fps', '60 fps']);
  });
});

test('adapter words from the native side stay text', async () => {
  const evil = { ...SECOND, gpu: '<img src=x onerror="window.pwned=1">' };
  await withMain({ responders: { list_monitors: [NVIDIA, evil] } }, async (s, main) => {
    assert.equal(await main.getAttribute('#monitors .seg:nth-child(2)', 'title'), `${evil.gpu} · 1920×1080`);
    assert.equal(await main.$$eval('#monitors img', (l) => l.length), 0);
    assert.equal(await main.evaluate(() => window.pwned), undefined);
  });
});

test('choosing a monitor stores it, rebuilds the rates and frames it with the overlay for 1.8 s', async () => {
  await withMain({ responders: { list_monitors: [NVIDIA, SECOND] } }, async (s, main) => {
    await main.click('#monitors .seg:nth-child(1)');
    await s.waitFor(() => s.windows.get('overlay').visible, { message: 'overlay shown' });
    await s.settle(); // the page sets its hide timer once show has answered
    assert.equal((await s.storage())['ondararec.monitor'], '0');
    assert.deepEqual(await main.$$eval('#fps .seg', (l) => l.map((b) => b.textContent)), ['36 fps', '48 fps', '72 fps']);
    const ops = s.windowOps('overlay').map((e) => [e.op, e.args.value ?? null]);
    assert.deepEqual(ops, [
      ['set_position', { type: 'Physical', x: 0, y: 0 }],
      ['set_size', { type: 'Physical', width: 2560, height: 1440 }],
      ['set_ignore_cursor_events', true],
      ['set_always_on_top', true],
      ['show', null],
    ]);
    await s.clock.runFor(1000);
    // The other monitor within the 1.8 s: the frame moves and its time starts again.
    await main.click('#monitors .seg:nth-child(2)');
    await s.waitFor(() => s.windowOps('overlay', 'show').length === 2);
    await s.settle();
    assert.equal(s.windows.get('overlay').x, 2560);
    await s.clock.runFor(1000);
    await s.settle();
    assert.equal(s.windows.get('overlay').visible, true);
    await s.clock.runFor(900);
    await s.waitFor(() => !s.windows.get('overlay').visible, { message: 'overlay hidden' });
    assert.equal(s.windowOps('overlay', 'hide').length, 1);
    // While recording nothing is chosen or framed.
    await s.setState({ recording: true });
    await main.click('#monitors .seg:nth-child(1)', { force: true });
    await s.settle();
    assert.equal((await s.storage())['ondararec.monitor'], '1');
    assert.equal(s.windowOps('overlay', 'show').length, 2);
  });
});

test('cursor mode: stored, switched, and the Cursor sheet follows', async () => {
  await withMain({ storage: { 'ondararec.cursor': '0' } }, async (s, main) => {
    assert.deepEqual(await active(main, '#cursor-mode'), ['Padrão']);
    assert.equal(await main.$eval('#custom-section', (e) => e.classList.contains('disabled')), true);
    assert.equal(await main.$eval('#cursor-mode-note', (e) => e.classList.contains('hidden')), false);
    await main.click('#cursor-mode [data-smooth="1"]');
    assert.deepEqual(await active(main, '#cursor-mode'), ['Personalizado']);
    assert.equal((await s.storage())['ondararec.cursor'], '1');
    assert.equal(await main.$eval('#custom-section', (e) => e.classList.contains('disabled')), false);
    assert.equal(await main.$eval('#cursor-mode-note', (e) => e.classList.contains('hidden')), true);
    await s.setState({ recording: true });
    await main.click('#cursor-mode [data-smooth="0"]', { force: true });
    assert.equal((await s.getState()).customCursor, true);
  });
  await withMain({ storage: { 'ondararec.cursor': 'x' } }, async (s) => {
    assert.equal((await s.getState()).customCursor, true);
    assert.equal((await s.storage())['ondararec.cursor'], '1');
  });
});

test('audio choice drives the meters and the native level meter', async () => {
  await withMain({}, async (s, main) => {
    assert.deepEqual(s.invokes('audio_monitor').map((e) => e.args), [{ mic: false, system: false }]);
    assert.equal(await main.isVisible('#audio-meters'), false);

    await main.click('[data-audio="sys"]');
    await s.waitForInvoke('audio_monitor', { count: 2 });
    assert.deepEqual(s.invokes('audio_monitor')[1].args, { mic: false, system: true });
    assert.equal((await s.storage())['ondararec.audio'], 'sys');
    assert.equal(await main.isVisible('#meter-sys-row'), true);
    assert.equal(await main.isVisible('#meter-mic-row'), false);

    await main.click('[data-audio="both"]');
    await s.native('audio-level', [0.01, 2]);
    await s.clock.runFor(50);
    await s.waitFor(async () => (await main.$eval('#meter-sys', (e) => e.dataset.level)) === '100');
    // -40 dB is a third of the bar, drawn to the half percent.
    assert.equal(await main.$eval('#meter-mic', (e) => e.dataset.level), '33.5');
    assert.equal(await main.$eval('#meter-mic', (e) => e.style.transform), 'scaleX(0.335)');

    await main.click('[data-audio="none"]');
    assert.equal(await main.isVisible('#audio-meters'), false);
    assert.deepEqual(await main.$$eval('.meter-fill', (l) => l.map((e) => e.dataset.level)), ['0', '0']);
    await s.waitForInvoke('audio_monitor', { count: 4 });
    assert.deepEqual(s.invokes('audio_monitor')[3].args, { mic: false, system: false });

    // While recording the meter is off whatever the choice.
    await s.setState({ recording: true, audioChoice: 'both' });
    await s.call('setup', 'refreshMetering');
    assert.deepEqual(s.invokes('audio_monitor').at(-1).args, { mic: false, system: false });
  });
  await withMain({ storage: { 'ondararec.audio': 'tudo' } }, async (s, main) => {
    assert.deepEqual(await active(main, '#audio-mode'), []);
    assert.deepEqual(s.invokes('audio_monitor')[0].args, { mic: false, system: false });
  });
});

test('meter percent is linear in decibels from -60 dB to 0 dB', async () => {
  await withMain({}, async (s) => {
    const table = [[0.0005, 0], [0.0006, 0], [0.001, 0], [0.01, 33.3], [0.1, 66.7], [1, 100], [2, 100], [0, 0], [-1, 0]];
    for (const [v, p] of table) {
      const got = await s.call('setup', 'meterPercent', v);
      assert.ok(Math.abs(got - p) < 0.05, `${v} → ${got}, wanted ${p}`);
    }
  });
});

test('the folder row: label, writing test, the folder dialog and the Explorer', async () => {
  const labels = [['D:\\', 'D:'], ['C:\\Users\\ana\\Videos\\', 'Videos'], ['/home/ana/Vídeos', 'Vídeos'], ['pasta', 'pasta']];
  await withMain({}, async (s) => {
    for (const [dir, label] of labels) assert.equal(await s.call('setup', 'folderLabel', dir), label);
  });
  await withMain({}, async (s, main) => {
    assert.equal(await main.getAttribute('#dir-open', 'title'), 'Abrir no Explorer: /home/ana/Vídeos');
    await main.click('#dir-open');
    await s.waitForInvoke('open_folder');
    assert.deepEqual(s.invokes('open_folder')[0].args, { dir: '/home/ana/Vídeos' });

    // Cancelled dialog: nothing changes.
    await main.click('#dir-choose');
    await s.waitFor(() => s.log.some((e) => e.cmd === 'plugin:dialog|open'));
    assert.deepEqual(s.log.find((e) => e.cmd === 'plugin:dialog|open').args, {
      options: { directory: true, defaultPath: '/home/ana/Vídeos' },
    });
    assert.equal(Object.hasOwn(await s.storage(), 'ondararec.dir'), false);

    // A folder that the writing test refuses is marked; markup in its name stays text.
    s.respond('plugin:dialog|open', '/mnt/<img src=x onerror="window.pwned=1">');
    s.respond('dir_gravavel', () => { throw 'A pasta não existe mais — pode ter sido movida, renomeada ou apagada.'; });
    await main.click('#dir-choose');
    await s.waitFor(async () => (await main.textContent('#dir-display')) === '<img src=x onerror="window.pwned=1">');
    assert.equal(await main.$$eval('.cfg-col img', (l) => l.length), 0);
    assert.equal((await s.storage())['ondararec.dir'], '/mnt/<img src=x onerror="window.pwned=1">');
    await s.waitFor(() => main.$eval('#dir-open', (e) => e.classList.contains('ruim')));
    assert.deepEqual(await s.call('setup', 'folderProblem'), {
      texto: '/mnt/<img src=x onerror="window.pwned=1">\n\nA pasta não existe mais — pode ter sido movida, renomeada ou apagada.',
      temPasta: true,
    });
    assert.equal(await main.evaluate(() => window.pwned), undefined);
    // While recording the folder cannot change.
    await s.setState({ recording: true });
    assert.equal(await s.call('setup', 'chooseOutputFolder'), false);
  });
  await withMain({ responders: { default_dir: null } }, async (s, main) => {
    assert.equal(await main.getAttribute('#dir-open', 'title'), 'Abrir a pasta de saída no Explorer');
    assert.equal((await s.call('setup', 'folderProblem')).temPasta, false);
    // Without a folder the folder button asks for one.
    await main.click('#dir-open');
    await s.waitFor(() => s.log.some((e) => e.cmd === 'plugin:dialog|open'));
    assert.deepEqual(s.log.find((e) => e.cmd === 'plugin:dialog|open').args, { options: { directory: true } });
  });
});

test('the live preview refreshes once a second while the window is visible and idle', async () => {
  await withMain({}, async (s, main) => {
    await s.clock.runFor(1000);
    await s.waitForInvoke('monitor_preview');
    assert.deepEqual(s.invokes('monitor_preview')[0].args, { x: 0, y: 0, w: 1920, h: 1080, larg: 420 });
    await s.waitFor(async () => (await main.textContent('#live-label')) === 'prévia ao vivo · Monitor 1 · Principal');
    assert.match(await main.getAttribute('#live-img', 'src'), /^data:image\/jpeg;base64,/);

    // A refresh in flight is never doubled.
    const held = s.hold('monitor_preview');
    await s.clock.runFor(1000);
    await held.called;
    await s.clock.runFor(3000);
    await s.settle();
    assert.equal(held.calls.length, 1);
    held.resolve('data:image/jpeg;base64,AAAA');
    held.release();

    // Nothing while a sheet, the notice, a recording or an active take occupies the page.
    const idle = async (why, enter, leave) => {
      await enter();
      const n = s.invokes('monitor_preview').length;
      await s.clock.runFor(2000);
      await s.settle();
      assert.equal(s.invokes('monitor_preview').length, n, why);
      await leave();
    };
    await idle('sheet', () => main.click('[data-sheet="cursor"]'), () => main.keyboard.press('Escape'));
    for (const flag of ['recording', 'starting', 'regionArmed', 'chooserOpen']) {
      await idle(flag, () => s.setState({ [flag]: true }), () => s.setState({ [flag]: false }));
    }
    await idle('active take', () => s.setState({ activeTake: '/v/a.mp4' }), () => s.setState({ activeTake: null }));
    // A hidden window is asked, and nothing more.
    s.windows.get('main').visible = false;
    const n = s.invokes('monitor_preview').length;
    const asked = s.windowOps('main', 'is_visible').length;
    await s.clock.runFor(1000);
    await s.waitFor(() => s.windowOps('main', 'is_visible').length > asked);
    await s.settle();
    assert.equal(s.invokes('monitor_preview').length, n);
  });
});

test('answers that come after what they were about has changed are dropped: a preview, a folder check', async () => {
  const TAKE = '/home/ana/Vídeos/OndaraRec 2026-03-05 090000.mp4';
  await withMain({}, async (s, main) => {
    // A take chosen while the preview was being made: its caption stays the take's name.
    const held = s.hold('monitor_preview');
    await s.clock.runFor(1000);
    await held.called;
    await s.call('takes', 'selectTake', TAKE);
    held.resolve('data:image/jpeg;base64,AAAA');
    held.release();
    await s.settle();
    assert.equal(await main.textContent('#live-label'), 'OndaraRec 2026-03-05 090000.mp4');
    assert.equal(await main.getAttribute('#live-img', 'src'), null);

    // The old folder's answer arrives after the new folder's: its refusal, its takes, its
    // interrupted recording.
    const OLD_TAKE = { path: '/mnt/velha/OndaraRec 2026-03-04 080000.mp4', name: 'OndaraRec 2026-03-04 080000.mp4', modifiedMs: 0, durationMs: 5000, hasTrack: true };
    const OLD_ORPHAN = { base: '/mnt/velha/OndaraRec x.mp4', name: 'OndaraRec x.mp4', segments: 2, size_mb: 3 };
    const stale = [
      ['dir_gravavel', (held) => held.reject('A pasta não existe mais.'),
        async () => main.$eval('#dir-open', (e) => e.classList.contains('ruim'))],
      ['list_takes', (held) => held.resolve([OLD_TAKE]), async () => (await main.$$('.take-item')).length > 0],
      ['find_orphans', (held) => held.resolve([OLD_ORPHAN]), () => main.isVisible('#recover-card')],
    ];
    for (const [i, [cmd, answerOld, showsOld]] of stale.entries()) {
      const held = s.hold(cmd);
      s.respond('plugin:dialog|open', `/mnt/velha-${i}`);
      await main.click('#dir-choose');
      await held.called;
      held.release();
      s.respond('plugin:dialog|open', `/mnt/nova-${i}`);
      await main.click('#dir-choose');
      await s.waitFor(() => s.invokes(cmd).some((e) => e.args.dir === `/mnt/nova-${i}`));
      await s.settle();
      answerOld(held);
      await s.settle();
      assert.equal(await showsOld(), false, cmd);
    }
  });
});

test('the level bars draw at most every 100 ms with the loudest peak since, and only when they move', async () => {
  await withMain({ storage: { 'ondararec.audio': 'both' } }, async (s, main) => {
    await s.waitForInvoke('audio_monitor');
    await main.evaluate(() => {
      window.__draws = 0;
      // A frame request would keep the engine's display clock ticking between drawings.
      window.__frames = 0;
      const frame = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (f) => (window.__frames++, frame(f));
      const seen = new MutationObserver((list) => { window.__draws += list.length; });
      for (const el of document.querySelectorAll('.meter-fill')) seen.observe(el, { attributes: true, attributeFilter: ['style'] });
    });
    const draws = () => main.evaluate(() => window.__draws);
    const levels = () => main.$$eval('.meter-fill', (l) => l.map((e) => e.dataset.level));
    // Events between two drawings: one drawing, of the loudest.
    for (const v of [0.1, 0.2, 0.03, 0.01]) await s.native('audio-level', [v, v / 2]);
    assert.equal(await draws(), 0);
    await s.clock.runFor(30);
    await s.waitFor(async () => (await draws()) === 2);
    assert.deepEqual(await levels(), ['76.5', '66.5']);
    // The next peaks wait for 100 ms after that drawing.
    await s.native('audio-level', [0.03, 0.03]);
    await s.clock.runFor(50);
    await s.settle();
    assert.equal(await draws(), 2);
    await s.clock.runFor(80);
    await s.waitFor(async () => (await draws()) === 4);
    assert.deepEqual(await levels(), ['49', '49']);
    // The same level, or a change within the step, draws nothing; a change of one bar, one.
    for (const [mic, sys] of [[0.03, 0.03], [0.0299, 0.03], [0.03, 0.06]]) {
      await s.native('audio-level', [mic, sys]);
      await s.clock.runFor(130);
    }
    await s.settle();
    assert.equal(await draws(), 5);
    assert.deepEqual(await levels(), ['49', '59.5']);
    assert.equal(await main.evaluate(() => window.__frames), 0);
  });
});
