// The chooser: one answer per arming, the keys of both views, the window grid (order,
// filter, selection, chips, thumbnails) and window texts that stay text.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { MONITOR_1, TINY_JPEG, keysHandled, useHarness, watchKeys } from './harness.mjs';

const h = useHarness({ before, after });

const win = (hwnd, titulo, exe, more = {}) => ({
  hwnd, titulo, exe, classe: `C${hwnd}`, x: 100, y: 100, w: 800, h: 600, minimizada: false, telaCheia: false,
  icone: null, ...more,
});

// The picture of a window much taller than wide; it must stay inside its card's frame.
const TALL_PICTURE = `data:image/svg+xml;base64,${Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="90" height="400"><rect width="90" height="400" fill="#468"/></svg>').toString('base64')}`;

const WINDOWS = [
  win(11, 'Café com leite — Bloco de notas', 'notepad.exe'),
  win(12, 'Planilha', 'excel.exe', { minimizada: true }),
  win(13, 'Jogo', 'game.exe', { telaCheia: true, x: 2000, w: 1000 }),
  win(14, '', '', { icone: 'data:image/png;base64,iVBORw0KGgo=' }),
  win(15, 'Navegador', 'browser.exe'),
];

async function withChooser(fn, options = {}) {
  const s = await h.harness.session({ responders: { list_windows: WINDOWS, ...options.responders }, storage: options.storage });
  try {
    const page = await s.open('chooser', { size: { width: 1280, height: 720 } });
    await s.waitForListener('chooser-arm', 'chooser');
    await s.waitForListener('ondara://focus-changed', 'chooser');
    await s.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await arm(s);
    await fn(s, page);
  } finally {
    await s.close();
  }
}

// As the main page does: arm, then show and focus the window.
async function arm(s) {
  await s.native('chooser-arm', {});
  s.windows.get('chooser').visible = true;
}

const answers = (s) => s.log.filter((e) => e.kind === 'emit' && e.event.startsWith('chooser-')).map((e) => [e.event, e.payload]);

// The answer comes after the window has hidden itself.
function assertHiddenFirst(s) {
  const hide = s.windowOps('chooser', 'hide')[0];
  const sent = s.log.find((e) => e.kind === 'emit' && e.event.startsWith('chooser-'));
  assert.ok(hide && sent && hide.seq < sent.seq);
}

test('the cards: Enter is full screen whatever has the focus, R a region, Esc a cancel; one answer per arming', async () => {
  for (const [key, focus, answer] of [['Enter', '#region', 'full'], ['Enter', '#janela', 'full'], ['r', '#full', 'region'], ['R', '#full', 'region'], ['Escape', '#full', 'cancel']]) {
    await withChooser(async (s, page) => {
      await page.focus(focus);
      await page.keyboard.press(key);
      await s.waitFor(() => answers(s).length === 1);
      assert.deepEqual(answers(s), [['chooser-pick', answer]], `${key} on ${focus}`);
      assertHiddenFirst(s);
      // Nothing more until the next arming: a click, a key, the focus lost by hiding.
      await page.click('#full');
      await s.native('ondara://focus-changed', false, { target: 'chooser' });
      await s.settle();
      assert.equal(answers(s).length, 1);
      await arm(s);
      await page.click('#region');
      await s.waitFor(() => answers(s).length === 2);
      assert.deepEqual(answers(s)[1], ['chooser-pick', 'region']);
    });
  }
});

test('a press on the veil cancels; the focus lost after it was gained cancels, lost before does not', async () => {
  await withChooser(async (s, page) => {
    await page.mouse.click(5, 5);
    await s.waitFor(() => answers(s).length === 1);
    assert.deepEqual(answers(s), [['chooser-pick', 'cancel']]);
    await arm(s);
    await page.click('.titulo'); // inside the cards group: nothing
    await s.native('ondara://focus-changed', false, { target: 'chooser' });
    await s.settle();
    assert.equal(answers(s).length, 1);
    await s.native('ondara://focus-changed', true, { target: 'chooser' });
    await s.native('ondara://focus-changed', false, { target: 'chooser' });
    await s.waitFor(() => answers(s).length === 2);
    assert.deepEqual(answers(s)[1], ['chooser-pick', 'cancel']);
  });
});

test('J opens the grid: windows, chips, meta lines, letter badges, and the window picked last first', async () => {
  await withChooser(async (s, page) => {
    await page.keyboard.press('j');
    await s.waitFor(async () => (await page.$$('.jan')).length === 5);
    assert.equal(await page.inputValue('#busca'), '');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'busca');
    const cards = () => page.$$eval('.jan', (cs) => cs.map((c) => ({
      title: c.title,
      name: c.querySelector('.nome').textContent,
      meta: c.querySelector('.meta').textContent,
      chips: [...c.querySelectorAll('.chip')].map((x) => x.textContent),
      badge: c.querySelector('.letras.icone')?.textContent ?? null,
    })));
    assert.deepEqual(await cards(), [
      { title: 'Café com leite — Bloco de notas', name: 'Café com leite — Bloco de notas', meta: 'notepad.exe · 800×600', chips: [], badge: 'NO' },
      { title: 'Planilha', name: 'Planilha', meta: 'excel.exe · minimizada', chips: ['minimizada'], badge: 'EX' },
      { title: 'Jogo', name: 'Jogo', meta: 'game.exe · 1000×600', chips: ['tela cheia'], badge: 'GA' },
      { title: '', name: '', meta: '— · 800×600', chips: [], badge: null },
      { title: 'Navegador', name: 'Navegador', meta: 'browser.exe · 800×600', chips: [], badge: 'BR' },
    ]);
    // With two monitors known the meta line names the monitor of the window's centre.
    s.respond('list_monitors', [MONITOR_1, { ...MONITOR_1, x: 1920, primary: false }]);
    await page.keyboard.press('Escape');
    await page.keyboard.press('j');
    await s.waitFor(async () => (await page.$$('.jan')).length === 5);
    await s.clock.runFor(1500);
    await s.waitFor(async () => (await cards())[2].meta === 'game.exe · 1000×600 · monitor 2');
    assert.equal((await cards())[0].meta, 'notepad.exe · 800×600 · monitor 1');
    assert.equal((await cards())[1].meta, 'excel.exe · minimizada');
    // Picking the minimised window remembers it: next time it comes first with its chip.
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await s.waitFor(() => answers(s).length === 1);
    assertHiddenFirst(s);
    assert.deepEqual(answers(s)[0], ['chooser-janela',
      { hwnd: 12, exe: 'excel.exe', classe: 'C12', titulo: 'Planilha', x: 100, y: 100, w: 800, h: 600, minimizada: true }]);
    assert.equal((await s.storage('chooser'))['ondararec.ultimaJanela'], '{"exe":"excel.exe","classe":"C12"}');
    await arm(s);
    s.respond('list_windows', WINDOWS.map((w) => (w.hwnd === 12 ? { ...w, exe: 'EXCEL.EXE' } : w)));
    await page.keyboard.press('j');
    await s.waitFor(async () => (await page.$$('.jan')).length === 5);
    assert.deepEqual((await cards())[0].chips, ['última gravada']);
    assert.equal((await cards())[0].name, 'Planilha');
  }, { responders: { list_monitors: [MONITOR_1] } });
});

test('every key that answers or opens the grid is marked handled, so a hidden window cannot lose the next one', async () => {
  await withChooser(async (s, page) => {
    await watchKeys(page);
    for (const key of ['Enter', 'r', 'R', 'Escape']) {
      await page.keyboard.press(key);
      await s.waitFor(() => !s.windows.get('chooser').visible);
      await arm(s);
    }
    await page.keyboard.press('j');
    await s.waitFor(async () => (await page.$$('.jan')).length === 5);
    await page.keyboard.press('Enter');
    await s.waitFor(() => !s.windows.get('chooser').visible);
    assert.deepEqual(await keysHandled(page), [['Enter', true], ['r', true], ['R', true], ['Escape', true], ['j', true], ['Enter', true]]);
  });
});

test('a window of another class never counts as the one picked last', async () => {
  await withChooser(async (s, page) => {
    await page.keyboard.press('j');
    await s.waitFor(async () => (await page.$$('.jan')).length === 5);
    assert.equal(await page.$eval('.jan .nome', (n) => n.textContent), 'Café com leite — Bloco de notas');
    assert.equal(await page.$$eval('.chip', (cs) => cs.some((c) => c.textContent === 'última gravada')), false);
  }, { storage: { 'ondararec.ultimaJanela': '{"exe":"EXCEL.exe","classe":"outra"}' } });
});

test('typing filters without accents or case, over title and executable; Esc empties, then goes back', async () => {
  await withChooser(async (s, page) => {
    const names = () => page.$$eval('.jan .nome', (n) => n.map((x) => x.textContent));
    await page.click('#janela');
    await s.waitFor(async () => (await page.$$('.jan')).length === 5);
    // The grid has the focus: a letter goes to the search field.
    await page.focus('#grade');
    await page.keyboard.type('CAFE');
    assert.equal(await page.inputValue('#busca'), 'CAFE');
    assert.deepEqual(await names(), ['Café com leite — Bloco de notas']);
    await page.fill('#busca', 'browser');
    assert.deepEqual(await names(), ['Navegador']);
    await page.fill('#busca', 'nada disso');
    assert.equal(await page.textContent('#grade'), 'Nenhuma janela com esse nome.');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#busca'), '');
    assert.equal((await names()).length, 5);
    assert.equal(await page.isVisible('#picker'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#picker'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'full');
    assert.equal(answers(s).length, 0);
  });
});

test('arrows move the selection by one and by a row and stop at the ends; it follows its window', async () => {
  await withChooser(async (s, page) => {
    const selected = () => page.$eval('.jan.sel .nome', (n) => n.textContent);
    await page.keyboard.press('j');
    await s.waitFor(async () => (await page.$$('.jan')).length === 5);
    await page.keyboard.press('ArrowUp');
    assert.equal(await selected(), WINDOWS[0].titulo);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown'); // fewer than four after it: the last card
    assert.equal(await selected(), 'Navegador');
    await page.keyboard.press('ArrowRight');
    assert.equal(await selected(), 'Navegador');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await selected(), 'Jogo');
    // The list changes order: the selection stays on its window; when that window goes,
    // the index stays, clamped to the last card.
    s.respond('list_windows', [WINDOWS[2], WINDOWS[0], WINDOWS[1]]);
    await s.clock.runFor(1500);
    await s.waitFor(async () => (await page.$$('.jan')).length === 3);
    assert.equal(await selected(), 'Jogo');
    assert.equal(await page.$eval('.jan.sel', (c) => [...c.parentNode.children].indexOf(c)), 0);
    s.respond('list_windows', [WINDOWS[0]]);
    await s.clock.runFor(1500);
    await s.waitFor(async () => (await page.$$('.jan')).length === 1);
    assert.equal(await selected(), WINDOWS[0].titulo);
    // Hovering selects; a failed listing keeps the grid.
    s.respond('list_windows', () => { throw 'falhou'; });
    await s.clock.runFor(1500);
    await s.settle();
    assert.equal((await page.$$('.jan')).length, 1);
  });
});

test('thumbnails come one at a time for windows that are not minimised; a failure keeps the icon', async () => {
  await withChooser(async (s, page) => {
    await page.keyboard.press('j');
    await s.waitFor(async () => (await page.$$('.jan')).length === 5);
    for (let i = 0; i < 8; i++) await s.clock.runFor(200);
    await s.settle();
    const asked = s.invokes('window_thumb').map((e) => e.args);
    assert.ok(asked.length >= 4, JSON.stringify(asked));
    assert.deepEqual(asked.slice(0, 4), [11, 13, 14, 15].map((hwnd) => ({ hwnd, larg: 360 })));
    const pictures = await page.$$eval('.quadro > :first-child', (n) => n.map((x) => [x.className, x.dataset.hwnd]));
    assert.deepEqual(pictures, [['foto', '11'], ['grande letras', '12'], ['grande letras', '13'], ['foto', '14'], ['foto', '15']]);
  }, { responders: { window_thumb: ({ hwnd }) => {
    if (hwnd === 13) throw 'Janela não encontrada.';
    return hwnd === 15 ? TALL_PICTURE : TINY_JPEG;
  } } });
});

test('the arming fetches the list and the first thumbnails, so J opens on them at once, the first time too', async () => {
  await withChooser(async (s, page) => {
    await s.waitFor(() => s.invokes('window_thumb').length === 4);
    assert.equal(s.invokes('list_windows').length, 1);
    // The next listing is slow: the grid does not wait for it.
    const slow = s.hold('list_windows');
    await page.keyboard.press('j');
    await slow.called;
    assert.equal((await page.$$('.jan')).length, 5);
    const pictures = await page.$$eval('.quadro > :first-child', (n) => n.map((x) => [x.className, x.dataset.hwnd]));
    assert.deepEqual(pictures, [['foto', '11'], ['grande letras', '12'], ['foto', '13'], ['foto', '14'], ['foto', '15']]);
    slow.resolve(WINDOWS);
    s.respond('list_windows', WINDOWS);
    // A new arming starts afresh.
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await arm(s);
    await s.waitFor(() => s.invokes('window_thumb').length >= 8);
  });
});

test('window texts from other programs stay text; only picture data is used as a picture', async () => {
  const hostile = [win(21, '<img src=x onerror="window.__hit=1">Título', '<b>mal</b>.exe', { icone: 'javascript:window.__hit=2' })];
  await withChooser(async (s, page) => {
    await page.keyboard.press('j');
    await s.waitFor(async () => (await page.$$('.jan')).length === 1);
    await s.clock.runFor(1000);
    await s.settle();
    assert.equal(await page.$eval('.jan .nome', (n) => n.textContent), '<img src=x onerror="window.__hit=1">Título');
    assert.equal(await page.$eval('.jan .meta', (n) => n.textContent), '<b>mal</b>.exe · 800×600');
    assert.equal(await page.$eval('.jan', (n) => n.title), '<img src=x onerror="window.__hit=1">Título');
    assert.equal(await page.$$eval('.jan img, .jan b', (n) => n.filter((x) => !x.classList.contains('foto')).length), 0);
    assert.equal(await page.$eval('.jan .letras.icone', (n) => n.textContent), '<B');
    assert.equal(await page.evaluate(() => window.__hit ?? null), null);
  }, { responders: { list_windows: hostile, window_thumb: () => { throw 'sem imagem'; } } });
});
