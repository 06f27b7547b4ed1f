// The converter as the page sees it: the WebAssembly module compiled once,
// one worker that runs it, and a queue of jobs handed to the worker one at
// a time, so that a queued job can be dropped and the running one ended
// (by ending the worker: a decode cannot hear a message while it runs).

export class Cancelled extends Error {
  constructor() { super('conversion cancelled.'); }
}

// A failure the library reported, with its status (a VMC_ERROR_) and message.
export class Failed extends Error {
  constructor(reply) {
    super(reply.message);
    this.status = reply.status;
    this.kind = reply.kind;
  }
}

export const stats = {heapBytes: 0, workersStarted: 0, readyAt: 0};

let module = null;
let worker = null;
let workerReady = false;
let dead = null; // why no worker can run: every job fails with it
const queue = [];
let running = null;
let nextId = 1;

async function compile(url) {
  try {
    return await WebAssembly.compileStreaming(fetch(url));
  } catch (error) {
    // A server that does not call .wasm application/wasm.
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
    return WebAssembly.compile(await response.arrayBuffer());
  }
}

export async function start() {
  module = await compile('vmconvrt.wasm');
  stats.readyAt = performance.now();
  startWorker();
  pump();
}

function startWorker() {
  worker = new Worker('worker.js');
  workerReady = false;
  stats.workersStarted += 1;
  worker.onmessage = (event) => received(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    broken(`the converter stopped: ${event.message || 'unknown error'}`);
  };
  worker.postMessage({op: 'start', module});
}

// The worker is in no state to go on: its job fails and a new one takes
// the rest, unless it broke before it was ready (a new one would too).
function broken(message) {
  worker.terminate();
  const job = running;
  running = null;
  if (job !== null) job.reject(new Failed({status: 3, message}));
  if (!workerReady) {
    dead = message;
    for (const waiting of queue.splice(0)) waiting.reject(new Failed({status: 3, message}));
    return;
  }
  startWorker();
  pump();
}

function received(reply) {
  if (reply.op === 'ready') {
    workerReady = true;
    return;
  }
  if (reply.op === 'broken') {
    broken(`the converter could not start: ${reply.message}`);
    return;
  }
  if (running === null || reply.id !== running.id) return;
  stats.heapBytes = reply.heap ?? stats.heapBytes;
  const job = running;
  if (reply.op === 'progress') {
    job.onProgress?.(reply.phase, reply.done, reply.rows);
    return;
  }
  if (reply.op === 'failed') {
    if (reply.broken) {
      broken(reply.message);
      return;
    }
    running = null;
    job.reject(new Failed(reply));
  } else {
    job.onReply?.(reply);
    if (!reply.last) return;
    running = null;
    job.resolve(reply);
  }
  pump();
}

async function pump() {
  if (running !== null || queue.length === 0 || worker === null) return;
  const job = queue.shift();
  running = job;
  let bytes = job.source;
  try {
    if (bytes instanceof Blob) bytes = await bytes.arrayBuffer();
  } catch (error) {
    if (running === job) {
      running = null;
      job.reject(new Failed({status: 1, message: `${job.message.name}: could not be read (${error.message}).`}));
      pump();
    }
    return;
  }
  if (running !== job) return; // cancelled while the file was read
  worker.postMessage({...job.message, id: job.id, bytes}, [bytes]);
}

// A decode's picture reply onto a canvas at 1:1; its pixel buffer goes
// back to the worker for the next picture. A large picture is put a band
// at a time, a task each, so that the page keeps answering meanwhile.
const PAINT_PIXELS = 1 << 20;

export async function paint(canvas, reply) {
  const {width, height} = reply;
  canvas.width = width;
  canvas.height = height;
  if (width === 0 || height === 0) return;
  const pixels = new ImageData(new Uint8ClampedArray(reply.rgba), width, height);
  const context = canvas.getContext('2d');
  const band = Math.max(1, Math.floor(PAINT_PIXELS / width));
  for (let y = 0; y < height; y += band) {
    if (y > 0) await new Promise((resolve) => setTimeout(resolve, 0));
    context.putImageData(pixels, 0, 0, 0, y, width, Math.min(band, height - y));
  }
  worker.postMessage({op: 'recycle', buffer: reply.rgba}, [reply.rgba]);
}

// Runs a job on a file (a Blob, read when the job starts) or on bytes (an
// ArrayBuffer, handed over to the worker): message is {op, name, ...}. The promise
// gives the last reply; onReply sees every other one, onProgress the
// progress. cancel() drops or ends it, and the promise fails with Cancelled.
export function submit(source, message, {onReply, onProgress} = {}) {
  let resolve, reject;
  const done = new Promise((yes, no) => { resolve = yes; reject = no; });
  const job = {id: nextId++, source, message, onReply, onProgress, resolve, reject};
  if (dead !== null) reject(new Failed({status: 3, message: dead}));
  else queue.push(job);
  pump();
  return {
    done,
    cancel() {
      const queued = queue.indexOf(job);
      if (queued >= 0) queue.splice(queued, 1);
      else if (running === job) {
        running = null;
        worker.terminate();
        startWorker();
      } else return;
      reject(new Cancelled());
      pump();
    },
  };
}
