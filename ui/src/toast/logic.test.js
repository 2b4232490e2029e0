import { describe, expect, it } from 'vitest';
import { toastView } from './logic.js';

describe('toastView', () => {
  it.each([
    [
      'urgent with a channel',
      { id: 5, title: '突发', channel: '宏观', urgent: true },
      { id: 5, tag: '紧急资讯', title: '突发', urgent: true },
    ],
    [
      'urgent without a channel',
      { id: 5, title: '突发', channel: '', urgent: true },
      { id: 5, tag: '紧急资讯', title: '突发', urgent: true },
    ],
    [
      'channel name',
      { id: 6, title: '午盘', channel: '未分类', urgent: false },
      { id: 6, tag: '未分类', title: '午盘', urgent: false },
    ],
    [
      'no channel',
      { id: 7, title: '午盘', channel: '', urgent: false },
      { id: 7, tag: '新资讯', title: '午盘', urgent: false },
    ],
    [
      'empty title',
      { id: 8, title: '', channel: 'Macro', urgent: false },
      { id: 8, tag: 'Macro', title: '新资讯', urgent: false },
    ],
    ['missing fields', { id: 9 }, { id: 9, tag: '新资讯', title: '新资讯', urgent: false }],
    [
      'a title and a channel name under thousands of marks',
      { id: 10, title: `Z${'\u0301'.repeat(50_000)}`, channel: `频${'\u0301'.repeat(500)}道`, urgent: false },
      { id: 10, tag: `频${'\u0301'.repeat(30)}道`, title: `Z${'\u0301'.repeat(30)}`, urgent: false },
    ],
  ])('%s', (_, payload, view) => {
    expect(toastView(payload)).toEqual(view);
  });
});
