// The pages under the content security policy the program sends with them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { WINDOWS, useHarness } from './harness.mjs';

const h = useHarness({ before, after });

test('every page runs under the policy, rec-border\'s inline script by its hash', async () => {
  const s = await h.harness.session();
  try {
    for (const label of Object.keys(WINDOWS)) await s.open(label);
    await s.waitForInvoke('default_dir');
    // The border page's inline script has registered its listener: the hash allowed it.
    await s.waitForListener('rec-start', 'rec-border');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('markup that slips into a page cannot run script', async () => {
  const s = await h.harness.session();
  try {
    const main = await s.open('main');
    await main.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<img src="/nada.png" onerror="window.pwned = 1">');
      const el = document.createElement('script');
      el.textContent = 'window.pwned = 2';
      document.body.append(el);
    });
    await s.waitFor(() => s.errors.some((e) => /Content Security Policy/.test(e.text)), { message: 'a refusal' });
    assert.equal(await main.evaluate(() => window.pwned), undefined);
  } finally {
    await s.close();
  }
});
