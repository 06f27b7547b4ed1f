// The page: files in by dropping or picking, a card for each, saves out as
// downloads. Every conversion runs in the worker (engine.js); the page
// keeps each file as the browser gave it and reads it again for each job.
import {Cancelled, paint, start, stats, submit} from './engine.js';
import {detailsMarkup, escape, KIND_OF_FORMAT, KINDS} from './details.js';
import {zip} from './zip.js';

const SAVES = [
  ['png', 'PNG', 'png'],
  ['gif', 'GIF', 'gif'],
  ['tif', 'TIFF', 'tif'],
  ['pcx', 'PCX', 'pcx'],
  ['st', 'Picture file', 'st'],
];
const ZOOMS = [['fit', 'Fit'], ['1', '1:1'], ['2', '2×'], ['4', '4×']];
// The layout of a picture of today, as --colors=N takes it; 0 is the rule
// (a palette picture keeps its own, any other the fewest that hold its
// colours, else 256 reduced).
const LAYOUT_CHOICES = [['0', 'Automatic'], ['256', '256 colours'], ['16', '16 colours'], ['4', '4 colours'],
  ['2', '2 colours']];
// Screens whose pixels were not square: each filled a 4:3 monitor.
const WIDE_SCREENS = [[320, 200], [640, 200], [640, 350]];
const PHASES = {read: 'Reading', draw: 'Drawing', write: 'Writing'};

const cardsBox = document.getElementById('cards');
const statusLine = document.getElementById('status');
const tools = document.getElementById('tools');
let ready = false;
let cardCount = 0;
let skipped = 0;
const cards = new Set();

// For the tests: the module's memory, and when it was ready.
globalThis.vmconvrtStats = stats;

// ---- Files in ----

function baseName(name) {
  const file = name.slice(name.lastIndexOf('/') + 1);
  const dot = file.lastIndexOf('.');
  return dot > 0 ? file.slice(0, dot) : file;
}

function addFiles(entries) {
  entries.sort((a, b) => a.path.localeCompare(b.path, undefined, {numeric: true}));
  for (const entry of entries) cards.add(new Card(entry.file, entry.path, entry.inFolder));
  showStatus();
}

function readDirectory(directory) {
  const reader = directory.createReader();
  const all = [];
  return new Promise((resolve, reject) => {
    const more = () => reader.readEntries((batch) => {
      if (batch.length === 0) resolve(all);
      else { all.push(...batch); more(); }
    }, reject);
    more();
  });
}

async function walk(entry, found) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    found.push({file, path: entry.fullPath.replace(/^\//, ''), inFolder: true});
  } else if (entry.isDirectory) {
    for (const inner of await readDirectory(entry)) await walk(inner, found);
  }
}

async function dropped(transfer) {
  // The items are valid only during the event: everything is taken now.
  const taken = [...transfer.items].filter((item) => item.kind === 'file')
    .map((item) => ({entry: item.webkitGetAsEntry?.() ?? null, file: item.getAsFile()}));
  const found = [];
  for (const {entry, file} of taken) {
    if (entry?.isDirectory) {
      try {
        await walk(entry, found);
      } catch (error) {
        statusLine.textContent = `The folder ${entry.name} could not be read: ${error.message}`;
      }
    } else if (file !== null) found.push({file, path: file.name, inFolder: false});
  }
  addFiles(found);
}

document.addEventListener('dragover', (event) => {
  if (!event.dataTransfer?.types.includes('Files')) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
  if (!event.dataTransfer?.types.includes('Files')) return;
  event.preventDefault();
  document.body.classList.remove('dragging');
  dropped(event.dataTransfer);
});

for (const [inputId, buttonId] of [['files', 'pick-files'], ['folder', 'pick-folder']]) {
  const input = document.getElementById(inputId);
  document.getElementById(buttonId).addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const inFolder = input.id === 'folder';
    addFiles([...input.files].map((file) => ({file, path: inFolder && file.webkitRelativePath || file.name, inFolder})));
    input.value = '';
  });
}

// ---- Saving, and the status line ----

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function showStatus(text) {
  if (text !== undefined) {
    statusLine.textContent = text;
    return;
  }
  if (!ready) return;
  const shown = [...cards].filter((card) => card.state === 'shown').length;
  const parts = [cards.size === 0 ? 'Ready: drop pictures or a folder, or choose them.'
    : `${cards.size} ${cards.size === 1 ? 'file' : 'files'}, ${shown} shown.`];
  if (skipped === 1) parts.push('1 file in a folder was not a picture and was left out.');
  else if (skipped > 1) parts.push(`${skipped} files in folders were not pictures and were left out.`);
  statusLine.textContent = parts.join(' ');
  tools.hidden = cards.size === 0;
}

// ---- A card ----

// A card is written as markup and its events are heard on the list of
// cards: a node the script never touches costs the script's heap nothing,
// so a hundred cards take hardly more of it than one. What shows follows
// the card's data-state, data-kind, data-cancelled and aria-busy (style.css).

function cardMarkup(number, name) {
  const n = escape(name);
  const zooms = ZOOMS.map(([value, label]) =>
    `<label><input type="radio" name="zoom-${number}" value="${value}"> ${label}</label>`).join('');
  const layouts = LAYOUT_CHOICES.map(([value, label]) => `<option value="${value}">${label}</option>`).join('');
  const saves = SAVES.map(([format, label]) => `<button type="button" data-action="save" data-format="${format}" ` +
    `aria-label="Save ${n} as ${label}">${label}</button>`).join('');
  return `<header><div><h2 id="card-${number}">${n}</h2><p class="summary"></p></div>` +
    `<button type="button" class="remove" data-action="remove" aria-label="Remove ${n}">×</button></header>` +
    `<div class="work"><span class="phase">Waiting</span><progress max="100" aria-label="Progress of ${n}"></progress>` +
    `<button type="button" data-role="cancel" data-action="cancel" aria-label="Cancel ${n}">Cancel</button></div>` +
    '<p class="message" data-role="message" role="alert" hidden></p>' +
    `<button type="button" class="retry" data-action="retry" aria-label="Try ${n} again">Try again</button>` +
    `<div class="body"><div class="view" tabindex="0" role="group" aria-label="${n}, the picture">` +
    `<canvas data-role="picture" role="img" aria-label="${n}" width="0" height="0"></canvas></div>` +
    '<div class="side"><fieldset class="controls" disabled>' +
    `<fieldset class="zoom"><legend>Zoom</legend>${zooms}</fieldset>` +
    '<label class="colors">Colours <select data-role="colors"><option value="256">256 colours (/f)</option>' +
    '<option value="16">16 colours (/r)</option></select></label>' +
    `<label class="layout">Colours <select data-role="layout">${layouts}</select></label>` +
    '<label class="dither"><input type="checkbox" data-role="dither" checked> Dithering</label>' +
    '<label class="frame">Frame <input type="number" data-role="frame" min="1" value="1" inputmode="numeric">' +
    ' <span data-role="frames"></span></label>' +
    `<div class="saves" role="group" aria-label="Save ${n} as"><span>Save as</span>${saves}</div></fieldset>` +
    '<div class="details-box"></div></div></div>';
}

const byNumber = new Map();
let viewWidth = 0;
addEventListener('resize', () => { viewWidth = 0; });

function cardOf(node) {
  return byNumber.get(Number(node.closest('.card')?.dataset.card));
}

cardsBox.addEventListener('click', (event) => {
  const button = event.target.closest('button[data-action]');
  const card = button && cardOf(button);
  if (!card) return;
  const action = button.dataset.action;
  if (action === 'remove') card.remove();
  else if (action === 'cancel') card.job?.cancel();
  else if (action === 'retry') card.read();
  else if (action === 'save') card.save(button.dataset.format);
});

cardsBox.addEventListener('change', (event) => {
  const card = cardOf(event.target);
  if (!card) return;
  const control = event.target;
  if (control.type === 'radio') {
    card.setZoom(control.value);
    return;
  }
  const choice = card.choice;
  const role = control.dataset.role;
  if (role === 'colors') choice.reduced = control.value === '16';
  else if (role === 'layout') choice.colors = Number(control.value);
  else if (role === 'dither') choice.dither = control.checked;
  else if (role === 'frame') {
    const frames = card.report?.frames ?? 1;
    const frame = Math.min(Math.max(Math.round(Number(control.value)) || 1, 1), frames);
    control.value = String(frame);
    if (frame - 1 === choice.frame) return;
    choice.frame = frame - 1;
  } else return;
  card.read();
});

class Card {
  constructor(file, path, inFolder) {
    this.file = file;
    this.name = path;
    this.inFolder = inFolder;
    // What the program's options would say: /r, --colors, --dither, --frame.
    this.choice = {reduced: false, colors: 0, dither: true, frame: 0};
    this.report = null;
    this.job = null;
    this.details = null;
    this.size = null;
    this.zoom = null;
    this.progressShown = false;
    this.saying = false;
    this.number = ++cardCount;
    byNumber.set(this.number, this);
    this.root = document.createElement('article');
    this.root.className = 'card';
    this.root.dataset.file = path;
    this.root.dataset.card = String(this.number);
    this.root.setAttribute('aria-labelledby', `card-${this.number}`);
    this.root.innerHTML = cardMarkup(this.number, path);
    this.setState('reading');
    cardsBox.append(this.root);
    this.read();
  }

  part(selector) {
    return this.root.querySelector(selector);
  }

  // reading, shown or failed, as data-state says it too.
  setState(state) {
    this.state = state;
    this.root.dataset.state = state;
  }

  // The bar and the message are touched only once a job has shown them:
  // most cards never need either.
  setBusy(busy) {
    this.root.setAttribute('aria-busy', String(busy));
    this.part('.controls').disabled = busy;
    if (busy && this.progressShown) {
      this.part('.phase').textContent = 'Waiting';
      this.part('progress').removeAttribute('value');
      this.progressShown = false;
    }
  }

  onProgress(phase, done, rows) {
    this.progressShown = true;
    this.part('.phase').textContent = PHASES[phase] ?? phase;
    this.part('progress').value = rows > 0 ? Math.floor((100 * done) / rows) : 0;
  }

  // The failure's message on the card; null takes it away.
  say(text) {
    if (text === null && !this.saying) return;
    this.saying = text !== null;
    const message = this.part('[data-role="message"]');
    message.textContent = text ?? '';
    message.hidden = text === null;
  }

  async read() {
    if (this.state !== 'shown') this.setState('reading');
    this.say(null);
    delete this.root.dataset.cancelled;
    this.setBusy(true);
    this.details?.cancel(); // of the choice before
    let drawn = null;
    let shown = false;
    this.job = submit(this.file, {op: 'decode', name: this.name, ...this.choice}, {
      onProgress: (phase, done, rows) => this.onProgress(phase, done, rows),
      onReply: (reply) => { if (reply.op === 'picture') drawn = this.draw(reply); },
    });
    try {
      await this.job.done;
      await drawn;
      shown = true;
    } catch (error) {
      if (!this.root.isConnected) return;
      if (error instanceof Cancelled) {
        this.say('Cancelled.');
        this.root.dataset.cancelled = '';
      } else if (this.inFolder && error.kind === 0 && error.status === 1) {
        skipped += 1; // not a picture, and not asked for by name
        this.remove();
        return;
      } else {
        this.say(error.message);
      }
      if (this.state !== 'shown') this.setState('failed');
    } finally {
      this.job = null;
      if (this.root.isConnected) this.setBusy(false);
      showStatus();
    }
    if (shown && this.root.isConnected) this.readDetails();
  }

  // The details are a job of their own, queued behind the pictures already
  // waiting: the library's object decodes the file again (a photograph's
  // colours reduced once more), and a folder's pictures come first.
  async readDetails() {
    this.root.dataset.details = 'waiting';
    const job = this.details = submit(this.file, {op: 'info', name: this.name, ...this.choice});
    let markup;
    try {
      markup = detailsMarkup(JSON.parse((await job.done).json), this.report);
    } catch (error) {
      if (error instanceof Cancelled) return; // a newer choice's take their place, or the card went
      markup = `<p>No details: ${escape(error.message)}</p>`;
    } finally {
      if (this.details === job) this.details = null;
    }
    if (!this.root.isConnected) return;
    this.part('.details-box').innerHTML = markup;
    this.root.dataset.details = 'shown';
  }

  async draw(reply) {
    const {width, height} = reply;
    const canvas = this.part('canvas');
    await paint(canvas, reply);
    const kind = KIND_OF_FORMAT[reply.kind];
    const wide = WIDE_SCREENS.some(([w, h]) => w === width && h === height);
    this.size = {width, shownHeight: wide ? (width * 3) / 4 : height};
    this.root.dataset.kind = kind;
    this.showReport(reply.report);
    this.part('.summary').textContent = `${KINDS[kind] ?? kind}, ${width} × ${height}, ${reply.colors} colours` +
      (wide ? ', shown at the 4:3 shape of its screen' : '');
    canvas.setAttribute('aria-label',
      `${this.name}: ${KINDS[kind] ?? kind} of ${width} × ${height} pixels in ${reply.colors} colours`);
    const first = this.state !== 'shown';
    this.setState('shown');
    this.setZoom(first ? this.fittingZoom() : this.zoom);
  }

  // The frame choice for an animated picture, and dithering where colours
  // were reduced (elsewhere it changes nothing).
  showReport(report) {
    this.report = report;
    this.root.dataset.frames = String(report.frames);
    if (report.frames > 1) {
      this.part('[data-role="frame"]').max = String(report.frames);
      this.part('[data-role="frames"]').textContent = `of ${report.frames}`;
    }
    this.part('[data-role="dither"]').disabled = report.colorsReduced === 0;
  }

  // The largest whole zoom at which the picture fits the card, else Fit:
  // the room is the picture's column less the view's padding, the same in
  // every card.
  fittingZoom() {
    viewWidth ||= parseFloat(getComputedStyle(this.part('.body')).gridTemplateColumns) - 16;
    const room = viewWidth > 0 ? viewWidth : 640;
    for (const zoom of [4, 2, 1]) {
      if (this.size.width * zoom <= room && this.size.shownHeight * zoom <= 720) return String(zoom);
    }
    return 'fit';
  }

  setZoom(zoom) {
    if (zoom !== this.zoom) this.part(`.zoom input[value="${zoom}"]`).checked = true;
    this.zoom = zoom;
    this.root.dataset.zoom = zoom;
    const {width, shownHeight} = this.size;
    const canvas = this.part('canvas');
    const style = canvas.style;
    canvas.classList.toggle('smooth', zoom === 'fit');
    if (zoom === 'fit') {
      style.width = '100%';
      style.maxWidth = `${width * 4}px`;
      style.height = 'auto';
      style.aspectRatio = `${width} / ${shownHeight}`;
    } else {
      style.maxWidth = '';
      style.aspectRatio = '';
      style.width = `${width * Number(zoom)}px`;
      style.height = `${Math.round(shownHeight * Number(zoom))}px`;
    }
  }

  outputName(format) {
    return `${baseName(this.name)}.${SAVES.find(([f]) => f === format)[2]}`;
  }

  // The saved file's name and bytes, or null when it failed or was
  // cancelled (the card says which).
  async encode(format) {
    const output = this.outputName(format);
    this.setBusy(true);
    this.say(null);
    this.job = submit(this.file, {op: 'encode', name: this.name, ...this.choice, format, output},
      {onProgress: (phase, done, rows) => this.onProgress(phase, done, rows)});
    try {
      const reply = await this.job.done;
      return {name: output, bytes: new Uint8Array(reply.bytes)};
    } catch (error) {
      if (this.root.isConnected) this.say(error instanceof Cancelled ? 'Saving cancelled.' : error.message);
      return null;
    } finally {
      this.job = null;
      if (this.root.isConnected) this.setBusy(false);
    }
  }

  async save(format) {
    const saved = await this.encode(format);
    if (saved !== null) download(new Blob([saved.bytes], {type: 'application/octet-stream'}), saved.name);
  }

  remove() {
    this.job?.cancel();
    this.details?.cancel();
    this.root.remove();
    byNumber.delete(this.number);
    cards.delete(this);
    showStatus();
  }
}

// ---- All pictures ----

const zipButton = document.getElementById('zip');
const zipFormat = document.getElementById('zip-format');
let zipping = null;

zipButton.addEventListener('click', async () => {
  if (zipping !== null) {
    zipping.cancelled = true;
    zipping.card?.job?.cancel();
    return;
  }
  const run = zipping = {cancelled: false, card: null};
  zipButton.textContent = 'Cancel the ZIP';
  const shown = [...cards].filter((card) => card.state === 'shown');
  const files = [];
  const names = new Set();
  for (const [index, card] of shown.entries()) {
    if (run.cancelled) break;
    showStatus(`Saving ${index + 1} of ${shown.length} for the ZIP…`);
    run.card = card;
    const saved = await card.encode(zipFormat.value);
    if (saved === null) continue;
    let name = saved.name;
    for (let n = 2; names.has(name); ++n) name = `${baseName(saved.name)}-${n}.${zipFormat.value}`;
    names.add(name);
    files.push({name, bytes: saved.bytes});
  }
  zipping = null;
  zipButton.textContent = 'Save all as ZIP';
  if (run.cancelled) {
    showStatus('The ZIP was cancelled.');
    return;
  }
  const archive = zip(files);
  if (archive instanceof Error) showStatus(`No ZIP: ${archive.message}`);
  else {
    download(archive, `pictures-${zipFormat.value}.zip`);
    showStatus(`${files.length} of ${shown.length} pictures saved in the ZIP.`);
  }
});

document.getElementById('clear').addEventListener('click', () => {
  for (const card of [...cards]) card.remove();
  skipped = 0;
  showStatus();
});

start().then(() => {
  ready = true;
  document.documentElement.dataset.ready = 'true';
  showStatus();
}, (error) => {
  document.documentElement.dataset.ready = 'failed';
  statusLine.textContent = `This browser could not start the converter: ${error.message}`;
});
