// The harness itself: what the page tests rely on from the stand-in native side.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.mjs';

const h = useHarness({ before, after });

test('pages share one storage, and a page event reaches every listening page in log order', async () => {
  const s = await h.harness.session({ storage: { 'ondararec.x': '1' } });
  try {
    const a = await s.open('overlay');
    const b = await s.open('rec-timer');
    assert.equal(await b.evaluate(() => localStorage.getItem('ondararec.x')), '1');
    await a.evaluate(() => localStorage.setItem('ondararec.y', '2'));
    assert.equal(await b.evaluate(() => localStorage.getItem('ondararec.y')), '2');

    await b.evaluate(() =>
      window.__ONDARA__.event.listen('oi', (e) => {
        window.got = e.payload;
      }),
    );
    await a.evaluate(() => window.__ONDARA__.event.emit('oi', { n: 1 }));
    await s.waitFor(() => b.evaluate(() => window.got && window.got.n === 1));
    const kinds = s.log.map((e) => `${e.kind}:${e.window}:${e.event ?? e.cmd}`);
    assert.ok(kinds.indexOf('listen:rec-timer:oi') < kinds.indexOf('emit:overlay:oi'));

    // Commands: scripted answers, held answers, unknown names and window operations.
    s.respond('free_space_gb', () => {
      throw 'sem disco';
    });
    const err = await a.evaluate(() => window.__ONDARA__.core.invoke('free_space_gb', { dir: '/x' }).catch((e) => e));
    assert.equal(err, 'sem disco');
    assert.equal(
      await a.evaluate(() => window.__ONDARA__.core.invoke('nao_existe').catch((e) => e)),
      'Command nao_existe not found',
    );
    const held = s.hold('list_takes');
    const pending = a.evaluate(() => window.__ONDARA__.core.invoke('list_takes', { dir: '/v' }));
    assert.deepEqual(await held.called, { dir: '/v' });
    held.resolve([{ name: 'a' }]);
    assert.deepEqual(await pending, [{ name: 'a' }]);
    await a.evaluate(async () => {
      const w = await window.__ONDARA__.window.Window.getByLabel('chooser');
      await w.setPosition({ type: 'Physical', x: 10, y: 20 });
      await w.show();
    });
    assert.equal(s.windows.get('chooser').visible, true);
    assert.equal(s.windows.get('chooser').x, 10);
    assert.deepEqual(
      s.windowOps('chooser').map((e) => e.op),
      ['set_position', 'show'],
    );
  } finally {
    await s.close();
  }
});

test('a layout check that itself breaks fails the test; a closed page is not checked', async () => {
  const s = await h.harness.session();
  try {
    const main = await s.open('main');
    await s.waitForInvoke('find_orphans');
    await main.evaluate(() => {
      window.keptStyle = window.getComputedStyle;
      window.getComputedStyle = () => {
        throw new Error('estilo quebrado');
      };
    });
    await assert.rejects(s.checkLayout(), /estilo quebrado/);
    await main.evaluate(() => {
      window.getComputedStyle = window.keptStyle;
    });
    await s.checkLayout();
    await main.close();
    await s.checkLayout();
  } finally {
    await s.close();
  }
});
