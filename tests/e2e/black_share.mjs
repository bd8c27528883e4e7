// Prints how many pixels in a thousand of an area of a PNG are black or
// nearly so (every channel below 8), so a window test can tell a drawing in
// its own colours from a box drawn black. Reads the 8-bit RGB and RGBA,
// non-interlaced pictures the screenshot tool saves.
//
//   node black_share.mjs FILE.png X Y W H
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

const [file, ...area] = process.argv.slice(2);
const [x0, y0, w, h] = area.map(Number);
if (!file || area.length !== 4 || [x0, y0, w, h].some((v) => !Number.isInteger(v) || v < 0) || w === 0 || h === 0) {
  console.error('usage: node black_share.mjs FILE.png X Y W H');
  process.exit(2);
}
const png = readFileSync(file);
let width = 0;
let height = 0;
let channels = 0;
const data = [];
for (let at = 8; at < png.length; ) {
  const length = png.readUInt32BE(at);
  const type = png.toString('latin1', at + 4, at + 8);
  const body = png.subarray(at + 8, at + 8 + length);
  if (type === 'IHDR') {
    width = body.readUInt32BE(0);
    height = body.readUInt32BE(4);
    const [depth, colour, , , interlace] = body.subarray(8, 13);
    channels = { 2: 3, 6: 4 }[colour] ?? 0;
    if (depth !== 8 || channels === 0 || interlace !== 0) {
      console.error(`${file}: not an 8-bit RGB or RGBA picture without interlace`);
      process.exit(1);
    }
  } else if (type === 'IDAT') {
    data.push(body);
  }
  at += 12 + length;
}
const raw = inflateSync(Buffer.concat(data));
const stride = width * channels;
const rows = Buffer.alloc(stride * height);
// Undoes each row's filter (None, Sub, Up, Average, Paeth).
for (let y = 0; y < height; y++) {
  const filter = raw[y * (stride + 1)];
  const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
  for (let i = 0; i < stride; i++) {
    const a = i >= channels ? rows[y * stride + i - channels] : 0;
    const b = y > 0 ? rows[(y - 1) * stride + i] : 0;
    const c = i >= channels && y > 0 ? rows[(y - 1) * stride + i - channels] : 0;
    let guess = 0;
    if (filter === 1) guess = a;
    else if (filter === 2) guess = b;
    else if (filter === 3) guess = (a + b) >> 1;
    else if (filter === 4) {
      const p = a + b - c;
      const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      guess = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    rows[y * stride + i] = (line[i] + guess) & 0xff;
  }
}
let black = 0;
let all = 0;
for (let y = y0; y < Math.min(height, y0 + h); y++) {
  for (let x = x0; x < Math.min(width, x0 + w); x++) {
    const p = y * stride + x * channels;
    if (Math.max(rows[p], rows[p + 1], rows[p + 2]) < 8) black++;
    all++;
  }
}
console.log(all === 0 ? 0 : Math.round((black * 1000) / all));
