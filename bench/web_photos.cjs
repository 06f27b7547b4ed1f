// The page's module on photographs, under node (V8, as in Chromium): the
// worker's work on each file (the decode with its colours reduced as by
// default, and every row as RGBA), median of five runs, and the module's
// memory after them. The native side is web/test/picture_time.
//   node bench/web_photos.cjs web/dist FILE...
'use strict';
const fs = require('fs');
const path = require('path');

// The module is built for a worker: what it looks for there.
globalThis.importScripts = () => {};
globalThis.self = globalThis;
globalThis.location = {href: 'file:///'};

const dist = process.argv[2];
const createVmconvrt = new Function(`${fs.readFileSync(path.join(dist, 'vmconvrt.js'), 'utf8')}; return createVmconvrt;`)();
const wasm = new WebAssembly.Module(fs.readFileSync(path.join(dist, 'vmconvrt.wasm')));

function median(lib, data) {
  const input = lib._malloc(data.length);
  lib.HEAPU8.set(data, input);
  const slot = lib._malloc(4);
  const times = [];
  for (let run = 0; run < 5; ++run) {
    const start = performance.now();
    if (lib._vmw_decode(input, data.length, 0, 0, 1, 0, 0, 0, slot, 0, 0) !== 0) throw new Error('not decoded');
    const picture = lib.HEAPU32[slot >> 2];
    const height = lib._vmc_height(picture);
    const rgba = lib._malloc(lib._vmc_width(picture) * height * 4);
    lib._vmw_rgba(picture, 0, height, rgba);
    times.push(performance.now() - start);
    lib._free(rgba);
    lib._vmc_picture_free(picture);
  }
  lib._free(slot);
  lib._free(input);
  return times.sort((a, b) => a - b)[2];
}

createVmconvrt({
  instantiateWasm(imports, done) {
    WebAssembly.instantiate(wasm, imports).then((instance) => done(instance, wasm));
    return {};
  },
}).then((lib) => {
  for (const file of process.argv.slice(3)) {
    const ms = median(lib, fs.readFileSync(file));
    console.log(`${path.basename(file)}: ${ms.toFixed(0)} ms, module memory ${lib.HEAPU8.length >> 20} MiB`);
  }
});
