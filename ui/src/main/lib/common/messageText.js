// What the cards, the timeline, the alerts and the reading time show of a message's body. A list
// answer asked for brief leaves out every body longer than the host lets into a list (a long
// article with inline pictures is a megabyte) and carries the start of the body's plain text and
// that text's length instead: all that these need. Such a record is marked by the page itself when
// it takes the answer in, so that no field a service sends can pass for it.
import { plainExcerpt } from './plainExcerpt.js';
import { readingMinutes, readingMinutesOfLength } from './helpers.js';

// The host writes at least this many UTF-16 code units of a left-out body's plain text: more than
// any excerpt the page shows.
export const BRIEF_EXCERPT_LENGTH = 200;

const BRIEF = Symbol('brief body');

/**
 * A message of a brief list answer as the page keeps it: without `excerpt`, `plain_length` and
 * `digest`, and marked as one whose body was left out when it has them. A message that has its
 * body is unchanged.
 */
export function fromBriefAnswer(message) {
  if (typeof message.body === 'string' || !('plain_length' in message)) return message;
  const { excerpt, plain_length: length, digest, ...rest } = message;
  if (typeof excerpt !== 'string' || !Number.isInteger(length) || length < 0 || typeof digest !== 'string') return rest;
  return { ...rest, [BRIEF]: { excerpt, length, digest } };
}

/** Whether the message's body was left out of the list it came in (an update that brings a body ends that). */
export function isBrief(message) {
  return typeof message?.body !== 'string' && message?.[BRIEF] !== undefined;
}

/** The length of the left-out body's plain text in UTF-16 code units, or null. */
export function plainLengthOf(message) {
  return isBrief(message) ? message[BRIEF].length : null;
}

/** What tells the left-out body from another (the same for the same body), or null. */
export function bodyDigestOf(message) {
  return isBrief(message) ? message[BRIEF].digest : null;
}

/** `stripMarkdown(body).slice(0, length)` of the message, for lengths up to BRIEF_EXCERPT_LENGTH. */
export function plainStartOf(message, length) {
  return isBrief(message) ? message[BRIEF].excerpt.slice(0, length) : plainExcerpt(message?.body, length);
}

/** `readingMinutes` of the message's body. */
export function readingMinutesOf(message) {
  return isBrief(message) ? readingMinutesOfLength(message[BRIEF].length) : readingMinutes(message?.body);
}
