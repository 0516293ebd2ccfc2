// The update notice: schedule, busy report, card, version popup, silent installation and
// the one announcement of a new version.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_VERSION, moduleUrl, useHarness, useMainPage } from './harness.mjs';

const h = useHarness({ before, after });

const UPDATE = { versao: '0.4.9', notas: 'Correções de áudio\n- Menos eco\n- Zoom <suave>' };
const KEY = 'ondara.atz.pendente';

const withMainPage = useMainPage(h, {
  // The page's time moves only when a test moves it.
  opened: async (s, main) => s.clock.pauseAt((await main.evaluate(() => Date.now())) + 500),
});

async function withMain(options, fn) {
  await withMainPage(options, async (s, main) => {
    await s.waitForListener('ondara-atz-progresso');
    // The first poll runs once the schedule is set.
    await s.waitFor(() => s.invokes('ondara_atz_ocupado').length === 1);
    await fn(s, main);
  });
}

const cardText = (main) => main.evaluate(() => {
  const c = document.querySelector('.atz-cartao');
  return c && !c.hidden ? c.textContent : '';
});

test('versions and notes', async () => {
  await withMain({}, async (_s, main) => {
    const r = await main.evaluate(async (url) => {
      const m = await import(url);
      const pairs = [['0.4.10', '0.4.9'], ['1.0', '1.0.0'], ['0.4.9', '0.4.10'], ['9x', '8'], ['0.5', '0.4.99']];
      return {
        newer: pairs.map(([a, b]) => m.isNewerVersion(a, b)),
        notes: m.parseNotes('  Resumo aqui \r\n\n- um\n-  dois \nmais texto'),
        empty: m.parseNotes('- só item').summary,
        escaped: m.escapeHtml(`<a href="x">'&'</a>`),
      };
    }, moduleUrl('update-notice'));
    assert.deepEqual(r.newer, [true, false, false, true, true]);
    assert.deepEqual(r.notes, { summary: 'Resumo aqui mais texto', items: ['um', 'dois'] });
    assert.equal(r.empty, 'Correções e melhorias.');
    assert.equal(r.escaped, '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  });
});

test('the schedule: 20 s, then 6 h after nothing, 15 min after an error, none after an update', async () => {
  await withMain({}, async (s) => {
    const checks = () => s.invokes('ondara_atz_procurar').length;
    // Long stretches jump: every due timer fires once, as after a sleep.
    const jump = async (ms) => {
      await s.clock.fastForward(ms);
      await s.settle();
    };
    await jump(19_000);
    assert.equal(checks(), 0);
    await jump(1_000);
    await s.waitFor(() => checks() === 1);
    s.respond('ondara_atz_procurar', () => { throw 'sem rede'; });
    await jump(21_599_000);
    assert.equal(checks(), 1);
    await jump(1_000);
    await s.waitFor(() => checks() === 2);
    s.respond('ondara_atz_procurar', UPDATE);
    await jump(899_000);
    assert.equal(checks(), 2);
    await jump(1_000);
    await s.waitFor(() => checks() === 3);
    await jump(24 * 3_600_000);
    assert.equal(checks(), 3);
  });
});

test('the busy state goes out on the first poll and on each change only', async () => {
  await withMain({}, async (s) => {
    await s.waitFor(() => s.invokes('ondara_atz_ocupado').length === 1);
    await s.clock.runFor(10_000);
    await s.setState({ recording: true });
    await s.clock.runFor(10_000);
    await s.setState({ recording: false });
    await s.clock.runFor(10_000);
    await s.settle();
    assert.deepEqual(s.invokes('ondara_atz_ocupado').map((e) => e.args.ocupado), [false, true, false]);
  });
});

test('a ready update: dot, stored info, card, visible installation and its error', async () => {
  await withMain({ responders: { ondara_atz_procurar: UPDATE } }, async (s, main) => {
    await s.clock.runFor(20_000);
    await s.waitFor(async () => (await cardText(main)).includes('Atualização pronta'));
    const text = await cardText(main);
    assert.match(text, /OndaraRec 0\.4\.9/);
    assert.match(text, /Correções de áudio/);
    assert.doesNotMatch(text, /Menos eco/);
    assert.equal(await main.evaluate(() => document.getElementById('app-version').classList.contains('atz-ponto')), true);
    assert.deepEqual(JSON.parse((await s.storage())[KEY]), UPDATE);

    const install = s.hold('ondara_atz_instalar');
    await main.click('#atz-agora');
    await install.called;
    assert.deepEqual(install.calls[0], { silencioso: false });
    assert.match(await cardText(main), /Instalando a 0\.4\.9…/);
    install.reject('ocupado: termine o que está em andamento');
    await s.waitFor(async () => (await cardText(main)).includes('Não deu pra instalar agora'));
    assert.match(await cardText(main), /ocupado: termine o que está em andamento/);
    await main.click('#atz-depois');
    await s.clock.runFor(10_000);
    assert.equal(await cardText(main), '');  // "Depois" keeps it away
  });
});

test('while busy the card hides and the popup waits', async () => {
  await withMain({ responders: { ondara_atz_procurar: UPDATE } }, async (s, main) => {
    await s.clock.runFor(20_000);
    await s.waitFor(async () => (await cardText(main)) !== '');
    s.windows.get('editor').visible = true;
    await s.clock.runFor(2_000);
    await s.waitFor(async () => (await cardText(main)) === '');
    await main.click('#app-version');
    const button = await main.evaluate(() => {
      const b = document.querySelector('#versao-menu button');
      return { text: b.textContent, disabled: b.disabled, note: b.nextElementSibling.textContent };
    });
    assert.deepEqual(button, { text: 'Atualizar para a 0.4.9', disabled: true, note: 'Disponível quando terminar o que está em andamento' });
  });
});

test('the popup looks for an update and follows the download', async () => {
  await withMain({}, async (s, main) => {
    await main.click('#app-version');
    assert.equal(await main.textContent('#versao-menu'), `OndaraRec v${APP_VERSION} · procurar atualização`);
    const check = s.hold('ondara_atz_procurar');
    await main.click('.atz-procurar');
    await check.called;
    assert.equal(await main.textContent('.atz-procurar'), 'procurando…');
    s.native('ondara-atz-progresso', 40);
    await s.waitFor(async () => (await main.textContent('.atz-procurar')) === 'baixando… 40%');
    check.resolve(null);
    await s.waitFor(async () => (await main.textContent('.atz-procurar')) === 'você está na versão mais recente');
    await main.click('.atz-procurar');  // stopped until the popup is built again
    assert.equal(s.invokes('ondara_atz_procurar').length, 1);

    await main.click('#app-version');  // closes
    s.respond('ondara_atz_procurar', UPDATE);
    await main.click('#app-version');
    await main.click('.atz-procurar');
    await s.waitFor(async () => (await cardText(main)).includes('Atualização pronta'));
    assert.equal(await main.evaluate(() => document.getElementById('versao-menu').hidden), true);
  });
});

test('a build without updates configured says so, not that the site is out of reach, and stops asking', async () => {
  await withMain({}, async (s, main) => {
    s.respond('ondara_atz_procurar', () => { throw 'as atualizações não estão configuradas nesta versão'; });
    await s.clock.fastForward(20_000);
    await s.waitFor(() => s.invokes('ondara_atz_procurar').length === 1);
    await s.clock.fastForward(3_600_000);
    await s.settle();
    assert.equal(s.invokes('ondara_atz_procurar').length, 1);
    await main.click('#app-version');
    await main.click('.atz-procurar');
    await s.waitFor(async () => (await main.textContent('.atz-procurar')) !== 'procurando…');
    assert.equal(await main.textContent('.atz-procurar'), 'atualizações não configuradas nesta versão');
    // A network failure still reads as one.
    await main.click('#app-version');
    s.respond('ondara_atz_procurar', () => { throw 'the update server could not be reached'; });
    await main.click('#app-version');
    await main.click('.atz-procurar');
    await s.waitFor(async () => (await main.textContent('.atz-procurar')) === 'sem conexão com o site');
    await main.click('#app-version');
  });
});

test('hidden and idle for 10 minutes: a silent installation, which backs off when it fails', async () => {
  await withMain({ open: { visible: false }, responders: { ondara_atz_procurar: UPDATE } }, async (s) => {
    s.respond('ondara_atz_instalar', () => { throw 'não consegui abrir o instalador (x)'; });
    await s.clock.runFor(20_000);
    await s.waitFor(() => s.invokes('ondara_atz_procurar').length === 1);
    await s.clock.runFor(560_000);
    await s.settle();
    assert.equal(s.invokes('ondara_atz_instalar').length, 0);
    await s.clock.runFor(60_000);
    await s.settle();
    await s.waitFor(() => s.invokes('ondara_atz_instalar').length === 1);
    assert.deepEqual(s.invokes('ondara_atz_instalar')[0].args, { silencioso: true });
    // Every 2 s would be 30 more in a minute; waiting longer each time leaves a few.
    for (let i = 0; i < 30; i++) {
      await s.clock.runFor(2_000);
      await s.settle();
    }
    const tries = s.invokes('ondara_atz_instalar').length;
    assert.ok(tries >= 3 && tries <= 8, `${tries} tries`);
    // Shown in between: the ten minutes start again.
    s.windows.get('main').visible = true;
    await s.clock.runFor(4_000);
    await s.settle();
    s.windows.get('main').visible = false;
    const before = s.invokes('ondara_atz_instalar').length;
    await s.clock.runFor(590_000);
    await s.settle();
    assert.equal(s.invokes('ondara_atz_instalar').length, before);
  });
});

test('a silent installation asked again on its way starts one installer, also when that one fails', async () => {
  await withMain({ open: { visible: false }, responders: { ondara_atz_procurar: UPDATE } }, async (s, main) => {
    s.respond('ondara_atz_instalar', () => { throw 'não consegui abrir o instalador (x)'; });
    const url = moduleUrl('update-notice');
    assert.equal(await main.evaluate(async (u) => (await import(u)).checkForUpdate(), url), 'pronta');
    await s.settle();
    // Whether the program is busy is asked window by window: held, then answered one at a
    // time, so the second call would still be asking when the first's installer fails.
    const visible = s.hold('plugin:window|is_visible');
    await main.evaluate((u) => import(u).then((m) => { m.startInstall(true); m.startInstall(true); }), url);
    for (let i = 0; i < 20 && s.invokes('ondara_atz_instalar').length === 0; i++) {
      await s.settle();
      visible.resolve(false);
    }
    for (let i = 0; i < 10; i++) {
      await s.settle();
      visible.resolve(false);
    }
    await s.settle();
    assert.equal(s.invokes('ondara_atz_instalar').length, 1);
  });
});

test('a tick that began before an editor opened does not tell the program it is idle', async () => {
  await withMain({}, async (s, main) => {
    await s.settle();
    const url = moduleUrl('update-notice');
    // The older tick asks about the editor while it is still hidden, and is held there.
    const visible = s.hold('plugin:window|is_visible');
    await main.evaluate((u) => import(u).then((m) => { m.updateNoticeTick(); }), url);
    await visible.called;
    visible.release();
    s.windows.get('editor').visible = true;
    await main.evaluate((u) => import(u).then((m) => m.updateNoticeTick()), url);
    await s.settle();
    visible.resolve(false);
    await s.settle();
    const told = s.invokes('ondara_atz_ocupado').map((e) => e.args.ocupado);
    assert.equal(told.at(-1), true, JSON.stringify(told));
  });
});

test('the version just installed is announced once; older stored ones are dropped, newer kept', async () => {
  const stored = (v) => ({ storage: { [KEY]: JSON.stringify({ ...UPDATE, versao: v }) } });
  await withMain(stored(APP_VERSION), async (s, main) => {
    await s.waitFor(async () => (await cardText(main)).includes(`Você está na ${APP_VERSION}`));
    const items = await main.evaluate(() => [...document.querySelectorAll('.atz-cartao li')].map((li) => li.innerHTML));
    assert.deepEqual(items, ['Menos eco', 'Zoom &lt;suave&gt;']);
    assert.equal(Object.hasOwn(await s.storage(), KEY), false);
    await s.clock.runFor(15_000);
    await s.waitFor(async () => (await cardText(main)) === '');
  });
  await withMain(stored('0.4.7'), async (s, main) => {
    await s.clock.runFor(4_000);
    assert.equal(await cardText(main), '');
    assert.equal(Object.hasOwn(await s.storage(), KEY), false);
  });
  await withMain(stored('0.5.0'), async (s, main) => {
    await s.clock.runFor(4_000);
    assert.equal(await cardText(main), '');
    assert.equal(Object.hasOwn(await s.storage(), KEY), true);
  });
});
