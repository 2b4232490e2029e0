import { describe, expect, it } from 'vitest';
import { createHostApi, createListeners } from './hostApi.js';

// What actually crosses the bridge is the JSON text of the argument object, so absent keys and
// null values are checked on that text.
function recordingApi() {
  const calls = [];
  const api = createHostApi((command, args) => {
    calls.push({ command, args, text: JSON.stringify(args) });
    return Promise.resolve(`answer of ${command}`);
  });
  return { api, calls };
}

const bytes = [137, 80, 78, 71, 0, 255];

// [method, arguments, command, argument object as sent]
const cases = [
  ['getSession', [], 'get_session', {}],
  ['setServer', ['http://127.0.0.1:8080'], 'set_server', { server: 'http://127.0.0.1:8080' }],
  ['login', ['http://s', 'demo', ' pass '], 'login', { server: 'http://s', username: 'demo', password: ' pass ' }],
  ['logout', [], 'logout', {}],
  ['channels', [], 'fetch_channels', {}],
  ['history', [{ channel: null, q: null, limit: 50 }], 'fetch_history', { channel: null, q: null, limit: 50 }],
  [
    'history',
    [{ channel: 0, before: 120, q: '央行', limit: 50 }],
    'fetch_history',
    { channel: 0, before: 120, q: '央行', limit: 50 },
  ],
  [
    'history',
    [{ channel: 3, before: undefined, q: null, limit: 50 }],
    'fetch_history',
    { channel: 3, q: null, limit: 50 },
  ],
  ['localHistory', [{ channel: null, limit: 100 }], 'local_history', { channel: null, limit: 100 }],
  ['localHistory', [{ channel: 0, limit: 100 }], 'local_history', { channel: 0, limit: 100 }],
  [
    'localHistory',
    [{ channel: null, limit: 100, brief: true }],
    'local_history',
    { channel: null, limit: 100, brief: true },
  ],
  ['localBodies', [[7, 9], true], 'local_bodies', { ids: [7, 9], plain: true }],
  ['localBodies', [[7], false], 'local_bodies', { ids: [7], plain: false }],
  ['cacheInfo', [], 'cache_info', {}],
  ['setChannelOrder', [[3, 1, 2]], 'set_channel_order', { order: [3, 1, 2] }],
  ['setCacheRetention', [7], 'set_cache_retention', { days: 7 }],
  ['clearCache', [], 'clear_cache', {}],
  ['startStream', [], 'start_stream', {}],
  ['stopStream', [], 'stop_stream', {}],
  ['finishSplash', [], 'finish_splash', {}],
  ['enterWorkspace', [], 'enter_workspace', {}],
  ['leaveWorkspace', [], 'leave_workspace', {}],
  ['quit', [], 'quit_app', {}],
  ['setBubbleBadge', [0], 'set_bubble_badge', { count: 0 }],
  ['setBubbleBadge', [120], 'set_bubble_badge', { count: 120 }],
  ['mainWindowActive', [], 'main_window_active', {}],
  [
    'showBubbleToast',
    [{ id: 9, title: '标题', channel: '', urgent: true }],
    'show_bubble_toast',
    { id: 9, title: '标题', channel: '', urgent: true },
  ],
  [
    'saveShareImage',
    [bytes, '分享-9-20261213-101500.png'],
    'save_share_image',
    { bytes, filename: '分享-9-20261213-101500.png' },
  ],
  ['getMe', [], 'get_me', {}],
  ['updateProfile', ['小明'], 'update_profile', { displayName: '小明' }],
  ['updateProfile', ['   '], 'update_profile', { displayName: null }],
  ['updateProfile', [null], 'update_profile', { displayName: null }],
  [
    'changePassword',
    ['old', 'new-secret', 'reader'],
    'change_password',
    { oldPassword: 'old', newPassword: 'new-secret', username: 'reader' },
  ],
  [
    'changePassword',
    [undefined, 'new-secret'],
    'change_password',
    { oldPassword: null, newPassword: 'new-secret', username: null },
  ],
  ['uploadAvatar', [bytes, 'me.png', 'image/png'], 'upload_avatar', { bytes, filename: 'me.png', mime: 'image/png' }],
  ['showMainWindow', [], 'show_main_window', {}],
  ['publicConfig', [], 'public_config', {}],
  ['wechatConfig', [], 'wechat_config', {}],
  ['sendSms', ['13800138000', 'bind'], 'send_sms', { phone: '13800138000', purpose: 'bind' }],
  [
    'register',
    [{ username: 'u', password: 'p', phone: '' }],
    'register_account',
    { username: 'u', password: 'p', phone: '' },
  ],
  [
    'register',
    [{ username: 'u', password: 'p', phone: '13800138000', smsCode: '1234', inviteCode: 'X1' }],
    'register_account',
    { username: 'u', password: 'p', phone: '13800138000', smsCode: '1234', inviteCode: 'X1' },
  ],
  [
    'resetPassword',
    ['13800138000', '123456', 'n'],
    'reset_password',
    { phone: '13800138000', smsCode: '123456', newPassword: 'n' },
  ],
  ['bindPhone', ['13800138000', '123456'], 'bind_phone', { phone: '13800138000', smsCode: '123456' }],
  ['createWechatTicket', [], 'create_wechat_ticket', {}],
  ['wechatStatus', ['tk-1'], 'wechat_status', { ticket: 'tk-1' }],
  ['cancelWechatTicket', ['tk-1'], 'cancel_wechat_ticket', { ticket: 'tk-1' }],
  ['wechatMockConfirm', ['tk-1'], 'wechat_mock_confirm', { ticket: 'tk-1', nickname: null }],
  ['wechatMockConfirm', ['tk-1', '访客'], 'wechat_mock_confirm', { ticket: 'tk-1', nickname: '访客' }],
];

describe('hostApi', () => {
  it('has exactly the 37 methods of the host commands', () => {
    const { api } = recordingApi();
    expect(Object.keys(api)).toHaveLength(37);
    const covered = new Set(cases.map(([method]) => method));
    expect([...Object.keys(api)].filter((name) => !covered.has(name))).toEqual([]);
  });

  it.each(cases)('%s sends its argument object (%#)', async (method, args, command, sent) => {
    const { api, calls } = recordingApi();
    await expect(api[method](...args)).resolves.toBe(`answer of ${command}`);
    expect(calls).toHaveLength(1);
    expect(calls[0].command).toBe(command);
    // Key order and presence as they travel: an absent key stays absent, a null stays null.
    expect(calls[0].text).toBe(JSON.stringify(sent));
  });

  it('leaves before out of the newest-page query and keeps it for an older page', async () => {
    const { api, calls } = recordingApi();
    await api.history({ channel: null, q: null, limit: 50 });
    await api.history({ channel: null, before: 41, q: null, limit: 50 });
    expect(Object.hasOwn(JSON.parse(calls[0].text), 'before')).toBe(false);
    expect(JSON.parse(calls[1].text).before).toBe(41);
  });

  it('sends a copy of a history query and the caller’s own toast and registration objects', async () => {
    const { api, calls } = recordingApi();
    const query = { channel: 1, q: null, limit: 50 };
    const toast = { id: 1, title: 't', channel: 'c', urgent: false };
    const form = { username: 'u', password: 'p', phone: '' };
    await api.history(query);
    await api.localHistory(query);
    await api.showBubbleToast(toast);
    await api.register(form);
    expect(calls[0].args).not.toBe(query);
    expect(calls[1].args).not.toBe(query);
    expect(calls[2].args).toBe(toast);
    expect(calls[3].args).toBe(form);
  });

  it('a registration without SMS and invitation sends neither key', async () => {
    const { api, calls } = recordingApi();
    await api.register({ username: 'u', password: 'p', phone: '', smsCode: undefined, inviteCode: undefined });
    const sent = JSON.parse(calls[0].text);
    expect(Object.keys(sent)).toEqual(['username', 'password', 'phone']);
  });

  it('passes a failure through unchanged', async () => {
    const api = createHostApi(() => Promise.reject('登录状态已失效，请重新登录'));
    await expect(api.getMe()).rejects.toBe('登录状态已失效，请重新登录');
  });

  // Building and serialising four million numbers takes seconds on a busy machine.
  const LARGE_PAYLOAD_TIMEOUT_MS = 30000;

  it(
    'sends a 4 MiB avatar as one integer per byte',
    async () => {
      const { api, calls } = recordingApi();
      const big = Array.from({ length: 4 * 1024 * 1024 }, (_, i) => i & 255);
      await api.uploadAvatar(big, 'a.png', 'image/png');
      expect(calls[0].args.bytes).toHaveLength(4194304);
    },
    LARGE_PAYLOAD_TIMEOUT_MS,
  );
});

describe('listener functions', () => {
  function recordingListen() {
    const subscriptions = new Map();
    const listen = (event, handler) => {
      subscriptions.set(event, handler);
      return Promise.resolve(() => subscriptions.delete(event));
    };
    return { listeners: createListeners(listen), subscriptions };
  }

  // [function, event, payload, what the handler receives]
  const listenerCases = [
    ['listenStreamEvent', 'lorvex:event', { id: 7, type: 'recall' }, [{ id: 7, type: 'recall' }]],
    [
      'listenStreamState',
      'lorvex:stream',
      { detail: '连接已断开', state: 'offline' },
      [{ detail: '连接已断开', state: 'offline' }],
    ],
    ['listenOpenAccount', 'app:open-account', null, []],
    ['listenOpenMessage', 'app:open-message', 42, [42]],
    ['listenLogout', 'app:logout', null, []],
    [
      'listenAccountRenamed',
      'app:account-renamed',
      { server_url: 'http://feed.test', from: 'demo', to: 'demo2' },
      [{ server_url: 'http://feed.test', from: 'demo', to: 'demo2' }],
    ],
  ];

  it.each(listenerCases)('%s unwraps the payload of %s', async (name, event, payload, received) => {
    const { listeners, subscriptions } = recordingListen();
    const got = [];
    const unlisten = await listeners[name]((...args) => got.push(args));
    subscriptions.get(event)({ event, payload });
    expect(got).toEqual([received]);
    unlisten();
    expect(subscriptions.has(event)).toBe(false);
  });
});
