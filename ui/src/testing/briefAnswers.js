// A message as the host writes it into a brief list answer (core/brief_message.h), for tests of
// the page's side: the body left out, the start of its plain text (at least 200 UTF-16 code units,
// a character across that point kept whole), the plain text's length and a digest of the body in
// its place. The digest here only needs to tell the tests' bodies apart.
import { stripMarkdown } from '../main/lib/common/helpers.js';
import { BRIEF_EXCERPT_LENGTH } from '../main/lib/common/messageText.js';

export function briefAnswerOf(message) {
  const { body, ...rest } = message;
  const plain = stripMarkdown(body);
  let end = Math.min(plain.length, BRIEF_EXCERPT_LENGTH);
  const last = plain.charCodeAt(end - 1);
  if (end < plain.length && last >= 0xd800 && last <= 0xdbff) end += 1;
  return { ...rest, excerpt: plain.slice(0, end), plain_length: plain.length, digest: digestOf(body) };
}

function digestOf(text) {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) >>> 0;
  return `${text.length}:${hash.toString(16)}`;
}
