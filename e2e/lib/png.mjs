// Decodes a PNG file far enough to prove it whole: signature, every chunk's CRC, the header, and
// the image data inflating to exactly one filtered scan line per row.
import { crc32, inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

/** @returns {{width: number, height: number, colourType: number, bitDepth: number}} */
export function decodePng(bytes) {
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
  return header;
}
