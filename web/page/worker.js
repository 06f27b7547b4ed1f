// The page's worker: the C library compiled to WebAssembly, one job at a
// time. The page hands it the compiled module first, then jobs; each reply
// carries its job's id, and the last reply of a job says `last`. A job
// runs to its end without reading messages: the page cancels one by
// ending the worker.
'use strict';
importScripts('vmconvrt.js');

const MESSAGE_BYTES = 1024;
const INFO_BYTES = 1 << 16;
const BAND_BYTES = 4 << 20; // RGBA copied out of the library's memory at a time
const FORMATS = {st: 2, pcx: 3, png: 4, gif: 5, tif: 6};

const SPARE_BYTES = 16 << 20; // the largest RGBA buffer kept for the next picture

const encoder = new TextEncoder();
const decoder = new TextDecoder();
let lib = null;
const waiting = [];
// The last picture's RGBA, given back by the page once drawn: fresh memory
// costs a page fault every 4 KiB, which is most of a small picture's time.
let spare = null;

self.onmessage = (event) => {
  const job = event.data;
  if (job.op === 'start') start(job.module);
  else if (job.op === 'recycle') spare = job.buffer.byteLength <= SPARE_BYTES ? job.buffer : null;
  else if (lib === null) waiting.push(job);
  else run(job);
};

function start(module) {
  createVmconvrt({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance, module),
        (error) => self.postMessage({op: 'broken', message: String(error)}));
      return {};
    },
  }).then((instance) => {
    lib = instance;
    self.postMessage({op: 'ready'});
    for (const job of waiting.splice(0)) run(job);
  }, (error) => self.postMessage({op: 'broken', message: String(error)}));
}

function run(job) {
  job.started = performance.now();
  const scope = new Scope();
  const reply = (fields, transfer = []) =>
    self.postMessage({id: job.id, heap: lib.HEAPU8.length, ...fields}, transfer);
  try {
    if (job.op === 'decode') decode(job, scope, reply);
    else if (job.op === 'info') info(job, scope, reply);
    else if (job.op === 'encode') encode(job, scope, reply);
    else reply({op: 'failed', last: true, message: `no such job: ${job.op}`});
  } catch (error) {
    // The module's own memory ran out, or its JavaScript failed: a fresh
    // worker is the only sure state after that.
    reply({op: 'failed', last: true, broken: true, status: 3,
      message: error instanceof RangeError ? 'out of memory.' : String(error)});
  } finally {
    scope.release();
  }
}

// What a job took from the library's memory, given back at its end.
class Scope {
  constructor() { this.blocks = []; this.pictures = []; }
  take(bytes) {
    const block = lib._malloc(Math.max(bytes, 1));
    if (block === 0) throw new RangeError('out of memory');
    this.blocks.push(block);
    return block;
  }
  bytes(buffer) {
    const block = this.take(buffer.byteLength);
    lib.HEAPU8.set(new Uint8Array(buffer), block);
    return block;
  }
  text(text) {
    const bytes = encoder.encode(text);
    const block = this.take(bytes.length + 1);
    lib.HEAPU8.set(bytes, block);
    lib.HEAPU8[block + bytes.length] = 0;
    return block;
  }
  release() {
    for (const picture of this.pictures) lib._vmc_picture_free(picture);
    for (const block of this.blocks) lib._free(block);
  }
}

function textAt(block, size) {
  const heap = lib.HEAPU8;
  let end = block;
  while (end < block + size && heap[end] !== 0) ++end;
  return decoder.decode(heap.subarray(block, end)).trim();
}

// Progress as whole percents, one message each, once the job has taken
// long enough for a bar to be worth showing.
const QUIET_MS = 40;
function reportProgress(job, phase) {
  let shown = -1;
  return (done, rows) => {
    const percent = rows > 0 ? Math.floor((100 * done) / rows) : 0;
    if (percent !== shown && performance.now() - job.started >= QUIET_MS) {
      shown = percent;
      self.postMessage({id: job.id, op: 'progress', phase, done, rows});
    }
    return 0;
  };
}

// The job's choices as vmw_decode and vmw_info take them: a version-2
// picture's 16 colours, a picture of today's layout (0: the rule),
// dithering, the frame.
function choices(job) {
  return [job.reduced ? 1 : 0, job.colors >>> 0, job.dither === false ? 0 : 1, job.frame >>> 0];
}

// The picture, or null after the failure's reply.
function read(job, scope, reply, input) {
  const message = scope.take(MESSAGE_BYTES);
  const slot = scope.take(4);
  lib.onProgress = reportProgress(job, 'read');
  const status = lib._vmw_decode(input.data, input.size, ...choices(job), input.name, 1, slot, message,
    MESSAGE_BYTES);
  lib.onProgress = null;
  if (status !== 0) {
    reply({op: 'failed', last: true, status, kind: input.kind, message: textAt(message, MESSAGE_BYTES)});
    return null;
  }
  const picture = lib.HEAPU32[slot >> 2];
  scope.pictures.push(picture);
  return picture;
}

function inputOf(job, scope) {
  const data = scope.bytes(job.bytes);
  const size = job.bytes.byteLength;
  return {data, size, name: scope.text(job.name), kind: lib._vmc_identify(data, size)};
}

// What the reading did to the colours and frames: vmc_report's five words.
function reportOf(picture, scope) {
  const block = scope.take(20);
  lib._vmc_picture_report(picture, block);
  const [colorsFound, colorsReduced, transparent, frames, frame] = lib.HEAPU32.subarray(block >> 2, (block >> 2) + 5);
  return {colorsFound, colorsReduced, transparent: transparent !== 0, frames, frame};
}

function decode(job, scope, reply) {
  const input = inputOf(job, scope);
  const picture = read(job, scope, reply, input);
  if (picture === null) return;
  const width = lib._vmc_width(picture) >>> 0;
  const height = lib._vmc_height(picture) >>> 0;
  const bytes = width * height * 4;
  const rgba = spare?.byteLength === bytes ? new Uint8ClampedArray(spare) : new Uint8ClampedArray(bytes);
  spare = null;
  const band = Math.max(1, Math.floor(BAND_BYTES / Math.max(1, width * 4)));
  const rows = scope.take(Math.min(band, Math.max(height, 1)) * width * 4);
  const progress = reportProgress(job, 'draw');
  for (let y = 0; y < height; y += band) {
    const count = Math.min(band, height - y);
    const status = lib._vmw_rgba(picture, y, count, rows);
    if (status !== 0) {
      reply({op: 'failed', last: true, status, kind: input.kind, message: `${job.name}: this picture's layout cannot be shown.`});
      return;
    }
    rgba.set(lib.HEAPU8.subarray(rows, rows + count * width * 4), y * width * 4);
    progress(y + count, height);
  }
  reply({op: 'picture', kind: input.kind, width, height, layout: lib._vmc_layout(picture),
    colors: lib._vmc_palette(picture, 0), report: reportOf(picture, scope), rgba: rgba.buffer, last: true},
  [rgba.buffer]);
}

// The library's --info object for the file and the job's choices.
function info(job, scope, reply) {
  const input = inputOf(job, scope);
  const json = scope.take(INFO_BYTES);
  const message = scope.take(MESSAGE_BYTES);
  const status = lib._vmw_info(input.data, input.size, ...choices(job), input.name, json, INFO_BYTES, message,
    MESSAGE_BYTES);
  if (status !== 0) reply({op: 'failed', last: true, status, kind: input.kind, message: textAt(message, MESSAGE_BYTES)});
  else reply({op: 'info', last: true, json: textAt(json, INFO_BYTES)});
}

function encode(job, scope, reply) {
  const format = FORMATS[job.format];
  if (format === undefined) {
    reply({op: 'failed', last: true, status: 6, message: `no such format: ${job.format}`});
    return;
  }
  const input = inputOf(job, scope);
  const picture = read(job, scope, reply, input);
  if (picture === null) return;
  const slots = scope.take(8);
  const message = scope.take(MESSAGE_BYTES);
  lib.onProgress = reportProgress(job, 'write');
  const status = lib._vmw_encode(picture, format, scope.text(job.output), 1, slots, slots + 4, message,
    MESSAGE_BYTES);
  lib.onProgress = null;
  if (status !== 0) {
    reply({op: 'failed', last: true, status, kind: input.kind, message: textAt(message, MESSAGE_BYTES)});
    return;
  }
  const data = lib.HEAPU32[slots >> 2];
  const size = lib.HEAPU32[(slots + 4) >> 2];
  const bytes = lib.HEAPU8.slice(data, data + size);
  lib._vmc_free(data);
  reply({op: 'encoded', last: true, bytes: bytes.buffer}, [bytes.buffer]);
}
