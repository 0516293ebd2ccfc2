// The global shortcuts: what a press does, and replacing a combination in the sheet.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, useMainPage } from './harness.mjs';

const h = useHarness({ before, after });

const withMain = useMainPage(h, { responders: { start_recording: null } });

test('presses: record opens the chooser; zoom and spotlight mark only while recording', async () => {
  const marks = { mark_zoom: { ok: true, open: true, fx: 0.2, fy: 0.4 }, mark_holo: { ok: true, open: true } };
  await withMain({ responders: marks, storage: { 'ondararec.hkZoom': '' } }, async (s, main) => {
    assert.equal(await main.textContent('#hk-zoom'), 'Ctrl+Alt+Z');
    await s.shortcut('Ctrl+Alt+Z');
    await s.shortcut('Ctrl+Alt+H');
    await s.shortcut('Ctrl+Alt+R', 'Released');
    await s.settle();
    assert.equal(s.invokes('mark_zoom').length + s.invokes('mark_holo').length, 0);
    assert.equal(s.emits('chooser-arm').length, 0);
    await s.shortcut('Ctrl+Alt+R');
    await s.waitFor(() => s.emits('chooser-arm').length === 1);
    await s.native('chooser-pick', 'full');
    await s.waitFor(() => s.emits('rec-start').length === 1);
    await s.shortcut('Ctrl+Alt+Z');
    await s.waitFor(() => s.emits('zoom-state').length === 1);
    assert.deepEqual(s.emits('zoom-state')[0].payload, { open: true, fx: 0.2, fy: 0.4 });
    await s.shortcut('Ctrl+Alt+H');
    await s.waitFor(() => s.emits('holo-state').length === 1);
    assert.equal(await main.textContent('#status'), 'Holofote começou…');
    s.respond('mark_holo', { ok: false, open: false });
    await s.shortcut('Ctrl+Alt+H');
    await s.settle();
    assert.equal(s.emits('holo-state').length, 1);
    const st = await s.getState();
    assert.deepEqual([st.zoomMarks, st.holoMarks], [1, 1]);
  });
});

test('the sheet: capture, refusals, a taken combination, one the system refuses, Esc', async () => {
  await withMain({}, async (s, main) => {
    await main.click('[data-sheet="atalhos"]');
    await main.click('#hk-zoom');
    assert.equal(await main.textContent('#hk-zoom'), 'Pressione…');
    assert.equal(await main.$eval('#hk-zoom', (b) => b.classList.contains('capturing')), true);
    await main.keyboard.press('Control');
    await main.keyboard.press('Shift+A');
    assert.equal(await main.textContent('#status'), 'Use Ctrl/Alt + uma tecla (letra, número ou F1–F12).');
    await main.keyboard.press('Control+Space');
    assert.equal(await main.textContent('#hk-zoom'), 'Pressione…');
    await main.keyboard.press('Control+Alt+R');
    await s.settle();
    assert.equal(await main.textContent('#status'), 'Ctrl+Alt+R já está em uso pelo atalho de gravar.');
    assert.equal(await main.textContent('#hk-zoom'), 'Ctrl+Alt+Z');
    await main.click('#hk-zoom');
    await main.keyboard.press('Control+Shift+F5');
    await s.waitFor(async () => (await main.textContent('#status')) === 'Atalho de zoom: Ctrl+Shift+F5');
    assert.equal((await s.storage())['ondararec.hkZoom'], 'Ctrl+Shift+F5');
    assert.equal(await main.textContent('#hk-zoom'), 'Ctrl+Shift+F5');
    s.respond('plugin:global-shortcut|register', ({ shortcuts }) => {
      if (shortcuts.includes('Alt+J')) throw 'em uso';
      return null;
    });
    await main.click('#hk-zoom');
    await main.keyboard.press('Alt+J');
    await s.waitFor(async () => (await main.textContent('#status')).includes('indisponível'));
    assert.equal(await main.textContent('#status'), 'Alt+J indisponível (em uso por outro app). Mantido Ctrl+Shift+F5.');
    assert.equal((await s.storage())['ondararec.hkZoom'], 'Ctrl+Shift+F5');
    await main.click('#hk-rec');
    await main.click('#hk-holo');
    assert.equal(await main.textContent('#hk-rec'), 'Ctrl+Alt+R');
    await main.keyboard.press('Escape');
    assert.equal(await main.textContent('#hk-holo'), 'Ctrl+Alt+H');
    assert.equal(await main.$eval('#view-atalhos', (el) => el.classList.contains('open')), true);
  });
});

test('while the sheet waits for keys the three shortcuts are let go, so its own refusal answers', async () => {
  await withMain({}, async (s, main) => {
    const owned = () => ['Ctrl+Alt+R', 'Ctrl+Alt+Z', 'Ctrl+Alt+H'].filter((k) => s.shortcutOwner.has(k));
    assert.deepEqual(owned(), ['Ctrl+Alt+R', 'Ctrl+Alt+Z', 'Ctrl+Alt+H']);
    await main.click('[data-sheet="atalhos"]');
    await main.click('#hk-holo');
    await s.waitFor(() => owned().length === 0);
    // A second button while waiting keeps them let go.
    await main.click('#hk-zoom');
    await s.settle();
    assert.deepEqual(owned(), []);
    await main.keyboard.press('Control+Alt+R');
    await s.waitFor(() => owned().length === 3);
    assert.equal(await main.textContent('#status'), 'Ctrl+Alt+R já está em uso pelo atalho de gravar.');
    assert.equal(s.emits('chooser-arm').length, 0);
    // A change: the new combination and the other two are back; so after Esc.
    await main.click('#hk-zoom');
    await s.waitFor(() => owned().length === 0);
    await main.keyboard.press('Control+Alt+J');
    await s.waitFor(() => owned().length === 2 && s.shortcutOwner.has('Ctrl+Alt+J'));
    await main.click('#hk-rec');
    await s.waitFor(() => !s.shortcutOwner.has('Ctrl+Alt+R'));
    await main.keyboard.press('Escape');
    await s.waitFor(() => s.shortcutOwner.has('Ctrl+Alt+R'));
    await s.shortcut('Ctrl+Alt+R');
    await s.waitFor(() => s.emits('chooser-arm').length === 1);
  });
});

test('the sheet opened while the start-up still registers the shortcuts keeps them let go until it is done', async () => {
  const s = await h.harness.session({});
  try {
    const held = s.hold('plugin:global-shortcut|register');
    const main = await s.open('main');
    await held.called;
    // (The page is not shown yet: a hung start-up shows it after a while.)
    await main.$eval('[data-sheet="atalhos"]', (b) => /** @type {HTMLElement} */ (b).click());
    await main.$eval('#hk-zoom', (b) => /** @type {HTMLElement} */ (b).click());
    held.release();
    held.resolve(null);
    await s.settle();
    await s.settle();
    const owned = () => ['Ctrl+Alt+R', 'Ctrl+Alt+Z', 'Ctrl+Alt+H'].filter((k) => s.shortcutOwner.has(k));
    await s.waitFor(async () => (await s.getState()).hkHolo === 'Ctrl+Alt+H' && s.invokes('default_dir').length === 1);
    assert.deepEqual(owned(), []);
    assert.equal(await main.textContent('#hk-zoom'), 'Pressione…');
    await main.keyboard.press('Escape');
    await s.waitFor(() => owned().length === 3);
  } finally {
    await s.close();
  }
});
