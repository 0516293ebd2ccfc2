// The region picker: page pixels to monitor pixels, even sizes, clipping, the minimum,
// and Escape.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { keysHandled, useHarness, watchKeys } from './harness.mjs';

const h = useHarness({ before, after });

async function withPicker(size, fn) {
  const s = await h.harness.session();
  try {
    const page = await s.open('region-picker', { size });
    await s.waitForListener('region-pick-arm', 'region-picker');
    await fn(s, page);
  } finally {
    await s.close();
  }
}

async function drag(page, from, to) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move(to[0], to[1], { steps: 3 });
}

test('a drag is scaled to the monitor, shown unrounded, and sent even and clipped', async () => {
  const cases = [
    { name: '125 % scaling', page: { width: 1536, height: 864 }, from: [100, 100], to: [341, 283], badge: '301 × 229', sent: { x: 125, y: 125, w: 300, h: 228 } },
    { name: '100 % scaling', page: { width: 1920, height: 1080 }, from: [10, 20], to: [311, 221], badge: '301 × 201', sent: { x: 10, y: 20, w: 300, h: 200 } },
    { name: 'drawn from the bottom right', page: { width: 1920, height: 1080 }, from: [311, 221], to: [10, 20], badge: '301 × 201', sent: { x: 10, y: 20, w: 300, h: 200 } },
    { name: 'beyond the right and bottom edges', page: { width: 960, height: 540 }, from: [800, 400], to: [1100, 700], badge: '600 × 600', sent: { x: 1600, y: 800, w: 320, h: 280 } },
    { name: 'beyond the left and top edges', page: { width: 960, height: 540 }, from: [200, 200], to: [-50, -25], badge: '500 × 450', sent: { x: 0, y: 0, w: 400, h: 400 } },
  ];
  for (const c of cases) {
    await withPicker(c.page, async (s, page) => {
      await s.native('region-pick-arm', { w: 1920, h: 1080 });
      await drag(page, c.from, c.to);
      assert.equal(await page.textContent('#badge'), c.badge, c.name);
      assert.equal(await page.isVisible('#sel'), true, c.name);
      await page.mouse.up();
      const sent = await s.waitFor(() => s.emits('region-picked')[0]);
      assert.deepEqual(sent.payload, c.sent, c.name);
      assert.equal(await page.isVisible('#sel'), false, c.name);
      assert.equal(await page.isVisible('#badge'), false, c.name);
    });
  }
});

test('too small or a plain click sends nothing and leaves the picker armed; before any arming 1920 × 1080', async () => {
  await withPicker({ width: 960, height: 540 }, async (s, page) => {
    await page.mouse.click(300, 300);
    await drag(page, [10, 10], [59, 200]); // 98 wide once scaled
    await page.mouse.up();
    await s.settle();
    assert.equal(s.emits('region-picked').length, 0);
    assert.equal(await page.isVisible('#sel'), false);
    // Not armed yet: the monitor is taken as 1920 x 1080.
    await drag(page, [10, 10], [110, 60]);
    await page.mouse.up();
    const sent = await s.waitFor(() => s.emits('region-picked')[0]);
    assert.deepEqual(sent.payload, { x: 20, y: 20, w: 200, h: 100 });
  });
});

test('Escape, also during a drag, hides the selection and cancels; an arming clears a drag', async () => {
  await withPicker({ width: 800, height: 600 }, async (s, page) => {
    await s.native('region-pick-arm', { w: 800, h: 600 });
    await watchKeys(page);
    await drag(page, [10, 10], [300, 300]);
    await page.keyboard.press('Escape');
    await s.waitFor(() => s.emits('region-cancel').length === 1);
    assert.equal(await page.isVisible('#sel'), false);
    // Handled: the window is hidden on it.
    assert.deepEqual(await keysHandled(page), [['Escape', true]]);
    // The release that follows is no answer.
    await page.mouse.up();
    await drag(page, [10, 10], [300, 300]);
    await s.native('region-pick-arm', { w: 800, h: 600 });
    assert.equal(await page.isVisible('#sel'), false);
    await page.mouse.up();
    await s.settle();
    assert.equal(s.emits('region-picked').length, 0);
    assert.equal(await page.textContent('#hint'), 'Arraste para escolher a região · Esc cancela');
  });
});
