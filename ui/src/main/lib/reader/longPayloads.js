// A picture inlined in a body as base64 can be most of a megabyte. Its payload is only letters,
// digits, "+", "/" and "=": nothing in it can be markup or change what the sanitiser decides about
// the element or attribute that holds it. So the worker lifts long payloads out of marked's HTML and
// leaves a short stand-in of the same alphabet; the page sanitises the short HTML and puts back what
// the sanitiser kept. A picture goes back as an object URL of its bytes, which the worker decoded:
// the page's thread then neither decodes the base64 nor parses a megabyte-long attribute.

// Shorter payloads stay where they are: lifting them would cost more than it saves.
export const MIN_LIFTED_LENGTH = 4096;
const PAYLOAD = new RegExp(
  `data:([A-Za-z0-9.+-]+/[A-Za-z0-9.+-]+)?;base64,([A-Za-z0-9+/]{${MIN_LIFTED_LENGTH},}={0,2})`,
  'g',
);
const MARKER_BYTES = 12;

/** A stand-in prefix no body holds: random, of the payload alphabet. */
function newMarker() {
  const bytes = crypto.getRandomValues(new Uint8Array(MARKER_BYTES));
  return `Lifted${Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('')}N`;
}

function pictureOf(type, payload) {
  if (!type?.toLowerCase().startsWith('image/')) return null;
  try {
    const binary = atob(payload);
    const bytes = new Uint8Array(binary.length);
    for (let at = 0; at < binary.length; at++) bytes[at] = binary.charCodeAt(at);
    return new Blob([bytes], { type });
  } catch {
    return null; // not base64 after all: it goes back as text
  }
}

/**
 * @typedef {{marker: string, payloads: string[], pictures: (Blob | null)[]}} Lifted the lifted
 *   payloads by stand-in number, and for those of an image type, their decoded bytes
 */

/**
 * Lifts the long base64 payloads of data: addresses out of marked's HTML.
 * @param {string} html
 * @returns {{html: string, lifted: Lifted | null}}
 */
export function liftPayloads(html) {
  if (html.length < MIN_LIFTED_LENGTH || !html.includes(';base64,')) return { html, lifted: null };
  const marker = newMarker();
  const payloads = [];
  const pictures = [];
  const lightened = html.replace(PAYLOAD, (_match, type, payload) => {
    payloads.push(payload);
    pictures.push(pictureOf(type, payload));
    return `data:${type ?? ''};base64,${marker}${payloads.length - 1}E`;
  });
  return payloads.length ? { html: lightened, lifted: { marker, payloads, pictures } } : { html, lifted: null };
}

/**
 * Puts lifted payloads back into sanitised HTML wherever the sanitiser kept their stand-ins: the
 * address of a picture element as `pictureUrl(number)` when that gives one, anything else as the
 * payload's own text.
 * @param {string} html
 * @param {Lifted | null} lifted
 * @param {(number: number) => string | null} pictureUrl
 */
export function restorePayloads(html, lifted, pictureUrl) {
  if (!lifted) return html;
  // In serialised HTML, text holds no "<" and attribute values no '"': this is an img's src.
  const pictureSource = new RegExp(`(<img\\b[^<>]*?\\ssrc=")data:[^";]*;base64,${lifted.marker}(\\d+)E"`, 'g');
  const standIn = new RegExp(`${lifted.marker}(\\d+)E`, 'g');
  return html
    .replace(pictureSource, (match, start, number) => {
      const url = lifted.pictures[Number(number)] ? pictureUrl(Number(number)) : null;
      return url === null ? match : `${start}${url}"`;
    })
    .replace(standIn, (match, number) => lifted.payloads[Number(number)] ?? match);
}

/**
 * `text` with each long base64 payload of a data: address, with the address's own prefix, replaced
 * by a short mark of what it is and how large: a body shown as its text while its Markdown is on
 * its way reads as its words, not as a megabyte of letters.
 * @param {string} text
 */
export function readablePayloads(text) {
  if (text.length < MIN_LIFTED_LENGTH || !text.includes(';base64,')) return text;
  return text.replace(PAYLOAD, (_match, type, payload) => {
    const padding = payload.endsWith('==') ? 2 : payload.endsWith('=') ? 1 : 0;
    const kilobytes = Math.max(1, Math.round(((payload.length / 4) * 3 - padding) / 1024));
    const kind = type?.toLowerCase().startsWith('image/') ? '内嵌图片' : '内嵌数据';
    return `［${kind}${type ? ` ${type}` : ''}，约 ${kilobytes} KB］`;
  });
}
