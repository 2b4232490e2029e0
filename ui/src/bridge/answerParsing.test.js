import { describe, expect, it } from 'vitest';
import { BATCH_ELEMENTS, BATCH_TEXT_LENGTH, createAnswerAssembler, roughLength } from './answerParsing.js';

const message = (id, bodyLength) => ({ id, title: `标题 ${id}`, body: '文'.repeat(bodyLength), images: ['a.png'] });

/** What the assembler posts for `text` sent in pieces of `pieceLength`. */
function assemble(text, pieceLength = 256 * 1024) {
  const posted = [];
  const handle = createAnswerAssembler((m) => posted.push(m));
  let at = 0;
  for (; at + pieceLength < text.length; at += pieceLength) handle({ id: 7, part: text.slice(at, at + pieceLength) });
  handle({ id: 7, last: text.slice(at) });
  return posted;
}

const mainThreadError = (text) => {
  try {
    JSON.parse(text);
  } catch (error) {
    return error.message;
  }
};

describe('the answer worker', () => {
  it.each([
    ['large messages', Array.from({ length: 12 }, (_, i) => message(i, 100_000)), 4],
    ['many short messages', Array.from({ length: BATCH_ELEMENTS * 2 + 5 }, (_, i) => message(i, 10)), 3],
    ['an empty list', [], 0],
  ])('hands back %s whole, in batches that each take little text', (_, value, batches) => {
    const posted = assemble(JSON.stringify(value));
    const items = posted.filter((m) => m.items);
    expect(items).toHaveLength(batches);
    for (const batch of items) {
      expect(batch.id).toBe(7);
      expect(batch.items.length).toBeLessThanOrEqual(BATCH_ELEMENTS);
      const length = batch.items.reduce((sum, item) => sum + roughLength(item), 0);
      expect(length - roughLength(batch.items.at(-1))).toBeLessThan(BATCH_TEXT_LENGTH);
    }
    expect(items.flatMap((batch) => batch.items)).toEqual(value);
    expect(posted.at(-1)).toEqual({ id: 7, done: true });
  });

  it('hands back the elements that are whole while later pieces are still to come', () => {
    const posted = [];
    const handle = createAnswerAssembler((m) => posted.push(m));
    const page = Array.from({ length: 8 }, (_, i) => message(i, 400_000));
    const text = JSON.stringify(page);
    const half = text.indexOf('"id":6');
    handle({ id: 3, part: text.slice(0, half) });
    expect(posted.flatMap((m) => m.items)).toEqual(page.slice(0, 6));
    handle({ id: 3, last: text.slice(half) });
    expect(posted.flatMap((m) => m.items ?? [])).toEqual(page);
  });

  it.each([
    ['an object', { count: 3, path: '/a'.repeat(200_000) }],
    ['a number', 42],
    ['null', null],
  ])('hands back %s as one value', (_, value) => {
    expect(assemble(JSON.stringify(value))).toEqual([{ id: 7, done: true, value }]);
  });

  // Texts whose strings and brackets make cutting a list into elements tricky, each cut into pieces
  // of every length from 1 to 9 characters, so that every boundary falls inside every kind of token.
  const TRICKY_LISTS = [
    '[]',
    ' [ ] ',
    '[1]',
    '[ {"a": "]", "b": "[{,"}, "\\\\", "\\\\\\"", [1, [2, {"c": []}]], null , true,-0.5e3 ]\n',
    '[{"body":"引号\\"与,逗号]","images":["a\\\\",""]},{"audio":{"id":"x","size":3}}]',
    '["\\u005d\\u0022", "\\ud83d\\ude00 😀", {"__proto__": {"x": 1}}]',
  ];
  const BROKEN_TEXTS = [
    '[{"id":1,"body":"x"',
    '[1,2,]',
    '[,1]',
    '[1 2]',
    '[1]]',
    '[1] x',
    '[{]}',
    '[{"a":1]',
    '["a\\x"]',
    '{"a":1}x',
    '\ufeff[1]',
  ];
  const PIECE_LENGTHS = Array.from({ length: 9 }, (_, i) => i + 1);

  it.each(TRICKY_LISTS)('hands back %s as JSON.parse reads it, however it is cut', (text) => {
    for (const length of PIECE_LENGTHS) {
      const posted = assemble(text, length);
      expect(posted.at(-1)).toEqual({ id: 7, done: true });
      expect(posted.filter((m) => m.items).flatMap((m) => m.items)).toEqual(JSON.parse(text));
    }
  });

  it.each(BROKEN_TEXTS)('answers %s with the message of JSON.parse, however it is cut', (text) => {
    for (const length of PIECE_LENGTHS)
      expect(assemble(text, length).at(-1)).toEqual({ id: 7, error: mainThreadError(text) });
  });

  it('keeps answers apart by id and forgets a dropped one', () => {
    const posted = [];
    const handle = createAnswerAssembler((m) => posted.push(m));
    handle({ id: 1, part: '[1,' });
    handle({ id: 2, part: '"a' });
    handle({ id: 1, part: '2' });
    handle({ id: 2, drop: true });
    handle({ id: 1, last: ']' });
    handle({ id: 2, last: '"b"' });
    expect(posted).toEqual([
      { id: 1, items: [1, 2] },
      { id: 1, done: true },
      { id: 2, done: true, value: 'b' },
    ]);
  });
});
