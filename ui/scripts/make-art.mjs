// Draws the product's pictures (emblem, brand lock-up, splash artwork) at build time, so the
// repository carries no binary art. Shapes are signed-distance functions rendered with one
// analytic anti-aliased sample per pixel; PNG is encoded here, JPEG by Debian's cjpeg.
import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync, rmSync, mkdtempSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const OUT_DIR = resolve(import.meta.dirname, '../src/assets/generated');
const SPLASH_WIDTH = 1440;
const SPLASH_HEIGHT = 804;
const EMBLEM_SIZE = 512;
const LOCKUP_WIDTH = 463;
const LOCKUP_HEIGHT = 128;
const JPEG_QUALITY = '90';

const GOLD_LIGHT = hex('#f7b733');
const GOLD_DARK = hex('#d4881a');
const CREAM = hex('#fdfbf6');
const INK = hex('#2c2620');
// The wordmark of the lock-up on the dark palette, close to that palette's heading ink.
const PAPER = hex('#f3ede1');

function hex(text) {
  const n = parseInt(text.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const clamp01 = (v) => Math.min(1, Math.max(0, v));

class Canvas {
  constructor(width, height, background = null) {
    this.width = width;
    this.height = height;
    this.pixels = new Float32Array(width * height * 4); // premultiplied RGBA
    if (background) for (let i = 0; i < width * height; i++) this.pixels.set([...background, 1], i * 4);
  }

  /** Paints a shape: `distance(x, y)` in px (negative inside), `color(x, y)` → [r, g, b, a]. */
  paint(distance, box, color, softness = 0) {
    const x0 = Math.max(0, Math.floor(box[0])),
      y0 = Math.max(0, Math.floor(box[1]));
    const x1 = Math.min(this.width, Math.ceil(box[2])),
      y1 = Math.min(this.height, Math.ceil(box[3]));
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const d = distance(x + 0.5, y + 0.5);
        const coverage = softness > 0 ? 1 - smoothstep(-softness, softness, d) : clamp01(0.5 - d);
        if (coverage <= 0) continue;
        const [r, g, b, a] = color(x + 0.5, y + 0.5);
        const alpha = a * coverage;
        const i = (y * this.width + x) * 4;
        const p = this.pixels;
        p[i] = r * alpha + p[i] * (1 - alpha);
        p[i + 1] = g * alpha + p[i + 1] * (1 - alpha);
        p[i + 2] = b * alpha + p[i + 2] * (1 - alpha);
        p[i + 3] = alpha + p[i + 3] * (1 - alpha);
      }
    }
  }

  roundRect(cx, cy, w, h, radius, color, softness = 0) {
    const reach = softness + 1;
    this.paint(
      (x, y) => roundRectDistance(x - cx, y - cy, w / 2, h / 2, radius),
      [cx - w / 2 - reach, cy - h / 2 - reach, cx + w / 2 + reach, cy + h / 2 + reach],
      typeof color === 'function' ? color : () => color,
      softness,
    );
  }

  circle(cx, cy, radius, color, softness = 0) {
    const reach = radius + softness + 1;
    this.paint(
      (x, y) => Math.hypot(x - cx, y - cy) - radius,
      [cx - reach, cy - reach, cx + reach, cy + reach],
      typeof color === 'function' ? color : () => color,
      softness,
    );
  }

  /** 8-bit straight-alpha RGBA, or RGB when `opaque`. */
  bytes(opaque) {
    const channels = opaque ? 3 : 4;
    const out = Buffer.alloc(this.width * this.height * channels);
    for (let i = 0, o = 0; i < this.pixels.length; i += 4, o += channels) {
      const a = this.pixels[i + 3];
      for (let c = 0; c < 3; c++) {
        const v = opaque ? this.pixels[i + c] : a > 0 ? this.pixels[i + c] / a : 0;
        out[o + c] = Math.round(clamp01(v) * 255);
      }
      if (!opaque) out[o + 3] = Math.round(clamp01(a) * 255);
    }
    return out;
  }
}

function smoothstep(edge0, edge1, x) {
  const t = clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

function roundRectDistance(px, py, halfWidth, halfHeight, radius) {
  const qx = Math.abs(px) - halfWidth + radius;
  const qy = Math.abs(py) - halfHeight + radius;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
}

const goldGradient = (x0, y0, size) => (x, y) => [
  ...mix(GOLD_LIGHT, GOLD_DARK, clamp01((x - x0 + (y - y0)) / (2 * size))),
  1,
];

/**
 * The emblem: a gold tile holding a 3 × 3 mosaic whose bright tesserae spell a T.
 * (x, y) is the top-left corner, size the edge length.
 */
function drawEmblem(canvas, x, y, size, withShadow) {
  if (withShadow)
    canvas.roundRect(
      x + size / 2,
      y + size / 2 + size * 0.05,
      size * 0.92,
      size * 0.92,
      size * 0.22,
      [0.31, 0.2, 0.04, 0.28],
      size * 0.06,
    );
  canvas.roundRect(x + size / 2, y + size / 2, size, size, size * 0.22, goldGradient(x, y, size));
  // A soft highlight across the upper half gives the tile some depth.
  canvas.roundRect(x + size / 2, y + size * 0.3, size * 0.86, size * 0.46, size * 0.18, [1, 1, 1, 0.08]);
  const cell = size * 0.2;
  const tile = cell * 0.84;
  const start = x + size / 2 - cell;
  const top = y + size / 2 - cell;
  const bright = new Set(['0,0', '1,0', '2,0', '1,1', '1,2']);
  for (let row = 0; row < 3; row++) {
    for (let col = 0; col < 3; col++) {
      const alpha = bright.has(`${col},${row}`) ? 0.96 : 0.22;
      canvas.roundRect(start + col * cell, top + row * cell, tile, tile, tile * 0.24, [1, 0.99, 0.96, alpha]);
    }
  }
}

// Letters as 7-row mosaic grids; the word is laid in tesserae like the emblem.
const GLYPHS = {
  T: ['#####', '..#..', '..#..', '..#..', '..#..', '..#..', '..#..'],
  E: ['#####', '#....', '#....', '####.', '#....', '#....', '#####'],
  S: ['.####', '#....', '#....', '.###.', '....#', '....#', '####.'],
  R: ['####.', '#...#', '#...#', '####.', '#.#..', '#..#.', '#...#'],
  I: ['###', '.#.', '.#.', '.#.', '.#.', '.#.', '###'],
  N: ['#...#', '##..#', '#.#.#', '#.#.#', '#..##', '#...#', '#...#'],
};
const GLYPH_GAP = 2; // empty cells between letters

function wordWidth(word, cell) {
  const cells = [...word].reduce((sum, ch) => sum + GLYPHS[ch][0].length, 0) + GLYPH_GAP * (word.length - 1);
  return cells * cell;
}

function drawWord(canvas, word, left, top, cell, color) {
  let x = left;
  for (const ch of word) {
    const rows = GLYPHS[ch];
    rows.forEach((row, r) => {
      [...row].forEach((mark, c) => {
        if (mark !== '#') return;
        const cx = x + c * cell + cell / 2;
        const cy = top + r * cell + cell / 2;
        canvas.roundRect(
          cx,
          cy,
          cell * 0.86,
          cell * 0.86,
          cell * 0.22,
          typeof color === 'function' ? color(cx, cy) : color,
        );
      });
    });
    x += (rows[0].length + GLYPH_GAP) * cell;
  }
}

/** Deterministic pseudo-random numbers, so every build draws the same picture. */
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function drawSplash() {
  const canvas = new Canvas(SPLASH_WIDTH, SPLASH_HEIGHT, CREAM);
  const w = SPLASH_WIDTH,
    h = SPLASH_HEIGHT;
  // Warm glow behind the emblem.
  canvas.circle(w / 2, h * 0.42, 520, [0.99, 0.91, 0.72, 0.55], 380);
  // Scattered tesserae drifting in from both edges, denser near the edges.
  const next = random(20261213);
  for (let i = 0; i < 260; i++) {
    const side = i % 2 === 0 ? 0 : 1;
    const depth = Math.pow(next(), 1.8) * w * 0.27;
    const x = side === 0 ? depth : w - depth;
    const y = next() * h;
    const size = 10 + next() * 26;
    const fade = 1 - depth / (w * 0.27);
    const tone = mix(GOLD_LIGHT, GOLD_DARK, next());
    canvas.roundRect(x, y, size, size, size * 0.24, [...tone, 0.1 + 0.45 * fade * next()]);
  }
  const emblemSize = 232;
  drawEmblem(canvas, w / 2 - emblemSize / 2, h * 0.42 - emblemSize / 2 - 40, emblemSize, true);
  const cell = 13;
  const word = 'TESSERIN';
  drawWord(canvas, word, w / 2 - wordWidth(word, cell) / 2, h * 0.42 + emblemSize / 2 - 8, cell, (cx) => [
    ...mix(INK, hex('#6b4a12'), clamp01((cx - w / 2 + 300) / 600)),
    1,
  ]);
  // A short gold rule under the word.
  canvas.roundRect(w / 2, h * 0.42 + emblemSize / 2 + 7 * cell + 26, 120, 4, 2, [...GOLD_DARK, 0.8]);
  return canvas;
}

function drawEmblemPicture() {
  const canvas = new Canvas(EMBLEM_SIZE, EMBLEM_SIZE);
  const inset = EMBLEM_SIZE * 0.06;
  drawEmblem(canvas, inset, inset * 0.8, EMBLEM_SIZE - 2 * inset, true);
  return canvas;
}

/** The emblem and the word; `wordColor` is the word's tone, dark for light grounds and light for dark ones. */
function drawLockup(wordColor) {
  const canvas = new Canvas(LOCKUP_WIDTH, LOCKUP_HEIGHT);
  drawEmblem(canvas, 8, 12, 104, true);
  const cell = 6.2;
  drawWord(canvas, 'TESSERIN', 130, LOCKUP_HEIGHT / 2 - 3.5 * cell, cell, [...wordColor, 1]);
  return canvas;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng(canvas) {
  const rgba = canvas.bytes(false);
  const stride = canvas.width * 4;
  const raw = Buffer.alloc((stride + 1) * canvas.height);
  for (let y = 0; y < canvas.height; y++) rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(canvas.width, 0);
  header.writeUInt32BE(canvas.height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(raw, { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

function writeJpeg(canvas, path) {
  const work = mkdtempSync(join(tmpdir(), 'tesserin-art-'));
  try {
    const ppm = join(work, 'picture.ppm');
    writeFileSync(ppm, Buffer.concat([Buffer.from(`P6\n${canvas.width} ${canvas.height}\n255\n`), canvas.bytes(true)]));
    const run = spawnSync('cjpeg', ['-quality', JPEG_QUALITY, '-optimize', '-outfile', path, ppm], {
      encoding: 'utf8',
    });
    if (run.error || run.status !== 0) {
      throw new Error(`cjpeg failed (install libjpeg-turbo-progs): ${run.error?.message ?? run.stderr}`);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

mkdirSync(OUT_DIR, { recursive: true });
writeFileSync(join(OUT_DIR, 'icon.png'), encodePng(drawEmblemPicture()));
writeFileSync(join(OUT_DIR, 'brand-lockup.png'), encodePng(drawLockup(INK)));
writeFileSync(join(OUT_DIR, 'brand-lockup-light.png'), encodePng(drawLockup(PAPER)));
writeJpeg(drawSplash(), join(OUT_DIR, 'splash.jpg'));
