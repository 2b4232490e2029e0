// What the page takes in as a message, from the stream, a history page, a search or the cache:
// a value of the wrong type is treated as absent (the field's default), the rest of the record is
// kept. The cards and the reader read these fields with text and list operations, and one foreign
// value must not take the whole feed column down with it.

const isText = (value) => typeof value === 'string';
const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

const textOr = (fallback) => (value) => (isText(value) ? value : fallback);
const optionalText = (value) => (isText(value) ? value : null);

function imageList(value) {
  if (!Array.isArray(value)) return [];
  return value.every(isText) ? value : value.filter(isText);
}

const AUDIO_TEXT_FIELDS = ['id', 'name', 'mime'];

// An attachment is only worth keeping with an address to play; its other texts fall back one by one.
function attachment(value) {
  if (!isPlainObject(value) || !isText(value.url)) return null;
  let clean = value;
  const fix = (key, fallback) => {
    if (clean === value) clean = { ...value };
    clean[key] = fallback;
  };
  for (const key of AUDIO_TEXT_FIELDS) if (key in value && !isText(value[key])) fix(key, '');
  if ('size' in value && !Number.isFinite(value.size)) fix('size', 0);
  return clean;
}

/** How each message field is read; a field whose value comes back changed had the wrong type. */
export const FIELD_RULES = Object.freeze({
  title: textOr(''),
  body: textOr(''),
  link: optionalText,
  channel_id: (value) => (Number.isFinite(value) ? value : null),
  level: textOr('normal'),
  images: imageList,
  cover: optionalText,
  audio: attachment,
  is_recalled: (value) => (typeof value === 'boolean' ? value : false),
  created_at: textOr(''),
});

// The range of a 64-bit signed integer, which is what the message cache stores ids and channels as.
const INT64_LIMIT = 2 ** 63;
const isInt64 = (value) => Number.isInteger(value) && value >= -INT64_LIMIT && value < INT64_LIMIT;

const AUDIO_FIELDS = [
  ['id', isText, ''],
  ['url', isText, ''],
  ['name', isText, ''],
  ['size', isInt64, 0],
  ['mime', isText, ''],
];

/**
 * An attachment as the message cache decodes one: an object whose known keys each hold their own
 * type (a missing key takes its default, other keys are ignored), or a list of at most five values
 * in the field order. Anything else does not decode: null.
 */
export function decodeAttachment(value) {
  const audio = {};
  if (Array.isArray(value)) {
    if (value.length > AUDIO_FIELDS.length) return null;
    for (const [index, [key, isValid, fallback]] of AUDIO_FIELDS.entries()) {
      if (index >= value.length) audio[key] = fallback;
      else if (isValid(value[index])) audio[key] = value[index];
      else return null;
    }
    return audio;
  }
  if (!isPlainObject(value)) return null;
  for (const [key, isValid, fallback] of AUDIO_FIELDS) {
    if (!Object.hasOwn(value, key)) audio[key] = fallback;
    else if (isValid(value[key])) audio[key] = value[key];
    else return null;
  }
  return audio;
}

const keepUnlessText = (value, current) => (isText(value) ? value : current);

/**
 * How an update event changes a loaded message, key by key: the rules the message cache applies to
 * its stored copy, so that the card and the copy read back at the next start are the same message.
 * A text field keeps its value unless the update holds a text; link and cover are set by a text and
 * cleared by anything else; so is the channel by an integer; the pictures take the texts of a list.
 */
export const UPDATE_RULES = Object.freeze({
  title: keepUnlessText,
  body: keepUnlessText,
  link: optionalText,
  channel_id: (value) => (isInt64(value) ? value : null),
  level: keepUnlessText,
  images: (value, current) => (Array.isArray(value) ? value.filter(isText) : current),
  cover: optionalText,
  audio: decodeAttachment,
});

/** A new copy of `message` with the keys of an update event applied; other keys of the event are ignored. */
export function patchMessage(message, update) {
  const patched = { ...message };
  for (const key in UPDATE_RULES)
    if (Object.hasOwn(update, key)) patched[key] = UPDATE_RULES[key](update[key], message[key]);
  return patched;
}

/** A message needs a number to be told apart from the others by; without one it is dropped. */
export function hasUsableId(value) {
  return isPlainObject(value) && Number.isFinite(value.id);
}

/**
 * The message with every present field of the wrong type replaced by its default, or null when
 * it has no usable id. A message that needs no change comes back as the same object.
 */
export function cleanMessage(value) {
  if (!hasUsableId(value)) return null;
  return cleanFields(value);
}

function cleanFields(record) {
  let clean = record;
  for (const key in FIELD_RULES) {
    if (!(key in record)) continue;
    const value = FIELD_RULES[key](record[key]);
    if (value === record[key]) continue;
    if (clean === record) clean = { ...record };
    clean[key] = value;
  }
  return clean;
}

/** A list answer: the usable messages, cleaned, in their order; anything but a list gives none. */
export function cleanMessageList(list) {
  if (!Array.isArray(list)) return [];
  const clean = [];
  for (const item of list) {
    const message = cleanMessage(item);
    if (message !== null) clean.push(message);
  }
  return clean;
}
