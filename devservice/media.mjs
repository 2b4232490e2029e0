// Pictures and sounds drawn in code for the demo data, so the stand-in needs no files on disk:
// PNG images (covers, inline pictures, avatars, QR placeholders) and short WAV tones.

import { createHash } from 'node:crypto';
import { deflateSync } from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typed = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

// Encodes an RGB picture; `pixel(x, y)` answers [r, g, b].
export function encodePng(width, height, pixel) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  let offset = 0;
  for (let y = 0; y < height; y++) {
    rows[offset++] = 0; // filter: none
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      rows[offset++] = r;
      rows[offset++] = g;
      rows[offset++] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // colour type: RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function seedBytes(text) {
  return createHash('sha256').update(text).digest();
}

function mix(a, b, t) {
  return Math.round(a + (b - a) * t);
}

// A diagonal two-colour gradient with a few soft discs, different for every name.
export function drawPicture(name, width, height) {
  const seed = seedBytes(name);
  const from = [seed[0], seed[1], seed[2]].map((v) => 40 + (v % 120));
  const to = [seed[3], seed[4], seed[5]].map((v) => 120 + (v % 130));
  const discs = [0, 1, 2].map((i) => ({
    x: (seed[6 + i] / 255) * width,
    y: (seed[9 + i] / 255) * height,
    r: (0.12 + (seed[12 + i] / 255) * 0.2) * Math.min(width, height),
  }));
  return encodePng(width, height, (x, y) => {
    const t = (x / width + y / height) / 2;
    let colour = from.map((c, i) => mix(c, to[i], t));
    for (const disc of discs) {
      if ((x - disc.x) ** 2 + (y - disc.y) ** 2 < disc.r ** 2) colour = colour.map((c) => mix(c, 255, 0.35));
    }
    return colour;
  });
}

// A QR-looking grid of modules derived from the text; it is only a placeholder to look at.
export function drawQrPlaceholder(text, size = 168) {
  const modules = 25;
  const bits = Buffer.concat([0, 1, 2].map((i) => seedBytes(`${text}:${i}`)));
  const cell = size / (modules + 4);
  const finder = (mx, my) => {
    for (const [fx, fy] of [[0, 0], [modules - 7, 0], [0, modules - 7]]) {
      const dx = mx - fx;
      const dy = my - fy;
      if (dx >= 0 && dx < 7 && dy >= 0 && dy < 7) {
        const ring = Math.max(Math.abs(dx - 3), Math.abs(dy - 3));
        return ring !== 2;
      }
    }
    return undefined;
  };
  return encodePng(size, size, (x, y) => {
    const mx = Math.floor(x / cell) - 2;
    const my = Math.floor(y / cell) - 2;
    if (mx < 0 || my < 0 || mx >= modules || my >= modules) return [255, 255, 255];
    let dark = finder(mx, my);
    if (dark === undefined) {
      const index = my * modules + mx;
      dark = ((bits[(index >> 3) % bits.length] >> (index & 7)) & 1) === 1;
    }
    return dark ? [17, 17, 17] : [255, 255, 255];
  });
}

// A mono 16-bit WAV tone with a short fade at both ends.
export function drawTone(frequency, seconds, sampleRate = 8000) {
  const samples = Math.round(seconds * sampleRate);
  const data = Buffer.alloc(samples * 2);
  const fade = sampleRate * 0.05;
  for (let i = 0; i < samples; i++) {
    const envelope = Math.min(1, i / fade, (samples - i) / fade);
    data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * frequency * i) / sampleRate) * 9000 * envelope), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
