import { describe, expect, it } from 'vitest';
import {
  allCountOf,
  channelCountOf,
  channelLabelOf,
  muteTargetOf,
  pointerFraction,
  pushLabelOf,
  trackLabelsOf,
} from './sidebarLogic.js';

describe('channel counts', () => {
  it('all messages sums the service counts', () => {
    expect(allCountOf([{ message_count: 3 }, { message_count: 40 }, {}])).toBe(43);
    expect(allCountOf([])).toBe(0);
  });

  it.each([
    ['live unread count as a badge', { 2: 5 }, { unread: 5, count: null }],
    ['service count when the badge is 0', { 2: 0 }, { unread: 0, count: 12 }],
    ['service count without an entry', { 3: 4 }, { unread: 0, count: 12 }],
  ])('%s', (_name, unread, expected) => {
    expect(channelCountOf({ id: 2, message_count: 12 }, unread)).toEqual(expected);
  });
});

it.each([
  [true, 'online', '实时已连接'],
  [true, 'connecting', '连接中…'],
  [true, 'offline', '离线模式'],
  [true, 'anything else', '离线模式'],
  [false, 'online', '已暂停推送'],
  [false, 'connecting', '已暂停推送'],
])('push %s with the stream %s reads %s', (push, state, label) => {
  expect(pushLabelOf(push, state)).toBe(label);
});

it.each([
  [0.3, 0],
  [0.05, 0],
  [0, 0.8],
])('the mute button at volume %s sets %s', (level, target) => {
  expect(muteTargetOf(level)).toBe(target);
});

it.each([
  [150, { left: 100, width: 200 }, 0.25],
  [50, { left: 100, width: 200 }, -0.25],
  [150, { left: 100, width: 0 }, 0],
])('a press at x=%i on %o is at %s of the bar', (x, rect, fraction) => {
  expect(pointerFraction(x, rect)).toBe(fraction);
});

it.each([
  ['an ordinary name', '宏观 · Macro 🇨🇳', '宏观 · Macro 🇨🇳'],
  ['a name under a thousand marks', `频${'\u0301'.repeat(1000)}道`, `频${'\u0301'.repeat(30)}道`],
  ['a name of a megabyte, cut to its line', '名'.repeat(1 << 20), '名'.repeat(400)],
  ['no name', undefined, ''],
])('a channel row shows %s bounded', (_name, name, shown) => {
  expect(channelLabelOf({ id: 1, name })).toBe(shown);
});

describe('the now-playing title', () => {
  const long = '标题'.repeat(750);
  it.each([
    ['an ordinary title', '央行宣布降准', '央行宣布降准', '央行宣布降准'],
    ['1,500 characters: two lines of them, and all of them as the tooltip', long, long.slice(0, 400), long],
    ['a flag at the end of the lines', `${'a'.repeat(399)}🇨🇳`, 'a'.repeat(399), `${'a'.repeat(399)}🇨🇳`],
    [
      'a megabyte: a tooltip no taller than a screen or two',
      '题'.repeat(1 << 20),
      '题'.repeat(400),
      `${'题'.repeat(4096)}…`,
    ],
  ])('%s', (_name, title, label, tooltip) => {
    expect(trackLabelsOf(title)).toEqual({ label, tooltip });
  });
});
