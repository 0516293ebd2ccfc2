// The recording timer: its clock, pause and stop requests, the context tag, the colour
// states, the window that follows the pill, and the remembered place.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.mjs';

const h = useHarness({ before, after });

async function withTimer(fn, options = {}) {
  const s = await h.harness.session(options);
  try {
    const page = await s.open('rec-timer', { size: { width: 320, height: 52 } });
    await s.waitForListener('captura-voltou', 'rec-timer');
    await s.waitForListener('ondara://moved', 'rec-timer');
    await s.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await fn(s, page);
  } finally {
    await s.close();
  }
}

const pillClasses = (page) => page.$eval('#pill', (el) => [...el.classList].filter((c) => c !== 'surgiu').sort().join(' '));

test('the clock counts minutes past 59 and leaves paused time out', async () => {
  await withTimer(async (s, page) => {
    await s.native('rec-start');
    await s.clock.runFor(59000);
    assert.equal(await page.textContent('#t'), '00:59');
    await s.clock.runFor(1000);
    assert.equal(await page.textContent('#t'), '01:00');
    // Pause at 01:10 for a minute: it goes on from 01:10.
    await s.clock.runFor(10000);
    await page.click('#pause');
    assert.equal(await page.getAttribute('#pause', 'title'), 'Retomar');
    assert.equal(await pillClasses(page), 'paused');
    await s.clock.runFor(60000);
    assert.equal(await page.textContent('#t'), '01:10');
    await page.click('#pause');
    assert.equal(await page.getAttribute('#pause', 'title'), 'Pausar');
    await s.clock.runFor(1000);
    assert.equal(await page.textContent('#t'), '01:11');
    await s.clock.runFor((100 * 60 - 71) * 1000);
    assert.equal(await page.textContent('#t'), '100:00');
    await page.click('#stop');
    await s.settle();
    assert.deepEqual(s.log.filter((e) => e.kind === 'emit').map((e) => [e.event, e.payload]),
      [['rec-pause', null], ['rec-resume', null], ['rec-stop-request', null]]);
    // The stop request only stops the clock; the stop itself arrives as "rec-stop".
    await s.clock.runFor(5000);
    assert.equal(await page.textContent('#t'), '100:00');
  });
});

test('the tag: the window title for 4 s, a minimised window, a lost capture', async () => {
  await withTimer(async (s, page) => {
    const tag = async () => [await page.textContent('#tag'), await page.getAttribute('#tag', 'title'), await pillClasses(page)];
    await s.native('rec-start');
    await s.native('rec-alvo', 'Relatório <b>final</b>.docx');
    assert.deepEqual(await tag(), ['Relatório <b>final</b>.docx', 'Relatório <b>final</b>.docx', '']);
    assert.equal(await page.$$eval('#tag *', (n) => n.length), 0);
    await s.native('captura-caiu', 'a captura parou');
    assert.deepEqual(await tag(), ['reconectando…', 'reconectando…', 'caiu']);
    await s.native('janela-minimizada', true);
    assert.deepEqual(await tag(), ['reconectando…', 'reconectando…', 'caiu']);
    await s.native('captura-voltou', null);
    assert.deepEqual(await tag(), ['janela minimizada', 'janela minimizada', 'minimizada']);
    await s.native('janela-minimizada', false);
    // Still within its 4 s, the title comes back; a second title restarts the 4 s.
    assert.equal((await tag())[0], 'Relatório <b>final</b>.docx');
    await s.clock.runFor(3000);
    await s.native('rec-alvo', 'Outra');
    await s.clock.runFor(3500);
    assert.equal((await tag())[0], 'Outra');
    await s.clock.runFor(700);
    assert.deepEqual(await tag(), ['', '', '']);
    assert.equal(await page.isVisible('#tag'), false);
  });
});

test('zoom and spotlight looks, their precedence, and a clean start after a stop', async () => {
  await withTimer(async (s, page) => {
    const dot = () => page.$eval('.dot', (el) => getComputedStyle(el).backgroundColor);
    await s.native('rec-start');
    await s.native('zoom-state', { open: true, fx: 0.5, fy: 0.5 });
    await s.native('holo-state', { open: true });
    assert.equal(await dot(), 'rgb(110, 215, 255)'); // zoom wins over the spotlight
    await s.native('zoom-state', { open: false, fx: 0.5, fy: 0.5 });
    assert.equal(await dot(), 'rgb(255, 209, 102)');
    await s.native('captura-caiu', 'x');
    await s.native('zoom-state', { open: true });
    assert.equal(await page.$eval('#pill', (el) => getComputedStyle(el).borderTopColor), 'rgba(255, 209, 102, 0.7)');
    await s.native('captura-voltou');
    await page.click('#pause');
    await s.native('rec-stop');
    // Paused look stays until the next start; zoom and spotlight go at once.
    assert.equal(await pillClasses(page), 'paused');
    await s.native('holo-state', { open: true });
    await s.native('rec-start');
    assert.equal(await pillClasses(page), '');
    assert.equal(await page.getAttribute('#pause', 'title'), 'Pausar');
    assert.equal(await page.textContent('#t'), '00:00');
    assert.equal(await page.$eval('#pill', (el) => el.classList.contains('surgiu')), true);
    await s.clock.runFor(2600);
    assert.equal(await page.$eval('#pill', (el) => el.classList.contains('surgiu')), false);
  });
});

test('the window follows the pill width from its left edge, not for less than 2 pixels; the buttons stay put', async () => {
  await withTimer(async (s, page) => {
    await s.native('rec-start');
    await s.settle();
    const win = s.windows.get('rec-timer');
    Object.assign(win, { x: 500, y: 40, width: 168, height: 54, scale: 1.25 });
    const before = { size: s.windowOps('rec-timer', 'set_size').length, pos: s.windowOps('rec-timer', 'set_position').length };
    const sizes = () => s.windowOps('rec-timer', 'set_size').slice(before.size);
    // Where the buttons are on the screen, in physical pixels.
    const buttons = async () => {
      const xs = await page.$$eval('#pause, #stop', (els) => els.map((el) => el.getBoundingClientRect().left));
      return xs.map((x) => Math.round(win.x + x * win.scale));
    };
    const at = await buttons();
    await s.native('rec-alvo', 'Uma janela com um título bem comprido que não cabe');
    await s.waitFor(() => sizes().length === 1);
    const wanted = await page.$eval('#pill', (el) => Math.ceil(el.getBoundingClientRect().width) + 12);
    assert.ok(wanted > 168 / 1.25 + 100, String(wanted));
    assert.deepEqual(sizes()[0].args.value, { type: 'Logical', width: wanted, height: 54 / 1.25 });
    assert.deepEqual(await buttons(), at);
    // The title goes after 4 s: the window narrows again, the buttons stay.
    await s.clock.runFor(4200);
    await s.waitFor(() => sizes().length === 2);
    assert.deepEqual(await buttons(), at);
    assert.equal(s.windowOps('rec-timer', 'set_position').length, before.pos);
    // A width already within a pixel is left alone.
    await s.native('janela-minimizada', true);
    await s.waitFor(() => sizes().length === 3);
    const physical = Math.round((await page.$eval('#pill', (el) => Math.ceil(el.getBoundingClientRect().width) + 12)) * 1.25);
    Object.assign(win, { width: physical + 1 });
    await s.native('rec-alvo', null);
    await s.settle();
    await s.settle();
    assert.equal(sizes().length, 3);
  });
});

test('a tag that comes and goes at once leaves the window as wide as the pill', async () => {
  await withTimer(async (s, page) => {
    await s.native('rec-start');
    await s.settle();
    const win = s.windows.get('rec-timer');
    win.visible = true;
    // The tag's refit is still reading the window when the tag goes again.
    const held = s.hold('plugin:window|outer_size');
    await s.native('janela-minimizada', true);
    await held.called;
    await s.native('janela-minimizada', false);
    await s.settle();
    held.release();
    held.resolve({ width: win.width, height: win.height });
    held.resolve({ width: win.width, height: win.height });
    await s.waitFor(() => s.windowOps('rec-timer', 'set_size').length > 0);
    await s.settle();
    const pill = await page.$eval('#pill', (el) => Math.ceil(el.getBoundingClientRect().width));
    assert.equal(await page.textContent('#tag'), '');
    assert.ok(Math.abs(win.width - (pill + 12)) < 2, `window ${win.width}, pill ${pill}`);
  });
});

test('only a place the user dragged the timer to is remembered, and it is applied at load', async () => {
  await withTimer(async (s, page) => {
    // Placed by the program: not remembered.
    await s.native('ondara://moved', { x: 810, y: 16 }, { target: 'rec-timer' });
    await s.settle();
    assert.equal((await s.storage('rec-timer'))['ondararec.timerpos'], undefined);
    // A press on a button never drags; on the pill it does.
    await page.click('#pause');
    assert.equal(s.windowOps('rec-timer', 'start_dragging').length, 0);
    await page.mouse.click(30, 26);
    await s.waitFor(() => s.windowOps('rec-timer', 'start_dragging').length === 1);
    await s.native('ondara://moved', { x: 1500, y: 900 }, { target: 'rec-timer' });
    await s.settle();
    assert.equal((await s.storage('rec-timer'))['ondararec.timerpos'], '{"x":1500,"y":900}');
    // The next recording's placement is the program's again.
    await s.native('rec-start');
    await s.native('ondara://moved', { x: 810, y: 16 }, { target: 'rec-timer' });
    await s.settle();
    assert.equal((await s.storage('rec-timer'))['ondararec.timerpos'], '{"x":1500,"y":900}');
  });
  for (const [stored, moved] of [['{"x":1500,"y":900}', { type: 'Physical', x: 1500, y: 900 }], ['{"x":', null], ['[1,2]', null]]) {
    const s = await h.harness.session({ storage: { 'ondararec.timerpos': stored } });
    try {
      await s.open('rec-timer');
      await s.waitForListener('ondara://moved', 'rec-timer');
      await s.settle();
      const ops = s.windowOps('rec-timer', 'set_position');
      assert.deepEqual(ops.length ? ops[0].args.value : null, moved, stored);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  }
});
