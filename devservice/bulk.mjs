// Large content made in code for tests of big replies: long article bodies, inline pictures as
// `data:` addresses, JSON written with every character outside ASCII escaped, JSON with one byte
// that is not UTF-8 inside one message, and gzip bodies (among them a bomb: about 1 MB on the wire
// that inflates to 1 GiB of blanks).

import { constants, crc32, deflateRawSync, gzipSync } from 'node:zlib';

import { encodePng } from './media.mjs';

const MiB = 1024 * 1024;
export const BOMB_INFLATED_BYTES = 1024 * MiB;
const BOMB_BLOCK_BYTES = MiB;
// gzip member header: magic, deflate, no flags, no time, no extra flags, Unix.
const GZIP_HEADER = Buffer.from([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3]);

const PARAGRAPH =
  '今日沪深两市高开高走，成交额连续第三个交易日突破一万亿元，**北向资金**净流入逾八十亿元。' +
  '分析人士认为，流动性改善与政策预期共同推动了本轮上涨，[详情](https://example.com/a) · [评论](https://example.com/b)\n\n';

/** A Markdown article of exactly `bytes` bytes of UTF-8 that begins with `lead`. */
export function articleBody(bytes, lead = '') {
  const head = `${lead}\n\n## 市场综述\n\n`;
  const parts = [head];
  let size = Buffer.byteLength(head);
  const paragraphBytes = Buffer.byteLength(PARAGRAPH);
  while (size + paragraphBytes <= bytes) {
    parts.push(PARAGRAPH);
    size += paragraphBytes;
  }
  parts.push('.'.repeat(Math.max(0, bytes - size)));
  return parts.join('');
}

// The same noise for the same seed (xorshift32), so that a picture can be drawn again.
function noise(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state & 0xff;
  };
}

/**
 * A PNG of coloured noise (which does not compress) as a `data:` address of about `chars`
 * characters: what an inline picture pasted into a message body looks like.
 */
export function noisePictureUrl(chars, seed = 1) {
  const pngBytes = Math.floor((chars * 3) / 4);
  const side = Math.max(1, Math.floor(Math.sqrt(pngBytes / 3)));
  const next = noise(seed);
  const png = encodePng(side, side, () => [next(), next(), next()]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

/** JSON text with every character outside ASCII written as a \uXXXX escape, as some services write it. */
export function asciiJson(value) {
  return JSON.stringify(value).replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

// ASCII only, so that every way of writing JSON keeps it as it is, and no message holds it.
const INVALID_BYTE_MARK = '@@invalid-utf8@@';
const INVALID_BYTE = Buffer.from([0xff]);

/**
 * The bytes of `value` written by `write` (JSON.stringify unless given), with one byte that is not
 * UTF-8 (0xFF) in the middle of the body of the message with id `id` wherever a list holds it.
 */
export function jsonWithInvalidByte(value, id, write = JSON.stringify) {
  const damage = (message) => {
    if (message?.id !== id || typeof message.body !== 'string') return message;
    const characters = Array.from(message.body);
    const middle = Math.floor(characters.length / 2);
    const body = characters.slice(0, middle).join('') + INVALID_BYTE_MARK + characters.slice(middle).join('');
    return { ...message, body };
  };
  const text = write(Array.isArray(value) ? value.map(damage) : damage(value));
  const parts = text.split(INVALID_BYTE_MARK).map((part) => Buffer.from(part, 'utf8'));
  return Buffer.concat(parts.flatMap((part, index) => (index === 0 ? [part] : [INVALID_BYTE, part])));
}

export function gzipText(text) {
  return gzipSync(Buffer.from(text, 'utf8'));
}

const bombs = new Map();

/**
 * A gzip member that inflates to `inflatedBytes` blanks (a whole number of MiB; 1 GiB unless
 * asked) from about a thousandth of that. Every MiB of blanks compresses to the same bytes once
 * the compressor is flushed after it, so one is compressed and repeated, and only the checksum
 * needs the whole length. Made once per size, on first use.
 */
export function gzipBomb(inflatedBytes = BOMB_INFLATED_BYTES) {
  if (bombs.has(inflatedBytes)) return bombs.get(inflatedBytes);
  const blanks = Buffer.alloc(BOMB_BLOCK_BYTES, 0x20);
  const block = deflateRawSync(blanks, { level: 9, finishFlush: constants.Z_FULL_FLUSH });
  const blocks = Math.ceil(inflatedBytes / BOMB_BLOCK_BYTES);
  let crc = 0;
  for (let i = 0; i < blocks; i++) crc = crc32(blanks, crc);
  const trailer = Buffer.alloc(8);
  trailer.writeUInt32LE(crc >>> 0, 0);
  trailer.writeUInt32LE((blocks * BOMB_BLOCK_BYTES) % 2 ** 32, 4);
  const bomb = Buffer.concat([GZIP_HEADER, ...new Array(blocks).fill(block), deflateRawSync(Buffer.alloc(0)), trailer]);
  bombs.set(inflatedBytes, bomb);
  return bomb;
}
