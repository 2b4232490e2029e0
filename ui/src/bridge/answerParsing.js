// The answer worker's side: an answer long enough to come from the shell in pieces is parsed here,
// off the page's thread, and handed back in batches of elements. A list's elements are parsed as
// soon as each is whole, while later pieces are still on their way, so that little is left to do
// once the last piece is in. Taking a batch in costs the page in proportion to its text, so a page
// of a hundred large messages reaches it as many short tasks instead of one that holds it for
// seconds.

// A batch closes once its elements hold about this many characters of text, or this many elements:
// the page takes such a batch in within a few milliseconds.
export const BATCH_TEXT_LENGTH = 256 * 1024;
export const BATCH_ELEMENTS = 2000;
// What an element counts for beside its texts: its keys and the numbers and marks between them.
const ELEMENT_OVERHEAD = 64;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_LIST = 0x5b;
const CLOSE_LIST = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
// Where a string's text may end or escape a character.
const STRING_STOP = /["\\]/g;

const isJsonSpace = (code) => code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;

/** About how much text an element of an answer holds: its own texts and those of its lists, one level down. */
export function roughLength(value) {
  if (typeof value === 'string') return value.length;
  if (value === null || typeof value !== 'object') return ELEMENT_OVERHEAD;
  let length = ELEMENT_OVERHEAD;
  for (const field of Object.values(value)) {
    if (typeof field === 'string') length += field.length;
    else if (Array.isArray(field)) for (const item of field) if (typeof item === 'string') length += item.length;
  }
  return length;
}

/** An answer's JSON text as `{value}` (null for no text), or `{error}` with the parser's message. */
export function parseAnswerText(text) {
  try {
    return { value: text === '' || text == null ? null : JSON.parse(text) };
  } catch (error) {
    return { error: error?.message ?? String(error) };
  }
}

/**
 * Cuts the text of a JSON list into the texts of its elements as the pieces come, and hands each to
 * `onElement` once it is whole. It only follows strings and brackets; whether an element is JSON is
 * JSON.parse's to say. `state` ends as 'end' for a list whose text was cut cleanly, 'other' for a
 * text that is not a list, and 'broken' or 'list' (unfinished) for one that is not JSON.
 * @param {(text: string) => void} onElement
 */
export function createListSplitter(onElement) {
  const splitter = { state: 'start', elements: 0 };
  let depth = 0;
  let inString = false;
  let escaped = false;
  let fragments = [];

  function element(piece, from, to, closing) {
    fragments.push(piece.slice(from, to));
    const text = fragments.join('');
    fragments = [];
    // "[]" holds no element; anywhere else an empty text is a fault JSON.parse reports.
    if (closing && splitter.elements === 0 && text.trim() === '') return;
    splitter.elements++;
    onElement(text);
  }

  splitter.feed = (piece) => {
    let from = 0;
    for (let i = 0; i < piece.length && splitter.state !== 'other' && splitter.state !== 'broken'; i++) {
      if (inString) {
        if (escaped) {
          escaped = false;
          continue;
        }
        STRING_STOP.lastIndex = i;
        const stop = STRING_STOP.exec(piece);
        if (!stop) break; // the string goes on in the next piece
        i = stop.index;
        if (piece.charCodeAt(i) === BACKSLASH) escaped = true;
        else inString = false;
        continue;
      }
      const code = piece.charCodeAt(i);
      if (splitter.state === 'start') {
        if (isJsonSpace(code)) continue;
        if (code !== OPEN_LIST) {
          splitter.state = 'other';
          break;
        }
        splitter.state = 'list';
        depth = 1;
        from = i + 1;
      } else if (splitter.state === 'end') {
        if (!isJsonSpace(code)) splitter.state = 'broken';
      } else if (code === QUOTE) {
        inString = true;
      } else if (code === OPEN_LIST || code === OPEN_OBJECT) {
        depth++;
      } else if (code === CLOSE_LIST || code === CLOSE_OBJECT) {
        depth--;
        if (depth === 0) {
          element(piece, from, i, true);
          splitter.state = code === CLOSE_LIST ? 'end' : 'broken';
        }
      } else if (code === COMMA && depth === 1) {
        element(piece, from, i, false);
        from = i + 1;
      }
    }
    if (splitter.state === 'list') fragments.push(piece.slice(from));
  };
  return splitter;
}

/**
 * Handles the page's requests, in the order they come:
 *   `{id, part}` a piece of the answer `id`; `{id, last}` its last piece, which completes it;
 *   `{id, drop: true}` forget it.
 * and answers, through `post`, with
 *   `{id, items}` for each batch of elements of a list, then `{id, done: true}`;
 *   `{id, done: true, value}` for an answer that is not a list;
 *   `{id, error}` with the parser's message when the text is not JSON (batches sent before are void);
 *   `{id, unsent: true}` when the value cannot be copied to the page (the page then parses the text).
 * @param {(message: object) => void} post
 */
export function createAnswerAssembler(post) {
  const answers = new Map();

  function begin(id) {
    const answer = { pieces: [], batch: [], batchLength: 0, broken: false, unsent: false };
    answer.splitter = createListSplitter((text) => {
      if (answer.broken || answer.unsent) return;
      let value;
      try {
        value = JSON.parse(text);
      } catch {
        // The whole text is parsed once it is in, for the message the page shows.
        answer.broken = true;
        return;
      }
      answer.batch.push(value);
      answer.batchLength += roughLength(value);
      if (answer.batchLength >= BATCH_TEXT_LENGTH || answer.batch.length >= BATCH_ELEMENTS) send(id, answer);
    });
    answers.set(id, answer);
    return answer;
  }

  function send(id, answer) {
    const items = answer.batch;
    answer.batch = [];
    answer.batchLength = 0;
    try {
      post({ id, items });
    } catch {
      // A value nested deeper than copying it to the page allows: the page parses it itself.
      answer.unsent = true;
    }
  }

  function complete(id, answer) {
    if (answer.unsent) {
      post({ id, unsent: true });
      return;
    }
    if (!answer.broken && answer.splitter.state === 'end') {
      if (answer.batch.length > 0) send(id, answer);
      post(answer.unsent ? { id, unsent: true } : { id, done: true });
      return;
    }
    const parsed = parseAnswerText(answer.pieces.join(''));
    answer.pieces = [];
    if ('error' in parsed) post({ id, error: parsed.error });
    else if (Array.isArray(parsed.value))
      post({ id, unsent: true }); // cut wrongly: let the page have it whole
    else {
      try {
        post({ id, done: true, value: parsed.value });
      } catch {
        post({ id, unsent: true });
      }
    }
  }

  return function handle(request) {
    const { id } = request;
    if (request.drop) {
      answers.delete(id);
      return;
    }
    const answer = answers.get(id) ?? begin(id);
    const piece = 'part' in request ? request.part : (request.last ?? '');
    // Kept for the whole-text parse of a text that is not a clean list.
    answer.pieces.push(piece);
    if (!answer.broken && !answer.unsent) answer.splitter.feed(piece);
    if ('part' in request) return;
    answers.delete(id);
    complete(id, answer);
  };
}
