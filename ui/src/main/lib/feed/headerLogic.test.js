import { describe, expect, it } from 'vitest';
import {
  avatarLetterOf,
  avatarRefusal,
  enterAction,
  isSearchShortcut,
  roleLabelOf,
  sessionWithProfile,
  shownNameOf,
  typingAction,
  updateEntryLabel,
} from './headerLogic.js';

describe('who is signed in', () => {
  it.each([
    ['display name first', { display_name: '小明', username: 'ming' }, '小明', '小'],
    ['user name when the display name is empty', { display_name: '', username: 'ming' }, 'ming', 'M'],
    ['nothing at all', { display_name: null, username: '' }, '未登录', '未'],
    ['no session', null, '未登录', '未'],
    ['a letter outside the basic plane', { display_name: '𠀀甲' }, '𠀀甲', '𠀀'],
  ])('%s', (_name, session, name, letter) => {
    expect(shownNameOf(session)).toBe(name);
    expect(avatarLetterOf(shownNameOf(session))).toBe(letter);
  });

  it.each([
    ['publisher', '发布者'],
    ['reader', '只读读者'],
    [undefined, '只读读者'],
  ])('role %s reads %s', (role, label) => {
    expect(roleLabelOf({ role })).toBe(label);
  });
});

describe('search box', () => {
  it.each([
    ['one character only filters', 'a', '', { kind: 'none' }],
    ['two characters schedule a search', 'ab', '', { kind: 'schedule', text: 'ab' }],
    ['spaces do not count', ' a ', '', { kind: 'none' }],
    ['the trimmed text is searched', '  利率 ', '', { kind: 'schedule', text: '利率' }],
    ['emptying the box ends a server search', '', '利率', { kind: 'clear' }],
    ['emptying the box without a server search', '  ', '', { kind: 'none' }],
  ])('typing: %s', (_name, text, serverQuery, expected) => {
    expect(typingAction(text, serverQuery)).toEqual(expected);
  });

  it.each([
    ['one character is enough', 'a', '', { kind: 'search', text: 'a' }],
    ['empty box ends a server search', ' ', 'x', { kind: 'clear' }],
    ['empty box otherwise does nothing', '', '', { kind: 'none' }],
  ])('Enter: %s', (_name, text, serverQuery, expected) => {
    expect(enterAction(text, serverQuery)).toEqual(expected);
  });

  it.each([
    [{ ctrlKey: true, key: 'k' }, true],
    [{ metaKey: true, key: 'K' }, true],
    [{ key: 'k' }, false],
    [{ ctrlKey: true, key: 'j' }, false],
  ])('shortcut %o focuses the search: %s', (event, expected) => {
    expect(isSearchShortcut(event)).toBe(expected);
  });
});

describe('avatar upload', () => {
  it.each([
    ['exactly 4 MiB', { type: 'image/png', size: 4194304 }, null],
    ['one byte over', { type: 'image/png', size: 4194305 }, '头像不能超过 4MB'],
    ['a PDF', { type: 'application/pdf', size: 10 }, '请选择图片文件'],
    ['an unknown type', { type: '', size: 10 }, '请选择图片文件'],
    ['type is checked before size', { type: 'text/plain', size: 9e9 }, '请选择图片文件'],
  ])('%s', (_name, file, expected) => {
    expect(avatarRefusal(file)).toBe(expected);
  });

  it('takes the display name, avatar and role from the profile and keeps the rest of the session', () => {
    const session = {
      server_url: 'http://s',
      logged_in: true,
      username: 'a',
      display_name: null,
      avatar_url: null,
      role: 'reader',
    };
    // The profile names the account otherwise: the session keeps the name the host holds.
    const profile = {
      id: 7,
      username: 'renamed-elsewhere',
      display_name: '甲',
      avatar_url: '/avatars/7.png',
      role: 'publisher',
      phone: '1',
    };
    expect(sessionWithProfile(session, profile)).toEqual({
      server_url: 'http://s',
      logged_in: true,
      username: 'a',
      display_name: '甲',
      avatar_url: '/avatars/7.png',
      role: 'publisher',
    });
    expect(sessionWithProfile(null, profile)).toBeNull();
  });
});

it.each([
  [false, '', '检查更新'],
  [false, '1.2.0', '检查更新 （v1.2.0）'],
  [true, '1.2.0', '正在检查更新… （v1.2.0）'],
])('update entry while checking=%s with version %j', (checking, version, expected) => {
  expect(updateEntryLabel(checking, version)).toBe(expected);
});
