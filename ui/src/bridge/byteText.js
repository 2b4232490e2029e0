// Byte arguments cross the bridge as base64 text: as a JSON list with one number per byte a
// poster of a few megabytes becomes tens of megabytes of text that both sides spend seconds on.
// The native argument reader takes either form.

// A multiple of 3, so that every piece encodes to whole groups and the pieces join without padding
// in the middle; small enough for String.fromCharCode.apply's argument limit.
const PIECE_BYTES = 3 * 8192;

/** Standard base64 (with padding) of a Uint8Array. */
export function bytesToBase64(bytes) {
  const pieces = [];
  for (let start = 0; start < bytes.length; start += PIECE_BYTES) {
    // Chromium 102 has no Uint8Array.prototype.toBase64; btoa takes one byte per character.
    pieces.push(btoa(String.fromCharCode.apply(null, bytes.subarray(start, start + PIECE_BYTES))));
  }
  return pieces.join('');
}

function asBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  return null;
}

/**
 * The argument object with each Uint8Array or ArrayBuffer value replaced by its base64 text;
 * the object itself when it holds none. Lists of numbers stay lists.
 */
export function encodeByteArguments(args) {
  if (args === null || typeof args !== 'object' || Array.isArray(args)) return args;
  let encoded = null;
  for (const [key, value] of Object.entries(args)) {
    const bytes = asBytes(value);
    if (!bytes) continue;
    encoded ??= { ...args };
    encoded[key] = bytesToBase64(bytes);
  }
  return encoded ?? args;
}
