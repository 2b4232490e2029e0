import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  channelNameOf,
  dedupeById,
  formatDuration,
  formatFileSize,
  formatHourMinute,
  formatMessageTime,
  readingMinutes,
  sortById,
  stripMarkdown,
  todayLabel,
  unreadKey,
  weekStartKey,
} from './helpers.js';

describe('stripMarkdown', () => {
  it.each([
    ['![图](a.png)', ''],
    ['看 ![图](a.png) 这里', '看 这里'],
    ['[央行](http://x.test/a) 公告', '央行 公告'],
    ['## 标题\n> 引用 **粗体** `代码` ~~删~~ snake_case', '标题 引用 粗体 代码 删 snakecase'],
    ['- 一\n1. 二 | 表 | [不是链接]', '- 一 1. 二 | 表 | [不是链接]'],
    ['甲\u00a0\u3000乙\n\n丙', '甲 乙 丙'],
    // Tags stay; only their ">" goes with the other markup characters.
    ['<b>标签</b>', '<b标签</b'],
    [undefined, ''],
  ])('%j → %j', (input, expected) => {
    expect(stripMarkdown(input)).toBe(expected);
  });
});

describe('readingMinutes', () => {
  it.each([
    ['', 1],
    ['![only](a.png)', 1],
    ['字'.repeat(599), 1],
    ['字'.repeat(600), 2],
    // An astral character counts twice (UTF-16 code units).
    ['😀'.repeat(300), 2],
  ])('%#: %i minutes', (text, minutes) => {
    expect(readingMinutes(text)).toBe(minutes);
  });
});

describe('times', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 2, 10, 15, 30)); // Tuesday 10 March 2026, local
  });
  afterEach(() => vi.useRealTimers());

  const local = (...parts) => new Date(...parts).toISOString();

  it.each([
    [local(2026, 2, 10, 0, 0, 1), '00:00'],
    [local(2026, 2, 9, 23, 59, 59), '昨天 23:59'],
    [local(2026, 2, 9, 0, 0), '昨天 00:00'],
    [local(2026, 2, 8, 9, 5), '3月8日 09:05'],
    [local(2025, 11, 31, 9, 5), '12月31日 09:05'],
    [local(2026, 3, 1, 7, 0), '4月1日 07:00'],
    ['', ''],
    ['不是时间', '不是时间'],
  ])('formatMessageTime(%j) → %j', (value, expected) => {
    expect(formatMessageTime(value)).toBe(expected);
  });

  it.each([
    [local(2026, 2, 10, 9, 5), '09:05'],
    ['', '--:--'],
    [null, '--:--'],
    ['2026-13-45T99:00:00Z', '--:--'],
  ])('formatHourMinute(%j) → %j', (value, expected) => {
    expect(formatHourMinute(value)).toBe(expected);
  });

  it.each([
    [new Date(2026, 2, 9, 0, 0), '2026-3-9'], // Monday
    [new Date(2026, 2, 15, 23, 59), '2026-3-9'], // Sunday: six days back
    [new Date(2026, 2, 16, 0, 0), '2026-3-16'], // the next Monday rolls over
    [new Date(2026, 0, 1, 12, 0), '2025-12-29'], // across a year
  ])('weekStartKey at %s', (now, expected) => {
    vi.setSystemTime(now);
    expect(weekStartKey()).toBe(expected);
  });

  it.each([
    [new Date(2026, 2, 15), '3月15日 星期日'],
    [new Date(2026, 2, 10), '3月10日 星期二'],
  ])('todayLabel at %s', (now, expected) => {
    vi.setSystemTime(now);
    expect(todayLabel()).toBe(expected);
  });
});

describe('sizes and durations', () => {
  it.each([
    [0, ''],
    [undefined, ''],
    [1, '1 KB'],
    [300, '1 KB'],
    [10240, '10 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
  ])('formatFileSize(%j) → %j', (bytes, expected) => {
    expect(formatFileSize(bytes)).toBe(expected);
  });

  it.each([
    [NaN, '0:00'],
    [Infinity, '0:00'],
    [-3, '0:00'],
    [0, '0:00'],
    [59.99, '0:59'],
    [65.9, '1:05'],
    [3600, '60:00'],
    [3725, '62:05'],
  ])('formatDuration(%j) → %j', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });
});

describe('channels and lists', () => {
  const channels = [
    { id: 1, name: '要闻' },
    { id: 2, name: '' },
    { id: 1, name: '重复' },
  ];

  it.each([
    [1, '要闻'],
    [2, '未分类'],
    [9, '未分类'],
    [0, '未分类'],
    [null, '未分类'],
    [undefined, '未分类'],
  ])('channelNameOf(%j) → %j', (id, expected) => {
    expect(channelNameOf(channels, id)).toBe(expected);
  });

  it('finds a channel numbered 0 when one exists', () => {
    expect(channelNameOf([{ id: 0, name: '零' }], 0)).toBe('零');
  });

  it.each([
    [null, '0'],
    [undefined, '0'],
    [0, '0'],
    [12, '12'],
  ])('unreadKey(%j) → %j', (id, expected) => {
    expect(unreadKey(id)).toBe(expected);
  });

  it('dedupeById keeps the first position and the last value', () => {
    const list = [
      { id: 3, v: 'a' },
      { id: 1, v: 'b' },
      { id: 3, v: 'c' },
      { id: 2, v: 'd' },
      { id: 1, v: 'e' },
    ];
    expect(dedupeById(list)).toEqual([
      { id: 3, v: 'c' },
      { id: 1, v: 'e' },
      { id: 2, v: 'd' },
    ]);
    expect(list).toHaveLength(5);
  });

  it('sortById sorts in place and answers the same list', () => {
    const list = [{ id: 5 }, { id: 2 }, { id: 9 }];
    expect(sortById(list)).toBe(list);
    expect(list.map((m) => m.id)).toEqual([2, 5, 9]);
  });
});
