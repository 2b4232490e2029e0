// What the page asks for of the bodies that brief list answers leave out (common/messageText.js).
// The search box reads each one's plain text: asked for once its message is listed (or before a
// list is shown under a search text), a few at a time, newest first, and kept lower-cased, which is
// all the search reads. The reader needs the body itself, asked for when the message is opened;
// plain texts wait while it is on its way, since both come through the same host and bridge.
// Both come from the message cache, which holds every message a list brings; one it no longer holds
// (it was emptied, or its file set aside) is asked of the service, as the page of one message
// below the next id. A plain text is kept with the digest of the body it was asked for: a list that
// brings the message again with another body has it asked again.
import { shallowRef } from 'vue';
import { errorText } from '../../../bridge/channel.js';
import { stripMarkdown } from '../common/helpers.js';
import { bodyDigestOf, isBrief, plainLengthOf } from '../common/messageText.js';
import { cleanMessageList } from './messageShape.js';

// Plain text asked for in one request (UTF-16 code units; one message however long): the first of
// a long list are searchable soon, and an opened message's body waits little behind an answer.
export const PLAIN_TEXT_PER_REQUEST = 256 * 1024;
export const BODY_GONE_TEXT = '这条资讯的正文已无法读取';
export const PLAIN_TEXT_READ = 'read';
export const PLAIN_TEXT_READING = 'reading';
export const PLAIN_TEXT_FAILED = 'failed';

const nothing = () => {};

/**
 * @param {{hostApi: {localBodies: Function, history: Function}}} deps
 */
export function createLongBodies({ hostApi }) {
  // id -> {digest, text}: the lower-cased plain text of its body, and the digest of the body asked for.
  const lowered = new Map();
  // id -> {digest, text}: the plain text could not be had for that body; `text` says why. The
  // search cannot tell whether such a message matches, and says so rather than leaving it out.
  const failed = new Map();
  const asked = new Map(); // id -> {digest, done}: the plain text on its way, and for which body
  let queue = Promise.resolve();
  // Settles once the bodies asked for the reader are in (or could not be had). It waits for their
  // settling only and holds none of them: a body is the reader's alone, and goes when it closes.
  let bodiesOnTheirWay = Promise.resolve();
  // What `follow` asks for waits for this; the last list followed is the one asked for.
  let held = Promise.resolve();
  let followed = [];
  // Rises when the account changes: what was asked for the one before is not kept.
  let epoch = 0;
  // Rises whenever plain texts come in, so that a search shown meanwhile is filtered again.
  const version = shallowRef(0);

  /** The body of a message as the service has it now, or null when it has none by that id. */
  async function fromService(message) {
    const page = await hostApi.history({
      channel: message.channel_id ?? 0,
      before: message.id + 1,
      q: null,
      limit: 1,
    });
    const found = cleanMessageList(page).find((candidate) => candidate.id === message.id);
    return found ? (found.body ?? '') : null;
  }

  async function plainTextsOf(batch, asOf) {
    await bodiesOnTheirWay;
    // Asked before the account changed: the host serves the next one now, whose service must not
    // be asked for these ids.
    if (asOf !== epoch) return;
    let answer = [];
    try {
      answer = await hostApi.localBodies(
        batch.map((message) => message.id),
        true,
      );
    } catch {
      /* asked of the service below, one by one */
    }
    const found = new Map();
    const failures = new Map();
    for (const item of Array.isArray(answer) ? answer : [])
      if (typeof item?.body === 'string') found.set(item.id, item.body);
    for (const message of batch) {
      if (found.has(message.id)) continue;
      if (asOf !== epoch) return;
      try {
        const body = await fromService(message);
        if (body === null) failures.set(message.id, BODY_GONE_TEXT);
        else found.set(message.id, stripMarkdown(body));
      } catch (error) {
        failures.set(message.id, errorText(error));
      }
    }
    if (asOf !== epoch) return;
    for (const message of batch) {
      const digest = bodyDigestOf(message);
      if (found.has(message.id)) {
        lowered.set(message.id, { digest, text: found.get(message.id).toLowerCase() });
        failed.delete(message.id);
      } else {
        failed.set(message.id, { digest, text: failures.get(message.id) ?? BODY_GONE_TEXT });
      }
    }
    version.value += 1;
  }

  /** A batch that broke off before its answers were taken in: none of it can be searched. */
  function batchFailed(batch, asOf, error) {
    if (asOf !== epoch) return;
    for (const message of batch)
      if (!isKnown(message)) failed.set(message.id, { digest: bodyDigestOf(message), text: errorText(error) });
    version.value += 1;
  }

  const isKnown = (message) => lowered.get(message.id)?.digest === bodyDigestOf(message);
  const failureOf = (message) => {
    const entry = failed.get(message.id);
    return entry?.digest === bodyDigestOf(message) ? entry.text : null;
  };

  /** Asks for the plain texts that the brief messages of `list` lack; resolves once they are in (or could not be had). */
  function fetch(list) {
    const waits = [];
    const missing = [];
    let retried = false;
    for (const message of list) {
      if (!isBrief(message) || isKnown(message)) continue;
      const pending = asked.get(message.id);
      if (pending?.digest === bodyDigestOf(message)) waits.push(pending.done);
      else missing.push(message);
    }
    // Asked again, a text that failed is on its way once more: the search waits for it again.
    for (const message of missing) retried = failed.delete(message.id) || retried;
    if (retried) version.value += 1;
    // Newest first, one request at a time.
    missing.reverse();
    for (const batch of batchesOf(missing)) {
      const asOf = epoch;
      const done = queue.then(() => plainTextsOf(batch, asOf)).catch((error) => batchFailed(batch, asOf, error));
      queue = done.finally(() => {
        for (const message of batch) if (asked.get(message.id)?.done === done) asked.delete(message.id);
      });
      for (const message of batch) asked.set(message.id, { digest: bodyDigestOf(message), done });
      waits.push(done);
    }
    return Promise.all(waits).then(() => {});
  }

  function batchesOf(messages) {
    const batches = [];
    let batch = [];
    let units = 0;
    for (const message of messages) {
      if (batch.length > 0 && units + plainLengthOf(message) > PLAIN_TEXT_PER_REQUEST) {
        batches.push(batch);
        batch = [];
        units = 0;
      }
      batch.push(message);
      units += plainLengthOf(message);
    }
    if (batch.length > 0) batches.push(batch);
    return batches;
  }

  /**
   * `list` is what the page lists now: the plain texts of messages no longer in it are let go,
   * those it lacks asked for (once what `after` holds them for has settled).
   */
  function follow(list) {
    const kept = new Set();
    for (const message of list) if (isBrief(message)) kept.add(message.id);
    for (const id of lowered.keys()) if (!kept.has(id)) lowered.delete(id);
    for (const id of failed.keys()) if (!kept.has(id)) failed.delete(id);
    followed = list;
    held.then(() => {
      if (followed === list) fetch(list);
    });
  }

  /** What `follow` asks for from now on waits until `settled` has settled; `fetch` does not wait. */
  function after(settled) {
    held = held.then(() => settled).catch(() => {});
  }

  /**
   * Another account, or none: nothing asked or kept so far serves any longer, and nothing asked
   * for before is asked of the host from now on.
   */
  function reset() {
    epoch += 1;
    followed = [];
    lowered.clear();
    failed.clear();
    asked.clear();
    version.value += 1;
  }

  /**
   * Whether a brief message's title, a space and its body's plain text, lower-cased, hold
   * `needle` (as the search reads a message that has its body); false while no plain text of it
   * has come. Lower-casing has no context across the space, so the two parts are lower-cased
   * apart and the whole is never built.
   */
  function briefMatches(message, needle) {
    const title = String(message.title ?? '').toLowerCase();
    if (title.includes(needle)) return true;
    // One for another body of the message serves until its own is in.
    const plain = lowered.get(message.id)?.text;
    if (plain === undefined) return false;
    if (plain.includes(needle)) return true;
    const reach = needle.length - 1;
    return `${title.slice(Math.max(0, title.length - reach))} ${plain.slice(0, reach)}`.includes(needle);
  }

  /**
   * How far the plain text of a brief message's own body is: `read` once it is in, `failed` when it
   * could not be had (`plainTextFailure` says why), `reading` until then, whether asked yet or not:
   * every brief message the page lists is asked for.
   */
  function plainTextState(message) {
    if (isKnown(message)) return PLAIN_TEXT_READ;
    return failureOf(message) === null ? PLAIN_TEXT_READING : PLAIN_TEXT_FAILED;
  }

  /** Why the plain text of a brief message's body could not be had, or null. */
  function plainTextFailure(message) {
    return isKnown(message) ? null : failureOf(message);
  }

  /** The whole body of a brief message; fails with a text to show when it cannot be had. */
  function bodyOf(message) {
    const body = wholeBodyOf(message);
    bodiesOnTheirWay = Promise.all([bodiesOnTheirWay, body.then(nothing, nothing)]).then(nothing);
    return body;
  }

  async function wholeBodyOf(message) {
    const asOf = epoch;
    try {
      const [found] = await hostApi.localBodies([message.id], false);
      if (asOf !== epoch) throw BODY_GONE_TEXT;
      if (found?.id === message.id && typeof found.body === 'string') return found.body;
    } catch (error) {
      if (asOf !== epoch) throw BODY_GONE_TEXT;
      /* asked of the service below */
    }
    let body;
    try {
      body = await fromService(message);
    } catch (error) {
      throw errorText(error);
    }
    if (body === null) throw BODY_GONE_TEXT;
    return body;
  }

  return {
    fetch,
    follow,
    after,
    reset,
    briefMatches,
    plainTextState,
    plainTextFailure,
    bodyOf,
    version,
  };
}
