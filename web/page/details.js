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

const KNOWN = [
  ['kind', 'Kind', (value) => KINDS[value] ?? value],
  ['size', 'Size', null], // width and height together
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

// What the reading did to the colours and frames (vmc_picture_report), as
// the program says it on reading; shown after the size.
function reportRows(report) {
  const rows = [];
  if (report.colorsFound > 0) {
    const reduced = report.colorsReduced > 0;
    rows.push(['Colours found', escape(reduced ? report.colorsFound : `${report.colorsFound}, all kept`)]);
    if (reduced) rows.push(['Reduced to', escape(`${report.colorsReduced} colours`)]);
  }
  if (report.transparent) rows.push(['Transparency', 'put on white']);
  if (report.frames > 1) rows.push(['Frames', escape(`${report.frames}, frame ${report.frame + 1} shown`)]);
  return rows;
}

// The details as a <dl>; report may be null.
export function detailsMarkup(info, report = null) {
  const rest = {...info};
  const rows = [];
  if ('width' in rest && 'height' in rest) {
    rest.size = `${rest.width} × ${rest.height} pixels`;
    delete rest.width;
    delete rest.height;
  }
  for (const [key, label, words] of KNOWN) {
    if (!(key in rest)) continue;
    rows.push([label, words ? escape(words(rest[key])) : valueMarkup(rest[key])]);
    delete rest[key];
    if (key === 'size' && report !== null) rows.push(...reportRows(report));
  }
  for (const [key, value] of Object.entries(rest)) rows.push([readable(key), valueMarkup(value)]);
  return listMarkup(rows, 'details');
}
