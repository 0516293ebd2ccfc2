// The Cursor sheet (stored preferences, controls, what reaches the export) and its
// live rehearsal.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { moduleUrl, useHarness, useMainPage } from './harness.mjs';

const h = useHarness({ before, after });
const TAKE = '/home/ana/Vídeos/OndaraRec 2026-03-05 09-00-00.mp4';
const DEFAULTS = {
  shape: 0, color: '#fafafc', outline: true, shadow: true, clickStyle: 1,
  smoothTime: 0.12, doubleFps: true, motionEngine: 2, cursorLeadMs: 0,
};

const withMain = useMainPage(h);

const prefsOf = (main) => main.evaluate(async (url) => ({ ...(await import(url)).cursorPrefs }), moduleUrl('cursor-sheet'));
const storedPrefs = async (s) => {
  const text = (await s.storage())['cursorPrefs'];
  return text === undefined ? undefined : JSON.parse(text);
};
const openCursorSheet = (main) => main.click('.icon-tab[data-sheet="cursor"]');
const attr = (main, sel, name) => main.getAttribute(sel, name);

test('stored preferences: ranges, fixed fields, types, and nothing written back until a change', async () => {
  const cases = [
    {
      name: 'out of range and fixed fields',
      stored: { shape: 7, clickStyle: 9, motionEngine: 1, cursorLeadMs: 120, doubleFps: false },
      loaded: { ...DEFAULTS },
    },
    { name: 'missing fields take the defaults', stored: { shape: 3, color: '#ABCDEF' }, loaded: { ...DEFAULTS, shape: 3, color: '#ABCDEF' } },
    { name: 'kept values', stored: { shape: 2, clickStyle: 0, motionEngine: 3, smoothTime: 0.5, outline: false }, loaded: { ...DEFAULTS, shape: 2, clickStyle: 0, motionEngine: 3, smoothTime: 0.5, outline: false } },
    { name: 'wrong types', stored: { shape: '1', outline: 'yes', shadow: 0, color: 12, smoothTime: 'fast', clickStyle: 2.5 }, loaded: { ...DEFAULTS } },
    { name: 'not JSON', text: '{shape:', loaded: { ...DEFAULTS } },
    { name: 'not an object', text: '[1,2]', loaded: { ...DEFAULTS } },
  ];
  for (const c of cases) {
    const text = c.text ?? JSON.stringify(c.stored);
    await withMain({ storage: { cursorPrefs: text } }, async (s, main) => {
      assert.deepEqual(await prefsOf(main), c.loaded, c.name);
      assert.equal((await s.storage()).cursorPrefs, text, `${c.name}: storage untouched`);
    });
  }
});

test('a hand-edited record reaches the export only through its known, typed fields', async () => {
  const stored = {
    shape: 1, color: '#ff6b6b', outline: 'sim', smoothTime: 0.3,
    extra: 'x', zooms: [[0, 1, 2, 3]], trimInMs: 9, videoPath: '/etc/passwd',
  };
  await withMain({ storage: { cursorPrefs: JSON.stringify(stored) } }, async (s, main) => {
    // A change writes the record's fields in order, the carried members after them.
    await openCursorSheet(main);
    await main.click('#shape-grid [data-shape="2"]');
    const saved = await storedPrefs(s);
    assert.deepEqual(Object.keys(saved), [...Object.keys(DEFAULTS), 'extra', 'zooms', 'trimInMs', 'videoPath']);
    assert.equal(saved.shape, 2);
    assert.equal(saved.outline, true);

    await main.keyboard.press('Escape');
    await s.call('takes', 'selectTake', TAKE);
    await main.click('#export-btn');
    await s.waitForInvoke('export_video');
    assert.deepEqual(s.invokes('export_video')[0].args, {
      videoPath: TAKE,
      style: { ...DEFAULTS, shape: 2, color: '#ff6b6b', smoothTime: 0.3 },
    });
  });
});

test('each control sets its field, saves and shows it', async () => {
  await withMain({}, async (s, main) => {
    await openCursorSheet(main);
    const cases = [
      { click: '#shape-grid [data-shape="3"]', field: 'shape', value: 3, active: '#shape-grid [data-shape="3"]' },
      { click: '#outline-mode [data-outline="0"]', field: 'outline', value: false, active: '#outline-mode [data-outline="0"]' },
      { click: '#swatch-row [data-color="#16171c"]', field: 'color', value: '#16171c', active: '#swatch-row [data-color="#16171c"]' },
      { click: '#shadow-toggle', field: 'shadow', value: false },
      { click: '#click-style [data-click="0"]', field: 'clickStyle', value: 0, active: '#click-style [data-click="0"]' },
      { click: '#engine-mode [data-engine="3"]', field: 'motionEngine', value: 3, active: '#engine-mode [data-engine="3"]' },
    ];
    for (const c of cases) {
      await main.click(c.click);
      assert.equal((await storedPrefs(s))[c.field], c.value, c.click);
      if (c.active) {
        const group = c.active.split(' ')[0];
        const active = await main.$$eval(`${group} .active`, (els) => els.length);
        assert.equal(active, 1, `${c.click}: one active`);
        assert.match(await attr(main, c.active, 'class'), /\bactive\b/, c.click);
      }
    }
    assert.match(await attr(main, '#shape-grid', 'class'), /\bno-outline\b/);
    assert.equal(await main.$eval('#shape-grid', (g) => g.style.getPropertyValue('--cur-contorno')), '#f2f3f7');
    assert.equal(await main.$eval('#shape-grid', (g) => g.style.getPropertyValue('--cur-alt')), '#e9eaf0');
    assert.equal(await attr(main, '#shadow-toggle', 'aria-checked'), 'false');
    assert.doesNotMatch(await attr(main, '#shadow-toggle', 'class'), /\bon\b/);
    // "Sem" is the last effect button; "Fiel" rests the smoothing but keeps its value.
    assert.deepEqual(await main.$$eval('#click-style [data-click]', (bs) => bs.map((b) => b.dataset.click)), ['1', '2', '3', '4', '5', '6', '0']);
    assert.equal(await main.isDisabled('#smooth-slider'), true);
    assert.match(await attr(main, '#smooth-group', 'class'), /\boff\b/);
    assert.equal((await storedPrefs(s)).smoothTime, 0.12);
    await main.click('#engine-mode [data-engine="2"]');
    assert.equal(await main.isDisabled('#smooth-slider'), false);
    assert.doesNotMatch(await attr(main, '#smooth-group', 'class'), /\boff\b/);
    assert.equal(await main.inputValue('#smooth-slider'), '0.12');
  });
});

test('the swatches, and a stored colour outside the palette', async () => {
  await withMain({ storage: { cursorPrefs: JSON.stringify({ color: '#FF6B6B' }) } }, async (s, main) => {
    const swatches = await main.$$eval('#swatch-row button', (bs) => bs.map((b) => [b.dataset.color, b.title]));
    assert.deepEqual(swatches.map(([c]) => c), ['#fafafc', '#16171c', '#4a4f5c', '#897cff', '#6ed7ff', '#ff8cbe', '#ffd166', '#7be495', '#ff9f5a', '#ff6b6b']);
    assert.deepEqual(swatches.map(([, t]) => t), ['Branco (padrão)', ...swatches.slice(1).map(([c]) => c)]);
    assert.equal(await main.$$eval('#swatch-row .active', (els) => els.length), 0);
    assert.equal(await main.$eval('#shape-grid', (g) => g.style.getPropertyValue('--cur-cor')), '#FF6B6B');
  });
});

test('the smoothing slider: label, saved value, and the rehearsal left running', async () => {
  await withMain({}, async (s, main) => {
    await openCursorSheet(main);
    assert.equal(await main.textContent('#smooth-value'), '120 ms');
    await main.evaluate(() => { document.getElementById('pv-cur').dataset.mark = '1'; });
    for (const [value, label] of [['0.03', '30 ms'], ['0.5', '500 ms'], ['0.12', '120 ms']]) {
      await main.fill('#smooth-slider', value);
      assert.equal(await main.textContent('#smooth-value'), label);
      assert.equal((await storedPrefs(s)).smoothTime, Number(value));
    }
    assert.equal(await attr(main, '#pv-cur', 'data-mark'), '1', 'the scene was not rebuilt');
    await main.click('#engine-mode [data-engine="3"]');
    assert.equal(await attr(main, '#pv-cur', 'data-mark'), null, 'a control rebuilds it');
  });
});

// The fake clock otherwise follows real time, and these tests read loop times.
const pauseClock = async (s, main) => s.clock.pauseAt((await main.evaluate(() => Date.now())) + 1000);
const transformOf = (main) => attr(main, '#pv-cur', 'transform');
const opacities = (main) => main.$$eval('#click-preview-svg [id^="pv-"]:not(#pv-alvo):not(#pv-cur)', (els) => els.map((e) => Number(e.getAttribute('opacity'))));

test('the rehearsal loop: glide, hover, click effect, rest, and back to the start', async () => {
  await withMain({}, async (s, main) => {
    await pauseClock(s, main);
    await openCursorSheet(main);
    assert.equal(await main.textContent('#ensaio-legenda'), 'clique: Pouso');
    // The tip of shape 0 is (12,6); drawn at 0.66 it rests on the start point (18,14).
    assert.equal(await transformOf(main), `translate(${18 - 0.66 * 12} ${14 - 0.66 * 6}) scale(0.66)`);
    assert.equal(await attr(main, '#pv-alvo rect', 'fill'), '#1c1e28');
    await s.clock.runFor(1400);
    assert.equal(await transformOf(main), `translate(${96 - 0.66 * 12} ${66 - 0.66 * 6}) scale(0.66)`);
    assert.equal(await attr(main, '#pv-alvo rect', 'fill'), '#262a3a');
    await s.clock.runFor(400); // t = 1800: the effect plays
    assert.ok((await opacities(main)).some((o) => o > 0));
    await s.clock.runFor(700); // t = 2500: nothing of it shows
    assert.ok((await opacities(main)).every((o) => o === 0));
    await s.clock.runFor(720); // t = 3220: a new loop, still resting at the start
    assert.equal(await transformOf(main), `translate(${18 - 0.66 * 12} ${14 - 0.66 * 6}) scale(0.66)`);

    // Closing the sheet stops the loop.
    await main.keyboard.press('Escape');
    const still = await transformOf(main);
    await s.clock.runFor(600);
    assert.equal(await transformOf(main), still);
  });
});

test('the rehearsal follows the look: legend, colours, spokes, outline', async () => {
  await withMain({}, async (s, main) => {
    await pauseClock(s, main);
    await openCursorSheet(main);
    const stops = () => main.$$eval('#pvg stop', (st) => st.map((x) => x.getAttribute('stop-color')));
    assert.deepEqual(await stops(), ['rgb(137,124,255)', 'rgb(137,124,255)']);
    assert.equal(await attr(main, '#pv-a0', 'stroke'), 'rgb(245,243,255)');
    await main.click('#swatch-row [data-color="#16171c"]');
    assert.deepEqual(await stops(), ['rgb(22,23,28)', 'rgb(22,23,28)']);
    assert.equal(await attr(main, '#pv-core', 'fill'), 'rgb(197,197,198)');
    assert.equal(await main.$eval('#pv-cur', (g) => g.style.getPropertyValue('--cur-contorno')), '#f2f3f7');

    const cases = [[0, 'clique: sem efeito', 0], [5, 'clique: Faísca', 12], [6, 'clique: Tinta', 0], [4, 'clique: Sonar', 0]];
    for (const [style, legend, lines] of cases) {
      await main.click(`#click-style [data-click="${style}"]`);
      assert.equal(await main.textContent('#ensaio-legenda'), legend);
      assert.equal(await main.locator('#click-preview-svg line').count(), lines, legend);
      assert.equal(await transformOf(main), `translate(${18 - 0.66 * 12} ${14 - 0.66 * 6}) scale(0.66)`, `${legend}: restarts`);
    }
    // No effect: the cursor still glides and the target still lights up.
    await main.click('#click-style [data-click="0"]');
    await s.clock.runFor(1800);
    assert.equal(await attr(main, '#pv-alvo rect', 'fill'), '#262a3a');
    assert.ok((await opacities(main)).every((o) => o === 0));

    await main.click('#shape-grid [data-shape="1"]');
    await main.click('#outline-mode [data-outline="0"]');
    assert.match(await attr(main, '#pv-cur', 'class'), /\bcur-s1\b.*\bno-outline\b|\bno-outline\b.*\bcur-s1\b/);
    assert.equal(await main.locator('#pv-cur polygon').count(), 2);
    assert.equal(await attr(main, '#pv-cur', 'filter'), 'url(#pv-sombra)');
    await main.click('#shadow-toggle');
    assert.equal(await attr(main, '#pv-cur', 'filter'), null);
  });
});

test('in "Padrão" mode the controls rest and the rehearsal stops; the auto-delete row stays usable', async () => {
  await withMain({ storage: { 'ondararec.cursor': '0' } }, async (s, main) => {
    await openCursorSheet(main);
    assert.match(await attr(main, '#custom-section', 'class'), /\bdisabled\b/);
    assert.equal(await main.isVisible('#cursor-mode-note'), true);
    assert.equal(await main.locator('#pv-cur').count(), 0, 'no scene was built');
    assert.equal(await main.$eval('#shape-grid', (g) => getComputedStyle(g.closest('.cs-grupo')).pointerEvents), 'none');
    await main.click('#autodel-toggle');
    assert.equal((await s.storage())['ondararec.autoDelRaw'], '1');

    await s.call('setup', 'setCursorMode', true);
    await s.waitFor(async () => !/\bdisabled\b/.test(await attr(main, '#custom-section', 'class')));
    assert.equal(await main.isVisible('#cursor-mode-note'), false);
    assert.equal(await main.locator('#pv-cur').count(), 1, 'the rehearsal starts again with the sheet open');
  });
});
