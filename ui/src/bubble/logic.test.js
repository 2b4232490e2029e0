import { describe, expect, it, vi } from 'vitest';
import { badgeView, createPointerTracker } from './logic.js';

describe('badgeView', () => {
  it.each([
    [0, { visible: false }],
    [-3, { visible: false }],
    [null, { visible: false }],
    [1, { visible: true, text: '1' }],
    [99, { visible: true, text: '99' }],
    [100, { visible: true, text: '99+' }],
    [12345, { visible: true, text: '99+' }],
  ])('count %s', (count, view) => {
    expect(badgeView(count)).toEqual(view);
  });
});

describe('bubble pointer', () => {
  const press = (x, y, button = 0) => ({ button, buttons: button === 0 ? 1 : 2, screenX: x, screenY: y });
  const move = (x, y, buttons = 1) => ({ buttons, screenX: x, screenY: y });
  const release = (x, y, button = 0) => ({ button, buttons: 0, screenX: x, screenY: y });

  function tracker() {
    const startDrag = vi.fn();
    const click = vi.fn();
    return { pointer: createPointerTracker({ startDrag, click }), startDrag, click };
  }

  // [moves after pressing at (100, 100), drags?, click on release?]
  it.each([
    ['no move', [], false, true],
    ['4 px in both axes', [move(104, 104), move(96, 96)], false, true],
    ['5 px right', [move(105, 100)], true, false],
    ['5 px up', [move(100, 95)], true, false],
    ['secondary button held as well', [move(140, 140, 3)], false, true],
  ])('%s', (_, moves, drags, clicks) => {
    const { pointer, startDrag, click } = tracker();
    expect(pointer.down(press(100, 100))).toBe(true);
    for (const m of moves) pointer.move(m);
    pointer.up(release(100, 100));
    expect(startDrag).toHaveBeenCalledTimes(drags ? 1 : 0);
    expect(click).toHaveBeenCalledTimes(clicks ? 1 : 0);
  });

  it('starts one drag per press however far the pointer goes', () => {
    const { pointer, startDrag } = tracker();
    pointer.down(press(0, 0));
    pointer.move(move(10, 0));
    pointer.move(move(50, 0));
    expect(startDrag).toHaveBeenCalledTimes(1);
  });

  it('a right click is never a click, and moves without a press never drag', () => {
    const { pointer, startDrag, click } = tracker();
    expect(pointer.down(press(0, 0, 2))).toBe(false);
    pointer.move(move(50, 50));
    pointer.up(release(0, 0, 2));
    expect(startDrag).not.toHaveBeenCalled();
    expect(click).not.toHaveBeenCalled();
  });

  it('every primary press starts afresh after a drag', () => {
    const { pointer, click } = tracker();
    pointer.down(press(0, 0));
    pointer.move(move(30, 0));
    pointer.up(release(30, 0));
    pointer.down(press(30, 0));
    pointer.up(release(30, 0));
    expect(click).toHaveBeenCalledTimes(1);
  });
});
