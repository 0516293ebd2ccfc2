// The recording border: the zoom box, the spotlight ring that follows the cursor, the
// flash, and a clean frame for every recording.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.mjs';

const h = useHarness({ before, after });

// The web views' own names for their platforms: only Windows keeps the border out of the capture.
const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';

async function withBorder(fn, options = {}) {
  const s = await h.harness.session({ userAgent: WINDOWS, ...options });
  try {
    const page = await s.open('rec-border', { size: { width: 1000, height: 600 } });
    await s.waitForListener('rec-start', 'rec-border');
    await s.waitForListener('holo-state', 'rec-border');
    // Time moves only when the test says so.
    await s.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await fn(s, page);
  } finally {
    await s.close();
  }
}

const classes = (page, sel) => page.$eval(sel, (el) => [...el.classList].sort().join(' '));
// Left, top, width and height in percent of the window.
const boxPlace = (page) => page.$eval('#zbox', (el) => [el.style.left, el.style.top, el.style.width, el.style.height].map(parseFloat));
const ringAt = (page) => page.$eval('#hcirc', (el) => [el.style.left, el.style.top].map(parseFloat));

test('an open zoom shows the enlarged part kept inside the edges, and every change flashes for 160 ms', async () => {
  await withBorder(async (s, page) => {
    const cases = [
      { at: { open: true, fx: 0.1, fy: 0.9 }, place: [0, 50, 50, 50] },
      { at: { open: true, fx: 0.5, fy: 0.5 }, place: [25, 25, 50, 50] },
      { at: { open: true, fx: 0.7 }, place: [45, 25, 50, 50] },
      { at: { open: true, fx: 0.333, fy: 2 }, place: [8.3, 50, 50, 50] },
    ];
    for (const c of cases) {
      await s.native('zoom-state', c.at);
      assert.deepEqual(await boxPlace(page), c.place, JSON.stringify(c.at));
      assert.equal(await classes(page, '#zbox'), 'on zoom-box');
    }
    assert.equal(await classes(page, '#frame'), 'frame zoom-flash zoom-on');
    await s.clock.runFor(170);
    assert.equal(await classes(page, '#frame'), 'frame zoom-on');
    // Closing hides the box where it was and flashes too.
    await s.native('zoom-state', { open: false, fx: 0.5, fy: 0.5 });
    assert.equal(await classes(page, '#zbox'), 'zoom-box');
    assert.deepEqual(await boxPlace(page), cases.at(-1).place);
    assert.equal(await classes(page, '#frame'), 'frame zoom-flash');
  });
});

test('an open spotlight polls the cursor every 80 ms with one timer, and the ring follows it', async () => {
  let answer = [0.25, 0.75];
  await withBorder(async (s, page) => {
    await s.native('holo-state', { open: true });
    await s.native('holo-state', { open: true });
    await s.waitForInvoke('holo_cursor', { count: 2 });
    const before = s.invokes('holo_cursor').length;
    await s.clock.runFor(800);
    await s.settle();
    assert.equal(s.invokes('holo_cursor').length - before, 10);
    assert.deepEqual(await ringAt(page), [25, 75]);
    assert.equal(await classes(page, '#hcirc'), 'holo-circ on');
    // Null (paused, not mapped) and failures leave the ring where it is.
    answer = null;
    await s.clock.runFor(160);
    s.respond('holo_cursor', () => { throw 'falhou'; });
    await s.clock.runFor(160);
    await s.settle();
    assert.deepEqual(await ringAt(page), [25, 75]);
    // With a zoom open too the frame is cyan (zoom wins) and the ring stays on.
    await s.native('zoom-state', { open: true, fx: 0.5, fy: 0.5 });
    assert.equal(await classes(page, '#frame'), 'frame holo-on zoom-flash zoom-on');
    assert.equal(await page.$eval('.frame', (el) => getComputedStyle(el).borderTopColor), 'rgba(110, 215, 255, 0.95)');
    await s.native('zoom-state', { open: false });
    await s.clock.runFor(200);
    assert.equal(await page.$eval('.frame', (el) => getComputedStyle(el).borderTopColor), 'rgba(255, 209, 102, 0.95)');
  }, { responders: { holo_cursor: () => answer } });
});

test('the stop and the next start leave the plain red frame and ask for the cursor no more', async () => {
  for (const end of ['rec-stop', 'rec-start']) {
    await withBorder(async (s, page) => {
      await s.native('zoom-state', { open: true, fx: 0.2, fy: 0.2 });
      await s.native('holo-state', { open: true });
      await s.waitForInvoke('holo_cursor');
      await s.native(end);
      await s.settle();
      const asked = s.invokes('holo_cursor').length;
      await s.clock.runFor(1000);
      await s.settle();
      assert.equal(s.invokes('holo_cursor').length, asked, `${end} stops the polling`);
      assert.equal(await classes(page, '#frame'), 'frame', end);
      assert.equal(await classes(page, '#zbox'), 'zoom-box', end);
      assert.equal(await classes(page, '#hcirc'), 'holo-circ', end);
      assert.equal(await page.$eval('.frame', (el) => getComputedStyle(el).borderTopColor), 'rgba(255, 59, 48, 0.9)');
    });
  }
});

test('the ring is a third of the smaller side across, and the page takes no clicks', async () => {
  await withBorder(async (s, page) => {
    await s.native('holo-state', { open: true });
    const [w, pe] = await page.$eval('#hcirc', (el) => [el.getBoundingClientRect().width, getComputedStyle(document.body).pointerEvents]);
    assert.ok(Math.abs(w - 600 * 0.334) < 1, String(w));
    assert.equal(pe, 'none');
    assert.deepEqual(s.errors, []);
  });
});

test('where the border is recorded with the picture, a zoom or a spotlight shows only in the frame\'s colour', async () => {
  await withBorder(async (s, page) => {
    await s.native('zoom-state', { open: true, fx: 0.5, fy: 0.5 });
    await s.native('holo-state', { open: true });
    await s.clock.runFor(400);
    await s.settle();
    assert.equal(await classes(page, '#zbox'), 'zoom-box');
    assert.equal(await classes(page, '#hcirc'), 'holo-circ');
    assert.equal(await page.$eval('#zbox', (el) => getComputedStyle(el).display), 'none');
    assert.equal(await page.$eval('#hcirc', (el) => getComputedStyle(el).display), 'none');
    assert.equal(s.invokes('holo_cursor').length, 0, 'no ring to move');
    assert.equal(await classes(page, '#frame'), 'frame holo-on zoom-on');
    await s.native('zoom-state', { open: false });
    assert.equal(await page.$eval('.frame', (el) => getComputedStyle(el).borderTopColor), 'rgba(255, 209, 102, 0.95)');
  }, { userAgent: LINUX });
});
