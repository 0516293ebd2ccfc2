// The editor: loading a take, the trim, the zoom and spotlight lanes, the keys (which
// leave Enter to a focused control), closing, and what it sends back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { keysHandled, useHarness, watchKeys } from './harness.mjs';

const h = useHarness({ before, after });

// A 6 s video, made once for the file.
let video;
const tmp = mkdtempSync(join(tmpdir(), 'ondara-editor-'));
before(() => {
  const file = join(tmp, 'take.webm');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-t', '6',
    '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '100k', file]);
  video = readFileSync(file);
});
after(() => rmSync(tmp, { recursive: true, force: true }));

const TAKE = 'C:\\Vídeos\\OndaraRec 2026-03-05 090703.mp4';
const session = (more = {}) => ({
  path: TAKE, name: 'OndaraRec 2026-03-05 090703.mp4', inMs: null, outMs: null, zooms: [], holos: [],
  startOffsetMs: 0, monitorW: 0, monitorH: 0, samples: [], ...more,
});

async function withEditor(fn) {
  const s = await h.harness.session({ clock: false });
  try {
    const page = await s.open('editor');
    // The takes are served as the program's local-file scheme would; a missing one fails.
    await page.route('**/__files__/**', (route) => {
      const path = decodeURIComponent(route.request().url().split('/__files__/')[1]);
      if (path !== TAKE) return route.fulfill({ status: 404, body: '' });
      // One byte range, as the program's scheme answers it, so that the player can seek.
      const range = /bytes=(\d+)-(\d*)/.exec(route.request().headers().range || '');
      const start = range ? Number(range[1]) : 0;
      const end = range && range[2] ? Number(range[2]) : video.length - 1;
      return route.fulfill({
        status: range ? 206 : 200,
        body: video.subarray(start, end + 1),
        headers: {
          'Content-Type': 'video/webm', 'Accept-Ranges': 'bytes',
          ...(range ? { 'Content-Range': `bytes ${start}-${end}/${video.length}` } : {}),
        },
      });
    });
    await s.waitFor(() => s.emits('editor-ready').length === 1);
    s.windows.get('editor').visible = true;
    await fn(s, page);
  } finally {
    await s.close();
  }
}

async function open(s, page, more) {
  await s.native('editor-open', session(more));
  await s.waitFor(async () => (await page.textContent('#dur-time')) === '0:06');
}

async function seekTo(page, seconds) {
  await page.evaluate((t) => new Promise((done) => {
    const v = document.getElementById('player');
    v.addEventListener('seeked', () => done(null), { once: true });
    v.currentTime = t;
  }), seconds);
}

const applies = (s) => s.emits('editor-apply').map((e) => e.payload);

test('a take opens whole: its name, length, "vídeo inteiro", and an export of the whole video', async () => {
  await withEditor(async (s, page) => {
    assert.equal(await page.isDisabled('#export-btn'), true);
    await s.native('editor-open', session({ name: '<b>nome</b>.mp4' }));
    assert.equal(await page.textContent('#file-name'), '⏳ <b>nome</b>.mp4');
    await s.waitFor(async () => (await page.textContent('#dur-time')) === '0:06');
    assert.equal(await page.textContent('#file-name'), '<b>nome</b>.mp4');
    assert.equal(await page.getAttribute('#file-name', 'title'), TAKE);
    assert.equal(await page.textContent('#sel-len'), 'vídeo inteiro');
    assert.equal(await page.isVisible('#apply-btn'), false);
    assert.equal(await page.textContent('#export-btn'), 'Exportar vídeo');
    assert.ok((await page.$$('#ruler .tick')).length > 0);
    await page.click('#export-btn');
    await s.waitFor(() => applies(s).length === 1);
    assert.deepEqual(applies(s), [{ inMs: null, outMs: null, path: TAKE, exportNow: true }]);
    assert.equal(s.windows.get('editor').visible, false);
    assert.deepEqual(s.errors, []);
  });
});

test('the trim: I and O at the player, the minimum stretch, and "Só marcar"', async () => {
  await withEditor(async (s, page) => {
    await open(s, page);
    await seekTo(page, 2);
    await page.keyboard.press('i');
    await seekTo(page, 4.5);
    await page.keyboard.press('O');
    assert.equal(await page.textContent('#sel-len'), 'trecho: 0:02 (0:02.0 → 0:04.5)');
    assert.equal(await page.textContent('#export-btn'), 'Exportar trecho (0:02)');
    assert.equal(await page.textContent('#tip-in'), '0:02.0');
    // The start pressed 100 ms before the end stays 200 ms before it.
    await seekTo(page, 4.4);
    await page.click('#mark-in');
    assert.equal(await page.textContent('#tip-in'), '0:04.3');
    await page.click('#apply-btn');
    await s.waitFor(() => applies(s).length === 1);
    assert.deepEqual(applies(s), [{ inMs: 4300, outMs: 4500, path: TAKE, exportNow: false }]);
  });
});

test('a press on the time ruler seeks; a trim handle takes only what is on it', async () => {
  await withEditor(async (s, page) => {
    await open(s, page);
    await seekTo(page, 2);
    await page.keyboard.press('i');
    const track = await page.$eval('#track', (el) => { const r = el.getBoundingClientRect(); return { x: r.left, w: r.width }; });
    const xAt = (ms) => track.x + (ms / 6000) * track.w;
    const playerMs = () => page.$eval('#player', (v) => Math.round(v.currentTime * 1000));
    const near = async (ms) => s.waitFor(async () => Math.abs((await playerMs()) - ms) < 60);
    const ruler = await page.$eval('#ruler', (el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2; });
    await page.mouse.click(xAt(4500), ruler);
    await near(4500);
    // 10 px beside the start handle's middle, on the lane: a seek, the trim stays.
    const lane = await page.$eval('#timeline', (el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2; });
    await page.mouse.click(xAt(2000) + 10, lane);
    await near(Math.round(((xAt(2000) + 10 - track.x) / track.w) * 6000));
    assert.equal(await page.textContent('#tip-in'), '0:02.0');
    // On the handle itself: a drag of the start.
    await page.mouse.move(xAt(2000) + 3, lane);
    await page.mouse.down();
    await page.mouse.move(xAt(1000) + 3, lane, { steps: 4 });
    await page.mouse.up();
    assert.notEqual(await page.textContent('#tip-in'), '0:02.0');
    assert.equal(await page.textContent('#sel-len').then((t) => t.startsWith('trecho: 0:0')), true);
    await page.mouse.move(track.x + track.w / 2, 5);
  });
});

test('the lanes: "+" makes 2 s blocks, blocks keep their gap, counters, deleting, and only edited lanes are sent', async () => {
  await withEditor(async (s, page) => {
    await open(s, page, { zooms: [[1000, 3000, 5, 6], [3100, 5000, 7, 8]], holos: [[5900, 7000]] });
    // Opening spaced the blocks out and dropped the one too short after the end, but
    // the lanes were not touched.
    assert.equal(await page.textContent('#zoom-count'), '2 marcas');
    assert.equal(await page.textContent('#holo-count'), '');
    assert.equal(await page.isVisible('#holo-empty'), true);
    assert.equal(await page.getAttribute('#zoomlane .zblock >> nth=1', 'title'), 'De 0:03.2 a 0:05.1. Arraste para mover; as beiradas esticam.');
    await page.click('#export-btn');
    await s.waitFor(() => applies(s).length === 1);
    assert.deepEqual(applies(s)[0], { inMs: null, outMs: null, path: TAKE, exportNow: true });

    await open(s, page, { monitorW: 0, monitorH: 0, samples: [] });
    await seekTo(page, 0.4);
    await page.click('#zoom-add');
    await seekTo(page, 5.5);
    await page.click('#holo-add');
    await page.click('#holo-add'); // overlaps: pushed behind and then beyond the end
    assert.equal(await page.textContent('#zoom-count'), '1 marca');
    assert.equal(await page.textContent('#holo-count'), '1 holofote');
    assert.equal(await page.textContent('#zoomlane .zblock .zlabel'), '0:02');
    await page.click('#export-btn');
    await s.waitFor(() => applies(s).length === 2);
    assert.deepEqual(applies(s)[1].zooms, [[0, 2000, 960, 540]]);
    assert.deepEqual(applies(s)[1].holos, [[4500, 6000]]);

    // With samples the anchor is the nearest one; deleting every block sends an empty lane.
    await open(s, page, { zooms: [[0, 1000, 1, 1]], samples: [[0, 10, 10], [1500, 100, 200], [2600, 5, 5]] });
    await seekTo(page, 3);
    await page.click('#zoom-add');
    await page.hover('#zoomlane .zblock >> nth=0');
    await page.click('#zoomlane .zblock >> nth=0 >> .zdel');
    await page.click('#export-btn');
    await s.waitFor(() => applies(s).length === 3);
    assert.deepEqual(applies(s)[2].zooms, [[2000, 4000, 5, 5]]);
    assert.equal(applies(s)[2].holos, undefined);
  });
});

test('Enter acts on the focused control, with none it exports; Space plays or pauses whatever has the focus', async () => {
  await withEditor(async (s, page) => {
    await open(s, page);
    await seekTo(page, 1.5);
    await page.focus('#zoom-add');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#zoom-count'), '1 marca');
    // After a click on a button Space is still play and pause, never that button again.
    await page.click('#mark-in');
    assert.equal(await page.textContent('#tip-in'), '0:01.5');
    await page.click('#zoom-add');
    assert.equal(await page.textContent('#zoom-count'), '2 marcas');
    await page.keyboard.press('Space');
    await s.waitFor(() => page.evaluate(() => !document.getElementById('player').paused));
    assert.equal(await page.textContent('#play-btn'), '❚❚');
    await page.keyboard.press('Space');
    await s.waitFor(() => page.evaluate(() => document.getElementById('player').paused));
    assert.equal(await page.textContent('#zoom-count'), '2 marcas');
    await s.settle();
    assert.equal(applies(s).length, 0);
    // Nothing focused: Enter exports.
    await page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).blur());
    await page.keyboard.press('Enter');
    await s.waitFor(() => applies(s).length === 1);
    assert.equal(applies(s)[0].exportNow, true);
    assert.equal(applies(s)[0].zooms.length, 2);
  });
});

test('Escape and Cancelar send nothing; reopening shows the session\'s marks again; a broken take says so', async () => {
  await withEditor(async (s, page) => {
    await open(s, page, { inMs: 1000, outMs: 3000 });
    await page.click('#zoom-add');
    await watchKeys(page);
    await page.keyboard.press('Escape');
    await s.waitFor(() => !s.windows.get('editor').visible);
    // Handled: the window hides on it.
    assert.deepEqual(await keysHandled(page), [['Escape', true]]);
    s.windows.get('editor').visible = true;
    await s.native('editor-open', session({ inMs: 1000, outMs: 3000 }));
    await s.waitFor(async () => (await page.textContent('#sel-len')) === 'trecho: 0:02 (0:01.0 → 0:03.0)');
    assert.equal(await page.textContent('#zoom-count'), '');
    await page.click('#cancel-btn');
    await s.settle();
    assert.equal(applies(s).length, 0);
    assert.equal(s.windows.get('editor').visible, false);
    // Hidden, it holds no video (its decoder would stay for the life of the program).
    assert.equal(await page.$eval('#player', (v) => v.getAttribute('src')), null);
    // The same take again loads it again.
    s.windows.get('editor').visible = true;
    await open(s, page, { inMs: 1000, outMs: 3000 });
    s.windows.get('editor').visible = false;

    // A broken take after a loaded one: nothing of the earlier video stays.
    await open(s, page, { zooms: [[0, 1000, 1, 1], [2000, 3000, 1, 1]] });
    assert.equal(await page.textContent('#zoom-count'), '2 marcas');
    await s.native('editor-open', session({ path: 'C:\\nada.mp4', name: 'nada.mp4' }));
    await s.waitFor(async () => (await page.textContent('#file-name')).startsWith('ERRO mídia: code='));
    assert.equal(await page.isDisabled('#export-btn'), true);
    const texts = await page.evaluate(() => ['zoom-count', 'holo-count', 'dur-time', 'cur-time', 'sel-len']
      .map((id) => document.getElementById(id).textContent));
    assert.deepEqual(texts, ['', '', '0:00', '0:00', '']);
    assert.equal(await page.$$eval('.zblock, #ruler .tick', (l) => l.length), 0);
    await page.keyboard.press('Enter');
    await s.settle();
    assert.equal(applies(s).length, 0);
  });
});
