// A picture's details, from the library's --info object: the keys the page
// knows first, in the order a reader wants them, with labels and their
// values in words; any other key after them, in the library's order, its
// name made readable.

export const KINDS = {
  v2: 'Vellumark 2.x picture',
  picture: 'Vellumark 3.0 picture file',
  pcx: 'PCX',
  png: 'PNG',
  gif: 'GIF',
  tiff: 'TIFF',
  bmp: 'BMP',
  jpeg: 'JPEG',
  webp: 'WebP',
};

// By the library's VMC_FORMAT_ numbers.
export const KIND_OF_FORMAT = [null, 'v2', 'picture', 'pcx', 'png', 'gif', 'tiff', 'bmp', 'jpeg', 'webp'];

export const LAYOUTS = {
  '8bit': '8 bits a pixel (256 colours)',
  '4plane': 'four bit planes (16 colours)',
  '1bit': '1 bit a pixel (2 colours)',
  '2bit': '2 bits a pixel (4 colours)',
};

// What the reading did to a picture of today's colours and frames comes
// after its size.
const KNOWN = [
  ['kind', 'Kind', null], // in words: ours, or the library's format
  ['size', 'Size', null], // width and height together
  ['colors_found', 'Colours found', null],
  ['colors_reduced', 'Reduced to', (value) => `${value} colours`],
  ['transparency', 'Transparency', null], // from the picture's report
  ['frames', 'Frames', null], // with the frame shown
  ['layout', 'Layout', (value) => LAYOUTS[value] ?? value],
  ['colors_in_map', 'Colours in the map', null],
  ['colors_used', 'Colours used', null],
  ['packing', 'Packing', null],
];

function readable(key) {
  const words = key.replace(/_/g, ' ').replace(/colors/g, 'colours').replace(/color/g, 'colour');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function escape(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// As markup, which the card takes whole: no node of it is ever touched.
function valueMarkup(value) {
  if (Array.isArray(value)) {
    if (value.every((item) => item === null || typeof item !== 'object')) return escape(value.map(String).join(', '));
    return `<ol>${value.map((item) => `<li>${valueMarkup(item)}</li>`).join('')}</ol>`;
  }
  if (value !== null && typeof value === 'object') {
    return listMarkup(Object.entries(value).map(([key, inner]) => [readable(key), valueMarkup(inner)]));
  }
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  return escape(value);
}

function listMarkup(rows, className = '') {
  const items = rows.map(([label, markup]) => `<dt>${escape(label)}</dt><dd>${markup}</dd>`).join('');
  return `<dl${className ? ` class="${className}"` : ''}>${items}</dl>`;
}

// The details, from the library's --info object and the picture's report
// (vmc_picture_report: its transparency, which the object leaves out), as
// a <dl>. A file's name is the card's title already.
export function detailsMarkup(info, report) {
  const {file, format, ...rest} = info;
  const rows = [];
  rest.kind = KINDS[rest.kind] ?? format ?? rest.kind;
  if ('width' in rest && 'height' in rest) {
    rest.size = `${rest.width} × ${rest.height} pixels`;
    delete rest.width;
    delete rest.height;
  }
  if ('colors_found' in rest && !('colors_reduced' in rest)) rest.colors_found = `${rest.colors_found}, all kept`;
  if (report.transparent) rest.transparency = 'put on white';
  if ('frames' in rest) {
    rest.frames = `${rest.frames}, frame ${rest.frame + 1} shown`;
    delete rest.frame;
  }
  for (const [key, label, words] of KNOWN) {
    if (!(key in rest)) continue;
    rows.push([label, words ? escape(words(rest[key])) : valueMarkup(rest[key])]);
    delete rest[key];
  }
  for (const [key, value] of Object.entries(rest)) rows.push([readable(key), valueMarkup(value)]);
  return listMarkup(rows, 'details');
}
