// Decodes a PNG file far enough to prove it whole: signature, every chunk's CRC, the header, and
// the image data inflating to exactly one filtered scan line per row; and, for the 8-bit colour
// pictures a screenshot gives, the pixels themselves.
import { crc32, inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

/** @returns {{width: number, height: number, colourType: number, bitDepth: number}} */
export function decodePng(bytes) {
  return readPng(bytes).header;
}

function readPng(bytes) {
  const data = Buffer.from(bytes);
  if (!data.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG: bad signature');
  let offset = 8;
  let header = null;
  const idat = [];
  let ended = false;
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const type = data.toString('latin1', offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    const crc = data.readUInt32BE(offset + 8 + length);
    if (crc32(data.subarray(offset + 4, offset + 8 + length)) !== crc) throw new Error(`bad CRC in ${type}`);
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        bitDepth: body[8],
        colourType: body[9],
      };
    } else if (type === 'IDAT') idat.push(body);
    else if (type === 'IEND') {
      ended = true;
      break;
    }
    offset += 12 + length;
  }
  if (!header) throw new Error('no IHDR chunk');
  if (!ended) throw new Error('no IEND chunk');
  const pixels = inflateSync(Buffer.concat(idat));
  const bitsPerPixel = CHANNELS[header.colourType] * header.bitDepth;
  const rowBytes = 1 + Math.ceil((header.width * bitsPerPixel) / 8);
  if (pixels.length !== rowBytes * header.height) {
    throw new Error(`image data holds ${pixels.length} bytes, expected ${rowBytes * header.height}`);
  }
  return { header, pixels, rowBytes };
}

/**
 * The pixels of an 8-bit RGB or RGBA picture (as a screenshot gives): `at(x, y)` answers
 * [red, green, blue, alpha], alpha 255 where the picture has none.
 */
export function pngPixels(bytes) {
  const { header, pixels, rowBytes } = readPng(bytes);
  const { width, height, colourType, bitDepth } = header;
  if (bitDepth !== 8 || (colourType !== 2 && colourType !== 6)) {
    throw new Error(`only 8-bit RGB or RGBA pictures are read, not type ${colourType} at ${bitDepth} bits`);
  }
  const step = CHANNELS[colourType];
  const lineBytes = rowBytes - 1;
  const lines = Buffer.alloc(lineBytes * height);
  for (let y = 0; y < height; y++) {
    const filter = pixels[y * rowBytes];
    const source = pixels.subarray(y * rowBytes + 1, (y + 1) * rowBytes);
    const line = lines.subarray(y * lineBytes, (y + 1) * lineBytes);
    const above = y > 0 ? lines.subarray((y - 1) * lineBytes, y * lineBytes) : Buffer.alloc(lineBytes);
    for (let i = 0; i < lineBytes; i++) {
      const left = i >= step ? line[i - step] : 0;
      const up = above[i];
      const upLeft = i >= step ? above[i - step] : 0;
      let predicted;
      if (filter === 0) predicted = 0;
      else if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const estimate = left + up - upLeft;
        const [toLeft, toUp, toUpLeft] = [left, up, upLeft].map((v) => Math.abs(estimate - v));
        predicted = toLeft <= toUp && toLeft <= toUpLeft ? left : toUp <= toUpLeft ? up : upLeft;
      } else throw new Error(`unknown filter ${filter} on row ${y}`);
      line[i] = (source[i] + predicted) & 0xff;
    }
  }
  return {
    width,
    height,
    at(x, y) {
      const offset = y * lineBytes + x * step;
      return [lines[offset], lines[offset + 1], lines[offset + 2], step === 4 ? lines[offset + 3] : 255];
    },
  };
}
