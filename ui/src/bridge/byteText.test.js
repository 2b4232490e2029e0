import { describe, expect, it } from 'vitest';
import { bytesToBase64, encodeByteArguments } from './byteText.js';

const decode = (text) => new Uint8Array(Buffer.from(text, 'base64'));

describe('bytesToBase64', () => {
  it('writes every byte value and each group ending as standard padded base64', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    for (const length of [0, 1, 2, 3, 254, 255, 256]) {
      const bytes = all.subarray(0, length);
      const text = bytesToBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString('base64'));
      expect(decode(text)).toEqual(bytes);
    }
  });

  // Node's btoa is far slower than the engine's, and the machine may be busy.
  const LARGE_BUFFER_TIMEOUT_MS = 60000;

  it('joins its pieces into one text for a buffer of several megabytes', { timeout: LARGE_BUFFER_TIMEOUT_MS }, () => {
    // Not a multiple of the piece size nor of 3, so the last piece carries padding.
    const bytes = new Uint8Array(3 * 1024 * 1024 + 7);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 167 + (i >> 11)) & 255;
    const text = bytesToBase64(bytes);
    // Compared as buffers: a deep equality over millions of elements takes minutes.
    expect(text === Buffer.from(bytes).toString('base64')).toBe(true);
    expect(Buffer.from(bytes).equals(Buffer.from(text, 'base64'))).toBe(true);
  });
});

describe('encodeByteArguments', () => {
  it('replaces byte arrays and buffers by their text and leaves every other value alone', () => {
    const args = {
      bytes: new Uint8Array([0, 1, 2]),
      raw: new Uint8Array([255]).buffer,
      list: [1, 2],
      filename: 'a.png',
    };
    expect(encodeByteArguments(args)).toEqual({ bytes: 'AAEC', raw: '/w==', list: [1, 2], filename: 'a.png' });
    expect(args.bytes).toBeInstanceOf(Uint8Array);
  });

  it('hands back an object without bytes as it is', () => {
    const args = { days: 30, order: [3, 1] };
    expect(encodeByteArguments(args)).toBe(args);
  });
});
