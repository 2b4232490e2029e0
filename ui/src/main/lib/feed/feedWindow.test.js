import { describe, expect, it } from 'vitest';
import { createSlotBook, windowOf } from './feedWindow.js';

const cards = (n) => Array.from({ length: n }, (_, i) => ({ id: n - i }));
const fixed = (size) => () => size;

describe('windowOf', () => {
  it.each([
    ['the top of a long list', 0, 600, { start: 0, end: 15, before: 0, after: 85 * 100 }],
    ['the middle', 5000, 5600, { start: 41, end: 65, before: 4100, after: 35 * 100 }],
    ['the bottom', 9400, 10000, { start: 85, end: 100, before: 8500, after: 0 }],
    ['beyond the end', 20000, 20600, { start: 100, end: 100, before: 10000, after: 0 }],
  ])('at %s draws only cards near the viewport', (_name, top, bottom, expected) => {
    expect(windowOf(cards(100), fixed(100), top, bottom, 900)).toEqual(expected);
  });

  it('keeps the total height whatever is drawn', () => {
    const list = cards(300);
    const slot = (id) => 80 + (id % 7) * 20;
    const total = list.reduce((sum, card) => sum + slot(card.id), 0);
    for (const top of [0, 1234, 9000, 20000]) {
      const w = windowOf(list, slot, top, top + 700);
      const drawn = list.slice(w.start, w.end).reduce((sum, card) => sum + slot(card.id), 0);
      expect(w.before + drawn + w.after).toBe(total);
      expect(w.end - w.start).toBeLessThan(60);
    }
  });

  it('draws nothing for an empty list', () => {
    expect(windowOf([], fixed(100), 0, 600)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});

describe('slot book', () => {
  it('estimates unmeasured cards by the mean of the measured ones', () => {
    const book = createSlotBook(150);
    expect(book.slotOf(1)).toBe(150);
    expect(book.record(1, 100)).toBe(true);
    expect(book.record(2, 200)).toBe(true);
    expect(book.slotOf(3)).toBe(150);
    expect(book.slotOf(1)).toBe(100);
  });

  it('reports only real changes, so measuring settles', () => {
    const book = createSlotBook();
    book.record(1, 100);
    expect(book.record(1, 100.4)).toBe(false);
    expect(book.record(1, 130)).toBe(true);
    expect(book.slotOf(2)).toBe(130);
  });

  it('forgets the cards of messages no longer loaded, and estimates from those left', () => {
    const book = createSlotBook(150);
    book.record(1, 100);
    book.record(2, 200);
    book.record(3, 600);
    book.keepOnly([{ id: 2 }, { id: 3 }, { id: 4 }]);
    expect(book.size).toBe(2);
    expect(book.slotOf(1)).toBe(400);
    book.keepOnly([]);
    expect(book.size).toBe(0);
    expect(book.slotOf(2)).toBe(150);
  });
});
