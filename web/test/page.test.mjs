// The page in headless Chromium, served by python3 -m http.server as the
// README shows it, on the corpus scripts/web-test.sh makes: the pictures
// and saves against the program's own files, the failures, a folder, a
// large picture, many pictures, the keyboard, the themes, the network.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawn, execFileSync} from 'node:child_process';
import {mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {gzipSync} from 'node:zlib';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const dir = process.env.VMCONVRT_WEB_TEST_DIR;
const dist = process.env.VMCONVRT_WEB_DIST;
const corpus = path.join(dir, 'corpus');
const expected = path.join(dir, 'expected');
const artefacts = path.join(dir, 'artefacts');
const pixels = JSON.parse(readFileSync(path.join(dir, 'pixels.json'), 'utf8'));
const figures = {};

const FORMATS = ['png', 'gif', 'tif', 'pcx', 'st'];
const BAD = ['damaged.st', 'empty.pic', 'notes.txt'];
const pictures = readdirSync(corpus).filter((name) => !BAD.includes(name)).sort();

let server, origin, browser, downloads;
const seen = [];
const outside = [];
const pageErrors = [];

function watchNetwork(url) {
  seen.push(url);
  const own = url.startsWith(`${origin}/`) || url.startsWith(`blob:${origin}/`) || url.startsWith('data:');
  if (!own) outside.push(url);
}

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '-d', dist],
      {stdio: ['ignore', 'pipe', 'pipe']});
    child.stdout.on('data', (chunk) => {
      const port = /port (\d+)/.exec(String(chunk));
      if (port) resolve({child, origin: `http://127.0.0.1:${port[1]}`});
    });
    child.on('exit', (code) => reject(new Error(`http.server ended with ${code}`)));
  });
}

before(async () => {
  ({child: server, origin} = await startServer());
  browser = await puppeteer.launch({
    executablePath: process.env.PUPPETEER_EXECUTABLE_PATH,
    headless: true,
    args: ['--no-sandbox', '--js-flags=--expose-gc'],
  });
  downloads = new Downloads(await browser.target().createCDPSession(), path.join(dir, 'downloads'));
  await downloads.start();
});

after(async () => {
  await browser?.close();
  server?.kill();
  writeFileSync(path.join(artefacts, 'figures.json'), `${JSON.stringify(figures, null, 1)}\n`);
  console.log('figures:', JSON.stringify(figures));
});

// Every file the browser saves, by the name the page gave it.
class Downloads {
  constructor(session, folder) {
    this.session = session;
    this.folder = folder;
    this.names = new Map();
    this.waiting = [];
    this.last = 0;
  }
  async start() {
    rmSync(this.folder, {recursive: true, force: true});
    mkdirSync(this.folder, {recursive: true});
    this.session.on('Browser.downloadWillBegin', (event) => this.names.set(event.guid, event.suggestedFilename));
    this.session.on('Browser.downloadProgress', (event) => {
      if (event.state !== 'completed' && event.state !== 'canceled') return;
      const waiter = this.waiting.shift();
      const name = this.names.get(event.guid);
      if (event.state === 'canceled') waiter?.reject(new Error(`download of ${name} cancelled`));
      else waiter?.resolve({name, bytes: readFileSync(path.join(this.folder, event.guid))});
    });
    await this.session.send('Browser.setDownloadBehavior',
      {behavior: 'allowAndName', downloadPath: this.folder, eventsEnabled: true});
  }
  // The next download's name and bytes, after act() has started it.
  // Chromium takes at most 10 downloads a second from a frame, and drops
  // the rest: the test keeps to fewer.
  async next(act) {
    const wait = this.last + 120 - Date.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    this.last = Date.now();
    const done = new Promise((resolve, reject) => this.waiting.push({resolve, reject}));
    await act();
    return withTimeout(done, 30000, 'no download');
  }
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([promise, new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} after ${ms} ms`)), ms);
  })]).finally(() => clearTimeout(timer));
}

async function openPage({dark = false, width = 1200, height = 900} = {}) {
  const page = await browser.newPage();
  page.on('request', (request) => watchNetwork(request.url()));
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewport({width, height});
  await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: dark ? 'dark' : 'light'}]);
  await page.goto(`${origin}/`);
  await page.waitForSelector('html[data-ready="true"]');
  return page;
}

const card = (name) => `[data-file="${name}"]`;

async function pick(page, ...names) {
  const input = await page.$('#files');
  await input.uploadFile(...names.map((name) => (path.isAbsolute(name) ? name : path.join(corpus, name))));
}

// Waits until every named card has finished its work.
async function settled(page, names, timeout = 60000) {
  await page.waitForFunction((names) => names.every((name) => {
    const node = document.querySelector(`[data-file="${CSS.escape(name)}"]`);
    return node !== null && node.dataset.state !== 'reading' && node.getAttribute('aria-busy') === 'false' &&
      node.dataset.details !== 'waiting';
  }), {timeout, polling: 50}, names);
}

function canvasPixels(page, name) {
  return page.evaluate(async (name) => {
    const canvas = document.querySelector(`[data-file="${CSS.escape(name)}"] canvas[data-role="picture"]`);
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
    return {width: canvas.width, height: canvas.height,
      rgba_sha256: [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('')};
  }, name);
}

// A card's control (data-role) set as a person would, and the card's new
// picture awaited.
async function setControl(page, name, role, value) {
  await page.$eval(`${card(name)} [data-role="${role}"]`, (control, value) => {
    if (control.type === 'checkbox') control.checked = value;
    else control.value = value;
    control.dispatchEvent(new Event('change', {bubbles: true}));
  }, value);
  await settled(page, [name]);
}

const setColors = (page, name, value) => setControl(page, name, 'colors', value);

async function save(page, name, format) {
  return downloads.next(() => page.click(`${card(name)} [data-format="${format}"]`));
}

function baseName(name) {
  return name.slice(0, name.lastIndexOf('.'));
}

test('the page is small, and ready soon after it loads', async () => {
  let total = 0;
  for (const file of readdirSync(dist)) total += gzipSync(readFileSync(path.join(dist, file)), {level: 9}).length;
  figures.gzipped_bytes = total;
  assert.ok(total <= 400 * 1024, `${total} bytes gzipped`);

  const times = [];
  for (let i = 0; i < 5; ++i) {
    const context = await browser.createBrowserContext(); // nothing cached
    const page = await context.newPage();
    page.on('request', (request) => watchNetwork(request.url()));
    await page.goto(`${origin}/`);
    await page.waitForSelector('html[data-ready="true"]');
    times.push(await page.evaluate(() => vmconvrtStats.readyAt));
    await context.close();
  }
  times.sort((a, b) => a - b);
  figures.ready_ms = {median: times[2], worst: times[4]};
  assert.ok(times[2] <= 300, `ready after ${times} ms`);
});

test('every kind and layout: the program\'s pixels on the canvas, its bytes in every save', async () => {
  const page = await openPage();
  await pick(page, ...pictures);
  await settled(page, pictures);
  for (const name of pictures) {
    const choices = name.endsWith('.pic') ? [['256', '-f'], ['16', '-r']] : [[null, '-f']];
    for (const [colors, option] of choices) {
      if (colors !== null) await setColors(page, name, colors);
      assert.deepEqual(await canvasPixels(page, name), pixels[`${name}${option}.png`], `${name} ${option}`);
      for (const format of FORMATS) {
        const saved = await save(page, name, format);
        assert.equal(saved.name, `${baseName(name)}.${format}`);
        const program = readFileSync(path.join(expected, `${name}${option}.${format}`));
        assert.ok(saved.bytes.equals(program), `${name} ${option} as ${format}: other bytes than the program's`);
      }
    }
    const state = await page.$eval(card(name), (node) => [node.dataset.state, node.querySelector('[data-role="message"]').hidden]);
    assert.deepEqual(state, ['shown', true], name);
  }
  await page.screenshot({path: path.join(artefacts, 'every-kind.png'), fullPage: true});
  await page.close();
});

// Pictures of today under the layout, dithering and frame choices, each
// against the program's files for the same options (the choices the page
// starts with are the test above's): file, layout, dithering, frame (0 the
// first), and the formats saved.
const TODAY = [
  ['photo.jpg', '256', false, 0, ['gif']],
  ['photo.jpg', '16', true, 0, ['png', 'st']],
  ['photo.jpg', '4', false, 0, ['pcx']],
  ['photo.jpg', '2', true, 0, ['tif']],
  ['photo.tif', '16', false, 0, ['tif']],
  ['stripes.bmp', '2', true, 0, ['st']],
  ['stripes.bmp', '2', false, 0, ['png']],
  ['anim.webp', '0', true, 2, ['png', 'gif']],
  ['anim.webp', '16', false, 1, ['st']],
  ['clear.png', '4', true, 0, ['png']],
];

test('pictures of today: each layout, dithering and frame redrawn and saved as the program does', async () => {
  const page = await openPage();
  const names = [...new Set(TODAY.map(([name]) => name))];
  await pick(page, ...names);
  await settled(page, names);
  for (const [name, colors, dither, frame, formats] of TODAY) {
    await setControl(page, name, 'layout', colors);
    await setControl(page, name, 'frame', String(frame + 1));
    await setControl(page, name, 'dither', dither);
    const expectedName = `${name}-c${colors}-d${dither ? 'fs' : 'none'}-f${frame}`;
    const what = `${name} at ${colors} colours, ${dither ? '' : 'not '}dithered, frame ${frame}`;
    assert.deepEqual(await canvasPixels(page, name), pixels[`${expectedName}.png`], what);
    for (const format of formats) {
      const saved = await save(page, name, format);
      assert.ok(saved.bytes.equals(readFileSync(path.join(expected, `${expectedName}.${format}`))),
        `${what} as ${format}: other bytes than the program's`);
    }
  }
  await page.close();
});

test('what became of the colours and frames: in the details, and the controls that apply', async () => {
  const page = await openPage();
  const names = ['stripes.bmp', 'anim.webp', 'photo.jpg', 'house.pic', 'vga13.st'];
  await pick(page, ...names);
  await settled(page, names);
  const look = (name) => page.$eval(card(name), (node) => {
    const shown = (role) => node.querySelector(`[data-role="${role}"]`).getClientRects().length > 0;
    const details = {};
    for (const term of node.querySelectorAll('.details > dt')) details[term.textContent] = term.nextSibling.textContent;
    const dither = node.querySelector('[data-role="dither"]');
    return {layout: shown('layout'), dither: !shown('dither') ? 'hidden' : dither.disabled ? 'disabled' : 'enabled',
      frame: shown('frame') ? node.querySelector('[data-role="frames"]').textContent : null,
      colours: ['Colours found', 'Reduced to', 'Transparency', 'Frames'].map((term) => details[term] ?? null)};
  });
  // Five colours fit a layout: nothing to dither until two are asked for.
  assert.deepEqual(await look('stripes.bmp'),
    {layout: true, dither: 'disabled', frame: null, colours: ['5, all kept', null, null, null]});
  await setControl(page, 'stripes.bmp', 'layout', '2');
  assert.deepEqual(await look('stripes.bmp'),
    {layout: true, dither: 'enabled', frame: null, colours: ['5', '2 colours', null, null]});
  assert.deepEqual(await look('anim.webp'), {layout: true, dither: 'enabled', frame: 'of 3',
    colours: ['1229', '256 colours', 'put on white', '3, frame 1 shown']});
  await setControl(page, 'anim.webp', 'frame', '3');
  assert.equal((await look('anim.webp')).colours[3], '3, frame 3 shown');
  // A frame past the last is the last.
  await setControl(page, 'anim.webp', 'frame', '9');
  assert.equal(await page.$eval(`${card('anim.webp')} [data-role="frame"]`, (input) => input.value), '3');
  assert.deepEqual(await look('photo.jpg'),
    {layout: true, dither: 'enabled', frame: null, colours: ['6137', '256 colours', null, null]});
  // The paint program's own pictures have their layouts.
  for (const name of ['house.pic', 'vga13.st']) {
    assert.deepEqual(await look(name), {layout: false, dither: 'hidden', frame: null,
      colours: [null, null, null, null]}, name);
  }
  await page.screenshot({path: path.join(artefacts, 'today.png'), fullPage: true});
  await page.close();
});

test('a wide screen is shown at 4:3, every zoom with sharp pixels', async () => {
  const page = await openPage();
  await pick(page, 'screen.st', 'vga13.st');
  await settled(page, ['screen.st', 'vga13.st']);
  const shapes = await page.evaluate(() => {
    const shapes = {};
    for (const name of ['screen.st', 'vga13.st']) {
      const node = document.querySelector(`[data-file="${name}"]`);
      const canvas = node.querySelector('canvas[data-role="picture"]');
      for (const zoom of ['1', '2', '4']) {
        node.querySelector(`.zoom input[value="${zoom}"]`).click();
        const box = canvas.getBoundingClientRect();
        shapes[`${name} ${zoom}`] = [canvas.width, canvas.height, box.width, box.height,
          getComputedStyle(canvas).imageRendering];
      }
    }
    return shapes;
  });
  assert.deepEqual(shapes, {
    'screen.st 1': [640, 350, 640, 480, 'pixelated'],
    'screen.st 2': [640, 350, 1280, 960, 'pixelated'],
    'screen.st 4': [640, 350, 2560, 1920, 'pixelated'],
    'vga13.st 1': [37, 9, 37, 9, 'pixelated'],
    'vga13.st 2': [37, 9, 74, 18, 'pixelated'],
    'vga13.st 4': [37, 9, 148, 36, 'pixelated'],
  });
  await page.close();
});

test('a damaged file, an empty one and a non-picture: each a card with the library\'s message', async () => {
  const page = await openPage();
  await pick(page, ...BAD, 'house.pic');
  await settled(page, [...BAD, 'house.pic']);
  for (const name of BAD) {
    const [state, message] = await page.$eval(card(name), (node) => {
      const message = node.querySelector('[data-role="message"]');
      return [node.dataset.state, message.hidden ? null : message.textContent];
    });
    assert.equal(state, 'failed', name);
    const program = readFileSync(path.join(expected, `${name}.out`), 'utf8');
    assert.ok(message && program.includes(message), `${name}: "${message}" is not the program's\n${program}`);
  }
  assert.deepEqual(await canvasPixels(page, 'house.pic'), pixels['house.pic-f.png']);
  await page.screenshot({path: path.join(artefacts, 'failures.png'), fullPage: true});
  await page.close();
});

test('a folder dropped or chosen: its pictures as cards, in order, other files left out', async () => {
  const folder = path.join(dir, 'folder');
  mkdirSync(path.join(folder, 'inner'), {recursive: true});
  for (const [from, to] of [['house.pic', 'b.pic'], ['cga4.st', 'inner/c.st'], ['vga13-gif.gif', 'a.gif'],
    ['notes.txt', 'readme.txt']]) writeFileSync(path.join(folder, to), readFileSync(path.join(corpus, from)));
  const ways = {
    async dropped(page) {
      const client = await page.createCDPSession();
      const box = await (await page.$('.drop')).boundingBox();
      const at = {x: box.x + box.width / 2, y: box.y + box.height / 2};
      const data = {items: [], files: [folder], dragOperationsMask: 1};
      for (const type of ['dragEnter', 'dragOver', 'drop']) await client.send('Input.dispatchDragEvent', {type, ...at, data});
    },
    async chosen(page) {
      await (await page.$('#folder')).uploadFile(folder);
    },
  };
  const names = ['folder/a.gif', 'folder/b.pic', 'folder/inner/c.st'];
  for (const [way, act] of Object.entries(ways)) {
    const page = await openPage();
    await act(page);
    await settled(page, names);
    await page.waitForFunction(() => /1 file in a folder was not a picture/.test(document.getElementById('status').textContent));
    const shown = await page.$$eval('.card', (nodes) => nodes.map((node) => [node.dataset.file, node.dataset.state]));
    assert.deepEqual(shown, names.map((name) => [name, 'shown']), way);
    assert.deepEqual(await canvasPixels(page, 'folder/inner/c.st'), pixels['cga4.st-f.png'], way);
    await page.close();
  }
});

test('a large picture: progress, cancelling, a page that answers, then the whole picture', async () => {
  const page = await openPage();
  const large = path.join(dir, 'large.pic');
  // Cancels as soon as the first progress shows, and times the page's
  // longest pause meanwhile.
  await page.evaluate(() => {
    window.pauses = {longest: 0};
    let last = performance.now();
    window.pauses.timer = setInterval(() => {
      const now = performance.now();
      window.pauses.longest = Math.max(window.pauses.longest, now - last);
      last = now;
    }, 10);
    new MutationObserver((changes, observer) => {
      const progress = document.querySelector('[data-file="large.pic"] progress');
      if (progress === null || !progress.hasAttribute('value')) return;
      window.pauses.cancelledAt = progress.value;
      observer.disconnect();
      document.querySelector('[data-file="large.pic"] [data-role="cancel"]').click();
    }).observe(document.getElementById('cards'), {subtree: true, attributes: true, childList: true});
  });
  await pick(page, large);
  await settled(page, ['large.pic']);
  const message = await page.$eval(`${card('large.pic')} [data-role="message"]`, (node) => node.textContent);
  assert.equal(message, 'Cancelled.');
  await page.screenshot({path: path.join(artefacts, 'cancelled.png')});

  // The worker that was ended is replaced: other files go on.
  await pick(page, 'house.pic');
  await settled(page, ['house.pic']);
  assert.deepEqual(await canvasPixels(page, 'house.pic'), pixels['house.pic-f.png']);

  const started = Date.now();
  await page.click(`${card('large.pic')} [data-action="retry"]`);
  await page.waitForSelector(`${card('large.pic')} progress[value]`);
  await page.screenshot({path: path.join(artefacts, 'progress.png')});
  await settled(page, ['large.pic'], 120000);
  figures.large_picture_ms = Date.now() - started;
  const pauses = await page.evaluate(() => {
    clearInterval(window.pauses.timer);
    return window.pauses;
  });
  figures.large_picture_longest_pause_ms = Math.round(pauses.longest);
  assert.ok(pauses.cancelledAt < 100, `cancelled at ${pauses.cancelledAt} %`);
  assert.ok(pauses.longest < 200, `the page paused ${pauses.longest} ms`);
  assert.deepEqual(await canvasPixels(page, 'large.pic'), pixels['large.pic-f.png']);
  await page.close();
});

async function memory(page, client) {
  const worker = page.workers()[0];
  await client.send('HeapProfiler.collectGarbage');
  await worker.client.send('HeapProfiler.collectGarbage');
  const pageHeap = (await client.send('Runtime.getHeapUsage')).usedSize;
  const workerHeap = (await worker.client.send('Runtime.getHeapUsage')).usedSize;
  const wasmHeap = await page.evaluate(() => vmconvrtStats.heapBytes);
  return {pageHeap, workerHeap, wasmHeap};
}

test('a hundred pictures dropped one after the other: the memory stays as it was after the first', async () => {
  const page = await openPage();
  const client = await page.createCDPSession();
  const folder = path.join(dir, 'many');
  const names = readdirSync(folder).sort();
  // One evaluation a picture, which waits for its card itself: the test's
  // own polling would grow the page's heap too.
  const dropOne = async (name) => {
    const bytes = readFileSync(path.join(folder, name)).toString('base64');
    await page.evaluate((name, bytes) => new Promise((resolve) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name));
      const done = () => document.querySelector(`[data-file="${name}"][data-state="shown"][aria-busy="false"]`);
      const observer = new MutationObserver(() => {
        if (!done()) return;
        observer.disconnect();
        resolve();
      });
      observer.observe(document.getElementById('cards'), {subtree: true, attributes: true, childList: true});
      document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }), name, bytes);
  };
  await dropOne(names[0]);
  const first = await memory(page, client);
  for (const name of names.slice(1)) await dropOne(name);
  const last = await memory(page, client);
  assert.equal(await page.$$eval('.card[data-state="shown"]', (nodes) => nodes.length), names.length);
  figures.memory_after_first = first;
  figures.memory_after_hundred = last;
  for (const key of Object.keys(first)) {
    assert.ok(last[key] <= first[key] * 1.1, `${key}: ${first[key]} after the first, ${last[key]} after 100`);
  }
  await page.close();
});

// The entries of a stored zip.
function unzip(bytes) {
  const entries = {};
  let at = 0;
  while (bytes.readUInt32LE(at) === 0x04034b50) {
    assert.equal(bytes.readUInt16LE(at + 8), 0, 'stored');
    const size = bytes.readUInt32LE(at + 18);
    const nameLength = bytes.readUInt16LE(at + 26);
    const extra = bytes.readUInt16LE(at + 28);
    const name = bytes.subarray(at + 30, at + 30 + nameLength).toString('utf8');
    const start = at + 30 + nameLength + extra;
    entries[name] = bytes.subarray(start, start + size);
    at = start + size;
  }
  return entries;
}

test('all pictures in one zip: the program\'s bytes for each', async () => {
  const page = await openPage();
  const names = ['house.pic', 'ega10-packed.st', 'bitmap-png.png'];
  await pick(page, ...names);
  await settled(page, names);
  await setColors(page, 'house.pic', '16');
  await page.select('#zip-format', 'tif');
  const saved = await downloads.next(() => page.click('#zip'));
  assert.equal(saved.name, 'pictures-tif.zip');
  const entries = unzip(saved.bytes);
  assert.deepEqual(Object.keys(entries).sort(), ['bitmap-png.tif', 'ega10-packed.tif', 'house.tif']);
  assert.ok(entries['house.tif'].equals(readFileSync(path.join(expected, 'house.pic-r.tif'))));
  assert.ok(entries['ega10-packed.tif'].equals(readFileSync(path.join(expected, 'ega10-packed.st-f.tif'))));
  assert.ok(entries['bitmap-png.tif'].equals(readFileSync(path.join(expected, 'bitmap-png.png-f.tif'))));
  // Python's zipfile reads it and checks every CRC.
  const zipPath = path.join(dir, 'all.zip');
  writeFileSync(zipPath, saved.bytes);
  execFileSync('/usr/bin/python3', ['-c', 'import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None',
    zipPath]);
  await page.close();
});

test('keyboard and screen reader: every control by Tab with a visible focus, names, pictures described', async () => {
  const page = await openPage();
  await pick(page, 'house.pic', 'notes.txt');
  await settled(page, ['house.pic', 'notes.txt']);
  // What Tab should reach: every visible control, one radio button of each
  // zoom group (the arrows move within it).
  const expectedStops = await page.evaluate(() => {
    const visible = (node) => node.getClientRects().length > 0 && !node.disabled;
    const count = (selector) => [...document.querySelectorAll(selector)].filter(visible).length;
    return count('button, select, input, [tabindex="0"]') - count('input[type="radio"]') + count('.zoom');
  });
  const reached = new Set();
  for (let i = 0; i < 60; ++i) {
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const node = document.activeElement;
      if (node === null || node === document.body) return null;
      const style = getComputedStyle(node);
      const label = node.getAttribute('aria-label') || node.labels?.[0]?.textContent || node.textContent;
      return {key: node.outerHTML.slice(0, 120), outline: style.outlineStyle, width: style.outlineWidth,
        label: label.trim(), radio: node.type === 'radio'};
    });
    if (focused === null) continue;
    assert.notEqual(focused.outline, 'none', `no visible focus on ${focused.key}`);
    assert.ok(focused.label.length > 0, `no name on ${focused.key}`);
    reached.add(focused.key);
  }
  assert.equal(reached.size, expectedStops);
  const described = await page.$eval(`${card('house.pic')} canvas`, (canvas) =>
    [canvas.getAttribute('role'), canvas.getAttribute('aria-label')]);
  assert.deepEqual(described, ['img', 'house.pic: Vellumark 2.x picture of 320 × 200 pixels in 256 colours']);
  // The colour switch by the keyboard alone.
  await page.focus(`${card('house.pic')} [data-role="colors"]`);
  await page.keyboard.press('ArrowDown');
  await settled(page, ['house.pic']);
  assert.deepEqual(await canvasPixels(page, 'house.pic'), pixels['house.pic-r.png']);
  await page.close();
});

test('light and dark themes follow the system', async () => {
  const names = ['house.pic', 'screen.st', 'cga4-pcx.pcx', 'damaged.st'];
  const colours = {};
  for (const dark of [false, true]) {
    const page = await openPage({dark, height: 1250});
    await pick(page, ...names);
    await settled(page, names);
    colours[dark] = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.screenshot({path: path.join(artefacts, dark ? 'page-dark.png' : 'page-light.png')});
    await page.close();
  }
  assert.notEqual(colours.true, colours.false);
});

// A 640 x 480 picture file decoded and drawn. Three figures side by side
// with the native one (the decode and the rows as RGBA, from the bytes in
// memory, web/test/picture_time.c): the same work in the page's worker,
// by its WebAssembly module; the page end to end from the bytes (to the
// worker, decoded, back, on the canvas); and from a File, as a card reads
// it. Medians: of 101 native runs; of six batches of 20 in the browser,
// after one batch of warming up.
test('640 x 480 decoded and drawn: against the native library', async () => {
  const file = path.join(corpus, 'photo.st');
  const native = Number(execFileSync(process.env.VMCONVRT_NATIVE_TIME, [file, '101'], {encoding: 'utf8'})) / 1000;
  const page = await openPage();
  const bytes = readFileSync(file).toString('base64');
  const worker = page.workers()[0];
  const library = await worker.evaluate((bytes) => {
    const data = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    const input = lib._malloc(data.length);
    lib.HEAPU8.set(data, input);
    const slot = lib._malloc(4);
    const batches = [];
    for (let batch = 0; batch < 7; ++batch) {
      const start = performance.now();
      for (let run = 0; run < 20; ++run) {
        if (lib._vmw_decode(input, data.length, 0, 0, 1, 0, 0, 0, slot, 0, 0) !== 0) throw new Error('no picture');
        const picture = lib.HEAPU32[slot >> 2];
        const height = lib._vmc_height(picture);
        const rgba = lib._malloc(lib._vmc_width(picture) * height * 4);
        lib._vmw_rgba(picture, 0, height, rgba);
        lib._free(rgba);
        lib._vmc_picture_free(picture);
      }
      batches.push((performance.now() - start) / 20);
    }
    lib._free(slot);
    lib._free(input);
    return batches.slice(1).sort((a, b) => a - b)[3];
  }, bytes);
  const pageTimes = await page.evaluate(async (bytes) => {
    const {paint, submit} = await import('./engine.js');
    const data = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
    const file = new File([data], 'photo.st');
    const canvas = document.createElement('canvas');
    const time = async (source) => {
      const batches = [];
      for (let batch = 0; batch < 7; ++batch) {
        const sources = Array.from({length: 20}, source);
        const start = performance.now();
        for (const one of sources) {
          const reply = await submit(one, {op: 'decode', name: 'photo.st', reduced: false}).done;
          await paint(canvas, reply);
        }
        batches.push((performance.now() - start) / 20);
      }
      return batches.slice(1).sort((a, b) => a - b)[3];
    };
    return {bytes: await time(() => data.slice().buffer), file: await time(() => file)};
  }, bytes);
  figures.photo_640x480_ms = {native, library_in_worker: library, page_from_bytes: pageTimes.bytes,
    page_from_file: pageTimes.file};
  await page.close();
  assert.ok(library <= 2 * native, `the library: ${library} ms in the worker, ${native} ms natively`);
});

// Firefox through WebDriver BiDi, where puppeteer has no downloads: the
// pictures, the colour switch and a failure, as in Chromium.
test('Firefox: the same pixels, the colour switch, a failure', async () => {
  const firefox = await puppeteer.launch({browser: 'firefox', executablePath: process.env.VMCONVRT_FIREFOX,
    headless: true});
  try {
    const page = await firefox.newPage();
    page.on('request', (request) => watchNetwork(request.url()));
    page.on('pageerror', (error) => pageErrors.push(`Firefox: ${error.message}`));
    await page.goto(`${origin}/`);
    await page.waitForSelector('html[data-ready="true"]');
    const names = ['house.pic', 'ega10-packed.st', 'cga4-gif.gif', 'bitmap-png.png', 'vga13-pcx.pcx', 'photo.jpg',
      'anim.webp', 'damaged.st'];
    await pick(page, ...names);
    await settled(page, names);
    for (const name of names.slice(0, -1)) assert.deepEqual(await canvasPixels(page, name), pixels[`${name}-f.png`], name);
    await setColors(page, 'house.pic', '16');
    assert.equal(await page.$eval(card('house.pic'), (node) => node.querySelector('.details').textContent.includes('16 colours')), true);
    const message = await page.$eval(`${card('damaged.st')} [data-role="message"]`, (node) => node.textContent);
    assert.equal(message, 'could not load input file damaged.st.');
    await page.screenshot({path: path.join(artefacts, 'firefox.png')});
  } finally {
    await firefox.close();
  }
});

test('no request leaves the page\'s own origin', () => {
  for (const file of ['index.html', 'app.js', 'worker.js', 'vmconvrt.js', 'vmconvrt.wasm']) {
    assert.ok(seen.some((url) => url === `${origin}/${file}` || url === `${origin}/` && file === 'index.html'),
      `${file} was never seen asked for: the listening misses something`);
  }
  assert.deepEqual(outside, []);
  assert.deepEqual(pageErrors, []);
});
