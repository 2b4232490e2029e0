// `/static/…`: pictures and sounds of the demo data drawn on first use, uploaded avatars, and the QR
// placeholder of WeChat tickets.

import { createHash } from 'node:crypto';

import { AUDIO_SAMPLE_RATE, AUDIO_SECONDS } from './data.mjs';
import { drawPicture, drawQrPlaceholder, drawTone } from './media.mjs';

const PICTURE_SIZES = { cover: [640, 360], photo: [480, 320], chart: [560, 320] };
const AVATAR_SIZE = 128;
const DRAWN_CACHE_LIMIT = 256;

const drawn = new Map();

function remember(key, make) {
  if (!drawn.has(key)) {
    if (drawn.size >= DRAWN_CACHE_LIMIT) drawn.delete(drawn.keys().next().value);
    drawn.set(key, make());
  }
  return drawn.get(key);
}

function toneFrequency(name) {
  return 300 + (createHash('sha256').update(name).digest().readUInt16BE(0) % 500);
}

// Answers {bytes, type} for a static path, or null when there is nothing there.
export function staticFile(state, path) {
  const upload = state.uploads.get(path);
  if (upload) return { bytes: upload.bytes, type: upload.type };
  const match = /^\/static\/(images|avatars|audio|wechat-qr)\/([A-Za-z0-9_-]+)\.(png|wav)$/.exec(path);
  if (!match) return null;
  const [, folder, name, extension] = match;
  if (folder === 'audio') {
    if (extension !== 'wav') return null;
    return { bytes: remember(path, () => drawTone(toneFrequency(name), AUDIO_SECONDS, AUDIO_SAMPLE_RATE)), type: 'audio/wav' };
  }
  if (extension !== 'png') return null;
  if (folder === 'wechat-qr') {
    if (!state.tickets.has(name)) return null;
    return { bytes: remember(path, () => drawQrPlaceholder(name)), type: 'image/png' };
  }
  if (folder === 'avatars') {
    if (name.startsWith('u')) return null; // uploaded avatars only exist once uploaded
    return { bytes: remember(path, () => drawPicture(name, AVATAR_SIZE, AVATAR_SIZE)), type: 'image/png' };
  }
  const [width, height] = PICTURE_SIZES[name.split('-')[0]] ?? [320, 200];
  return { bytes: remember(path, () => drawPicture(name, width, height)), type: 'image/png' };
}
