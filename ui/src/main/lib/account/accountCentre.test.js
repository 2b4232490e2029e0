import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { deferred } from '../../../testing/deferred.js';
import { accountFormError, cacheFacts, createAccountCentre, memberLabel, roleLabel } from './accountCentre.js';
import { createAccountGuard } from './accountGuard.js';

const profile = (fields = {}) => ({
  id: 7,
  username: 'alice',
  display_name: '爱丽丝',
  avatar_url: '/static/avatars/a.png',
  role: 'reader',
  phone: null,
  vip_status: 'none',
  vip_days_left: null,
  vip_expires_at: null,
  has_password: true,
  wechat_bound: false,
  created_at: '',
  ...fields,
});

function setup({ me = profile(), hostApi: overrides = {} } = {}) {
  const hostApi = {
    getMe: vi.fn(async () => me),
    updateProfile: vi.fn(async (name) => ({ ...me, display_name: name })),
    uploadAvatar: vi.fn(async () => ({ ...me, avatar_url: '/static/avatars/new.png' })),
    changePassword: vi.fn(async () => null),
    sendSms: vi.fn(async () => ({ sent: true, sms_required: true, resend_seconds: 0, detail: null })),
    bindPhone: vi.fn(async (phone) => ({ ...me, phone })),
    cacheInfo: vi.fn(async () => ({
      count: 3,
      latest_id: 9,
      path: '/c/lorvex_alice.db',
      size_mb: 0.1,
      retention_days: 7,
    })),
    setCacheRetention: vi.fn(async (days) => ({
      count: 3,
      latest_id: 9,
      path: 'p',
      size_mb: 0.1,
      retention_days: days,
    })),
    clearCache: vi.fn(async () => 3),
    ...overrides,
  };
  const calls = [];
  const store = reactive({
    session: {
      server_url: 'http://127.0.0.1:9',
      logged_in: true,
      username: 'alice',
      display_name: null,
      avatar_url: null,
      role: 'reader',
    },
    get serverUrl() {
      return this.session?.server_url ?? '';
    },
    toasts: [],
    showToast: vi.fn((text) => calls.push(`toast ${text}`)),
    reloadNewest: vi.fn(async () => calls.push('reloadNewest')),
  });
  hostApi.cacheInfo.mockImplementation(async () => {
    calls.push('cacheInfo');
    return { count: 0, latest_id: 0, path: 'p', size_mb: 0, retention_days: 30 };
  });
  const centre = createAccountCentre({ hostApi, store, readFile: async (file) => [...file.bytes] });
  return { centre, hostApi, store, calls, state: centre.state };
}

describe('accountFormError', () => {
  const form = (fields) => ({
    loginName: 'alice',
    hasPassword: true,
    currentPassword: 'old-secret',
    newPassword: 'new-secret',
    confirmPassword: 'new-secret',
    ...fields,
  });

  it.each([
    ['a valid form', {}, ''],
    ['a name trimmed to two characters', { loginName: '  ab  ' }, ''],
    ['a one-character name', { loginName: 'a' }, '登录名需为 2-64 个字符'],
    ['a 65-character name', { loginName: 'a'.repeat(65) }, '登录名需为 2-64 个字符'],
    ['two Chinese characters', { loginName: '张三' }, '登录名只能包含字母、数字、下划线和短横线'],
    ['a missing current password', { currentPassword: '' }, '请输入当前密码'],
    ['no current password needed without one', { hasPassword: false, currentPassword: '' }, ''],
    ['a short new password', { newPassword: '12345', confirmPassword: '12345' }, '新密码至少 6 位'],
    ['six spaces pass the length check', { newPassword: '      ', confirmPassword: '      ' }, ''],
    ['a different confirmation', { confirmPassword: 'new-secreT' }, '两次输入的新密码不一致'],
    [
      'the same password again',
      { newPassword: 'old-secret', confirmPassword: 'old-secret' },
      '新密码不能与当前密码相同',
    ],
    ['the name is checked before the passwords', { loginName: 'x', newPassword: '1' }, '登录名需为 2-64 个字符'],
  ])('%s', (_, fields, message) => {
    expect(accountFormError(form(fields))).toBe(message);
  });
});

describe('labels', () => {
  it.each([
    [{ vip_status: 'active', vip_days_left: 12 }, '会员有效 · 剩 12 天'],
    [{ vip_status: 'active', vip_days_left: null }, '会员有效 · 剩 0 天'],
    [{ vip_status: 'expired' }, '会员已过期'],
    [{ vip_status: 'trial' }, '未开通会员'],
    [null, '未开通会员'],
  ])('memberLabel(%j)', (fields, label) => {
    expect(memberLabel(fields)).toBe(label);
  });

  it.each([
    ['publisher', '发布者'],
    ['reader', '只读读者'],
    ['', '只读读者'],
  ])('roleLabel(%j)', (role, label) => {
    expect(roleLabel(role)).toBe(label);
  });

  it('shows zero figures and 30 days before the statistics arrive', () => {
    expect(cacheFacts(null)).toEqual({ count: 0, sizeMb: 0, latestId: 0, retentionDays: 30, path: '—' });
  });
});

describe('profile', () => {
  it('loads the profile into the drafts and the session, resolving the avatar', async () => {
    const { centre, store, state } = setup();
    expect(state.profileLoading).toBe(true);
    await centre.loadProfile();
    expect(state).toMatchObject({ profileLoading: false, displayNameDraft: '爱丽丝', loginNameDraft: 'alice' });
    expect(store.session).toMatchObject({
      display_name: '爱丽丝',
      avatar_url: '/static/avatars/a.png',
      logged_in: true,
    });
    expect(centre.view.avatarSrc.value).toBe('http://127.0.0.1:9/static/avatars/a.png');
    expect(centre.view.shownName.value).toBe('爱丽丝');
  });

  it('shows a failed load as the only body text', async () => {
    const { centre, state } = setup({
      hostApi: { getMe: vi.fn(async () => Promise.reject('登录状态已失效，请重新登录')) },
    });
    await centre.loadProfile();
    expect(state).toMatchObject({
      profileLoading: false,
      profileError: '登录状态已失效，请重新登录',
      loadedProfile: null,
    });
  });

  it.each([
    ['  新名字  ', '新名字'],
    ['   ', null],
  ])('saves the display name %j as %j', async (draft, sent) => {
    const { centre, hostApi, store, state } = setup();
    await centre.loadProfile();
    state.displayNameDraft = draft;
    await centre.saveProfile();
    expect(hostApi.updateProfile).toHaveBeenCalledWith(sent);
    expect(store.showToast).toHaveBeenCalledWith('资料已保存');
    expect(centre.view.shownName.value).toBe(sent ?? 'alice');
  });

  it('ignores a second save while the first runs', async () => {
    const { centre, hostApi } = setup();
    await Promise.all([centre.saveProfile(), centre.saveProfile()]);
    expect(hostApi.updateProfile).toHaveBeenCalledTimes(1);
  });

  it.each([
    [4_194_304, true],
    [4_194_305, false],
  ])('an avatar of %i bytes is uploaded: %s', async (size, uploaded) => {
    const { centre, hostApi, store } = setup();
    await centre.uploadAvatarFile({ size, name: 'a.png', type: '', bytes: [1, 2] });
    expect(hostApi.uploadAvatar.mock.calls).toEqual(uploaded ? [[[1, 2], 'a.png', 'image/png']] : []);
    expect(store.showToast).toHaveBeenCalledWith(uploaded ? '头像已更新' : '头像不能超过 4MB');
  });
});

describe('login name and password', () => {
  it('sends null as the old password of an account without one, and null for an unchanged name', async () => {
    const { centre, hostApi, state, store } = setup({ me: profile({ has_password: false }) });
    await centre.loadProfile();
    Object.assign(state, { loginNameDraft: ' alice ', newPasswordDraft: 'secret1', confirmPasswordDraft: 'secret1' });
    await centre.saveAccount();
    expect(hostApi.changePassword).toHaveBeenCalledWith(null, 'secret1', null);
    expect(state).toMatchObject({ newPasswordDraft: '', confirmPasswordDraft: '', accountError: '' });
    expect(store.showToast).toHaveBeenCalledWith('账号信息已更新');
    expect(hostApi.getMe).toHaveBeenCalledTimes(2);
  });

  it('sends a changed name with the current password', async () => {
    const { centre, hostApi, state } = setup();
    await centre.loadProfile();
    Object.assign(state, {
      loginNameDraft: 'alice_2',
      currentPasswordDraft: 'alice123',
      newPasswordDraft: 'alice456',
      confirmPasswordDraft: 'alice456',
    });
    await centre.saveAccount();
    expect(hostApi.changePassword).toHaveBeenCalledWith('alice123', 'alice456', 'alice_2');
  });

  it('shows a refusal in the error line and keeps the fields', async () => {
    const { centre, state, store } = setup({
      hostApi: { changePassword: vi.fn(() => Promise.reject('当前密码错误')) },
    });
    await centre.loadProfile();
    Object.assign(state, { currentPasswordDraft: 'x', newPasswordDraft: 'abcdef', confirmPasswordDraft: 'abcdef' });
    await centre.saveAccount();
    expect(state).toMatchObject({ accountError: '当前密码错误', newPasswordDraft: 'abcdef', savingAccount: false });
    expect(store.showToast).not.toHaveBeenCalled();
  });

  it('sends nothing when a check fails', async () => {
    const { centre, hostApi, state } = setup();
    await centre.loadProfile();
    state.newPasswordDraft = 'abcdef';
    await centre.saveAccount();
    expect(state.accountError).toBe('请输入当前密码');
    expect(hostApi.changePassword).not.toHaveBeenCalled();
  });
});

describe('phone binding', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['12800138000', '请填写正确的 11 位手机号'],
    ['1380013800', '请填写正确的 11 位手机号'],
  ])('refuses %s before asking for a code', async (phone, message) => {
    const { centre, hostApi, state } = setup();
    state.bindHint = '验证码已发送';
    state.bindPhoneDraft = phone;
    await centre.requestCode();
    expect(state).toMatchObject({ bindError: message, bindHint: '验证码已发送' });
    expect(hostApi.sendSms).not.toHaveBeenCalled();
  });

  it('counts 60 seconds down when the service gives no resend time, and blocks requests meanwhile', async () => {
    const { centre, hostApi, state } = setup();
    state.bindPhoneDraft = ' 13900139000 ';
    await centre.requestCode();
    expect(hostApi.sendSms).toHaveBeenCalledWith('13900139000', 'bind');
    expect(state).toMatchObject({ codeCountdown: 60, bindHint: '验证码已发送', bindError: '' });
    vi.advanceTimersByTime(59_000);
    expect(state.codeCountdown).toBe(1);
    await centre.requestCode();
    expect(hostApi.sendSms).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1_000);
    expect(state.codeCountdown).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    [{ sent: false, resend_seconds: 60, detail: '短信服务未配置' }, '短信服务未配置'],
    [{ sent: false, resend_seconds: 0, detail: null }, '短信服务尚未启用'],
  ])('shows a refusal to send in the hint line without a countdown', async (answer, hint) => {
    const { centre, state } = setup({ hostApi: { sendSms: vi.fn(async () => answer) } });
    state.bindPhoneDraft = '13900139000';
    await centre.requestCode();
    expect(state).toMatchObject({ bindHint: hint, codeCountdown: 0, sendingCode: false });
  });

  it('uses the resend time the service gives and restarts a running countdown', () => {
    const { centre, state } = setup();
    centre.startCountdown(30);
    vi.advanceTimersByTime(5_000);
    centre.startCountdown(0);
    expect(state.codeCountdown).toBe(1);
    expect(vi.getTimerCount()).toBe(1);
    centre.stopCountdown();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['13900139000', '12', '请填写短信验证码'],
    ['13900139000', '123456789', '请填写短信验证码'],
    ['139', '123456', '请填写正确的 11 位手机号'],
  ])('checks phone %s and code %s in order', async (phone, code, message) => {
    const { centre, hostApi, state } = setup();
    Object.assign(state, { bindPhoneDraft: phone, smsCodeDraft: code });
    await centre.bindPhone();
    expect(state.bindError).toBe(message);
    expect(hostApi.bindPhone).not.toHaveBeenCalled();
  });

  it('binds with trimmed values, shows the new phone and empties the fields', async () => {
    const { centre, hostApi, state, store } = setup();
    await centre.loadProfile();
    Object.assign(state, { bindPhoneDraft: '13900139000 ', smsCodeDraft: ' 1234' });
    await centre.bindPhone();
    expect(hostApi.bindPhone).toHaveBeenCalledWith('13900139000', '1234');
    expect(centre.view.phoneLabel.value).toBe('13900139000');
    expect(state).toMatchObject({ bindPhoneDraft: '', smsCodeDraft: '', bindHint: '手机号已绑定', bindError: '' });
    expect(store.showToast).toHaveBeenCalledWith('手机号已绑定');
  });
});

describe('cache', () => {
  it('clears, reloads the feed, refreshes the figures, then reports the count', async () => {
    const { centre, calls, state } = setup();
    await centre.clearCache();
    expect(calls).toEqual(['reloadNewest', 'cacheInfo', 'toast 已清空 3 条本地缓存']);
    expect(state).toMatchObject({ cacheBusy: false, cacheSnapshot: { count: 0 } });
  });

  it.each([
    [0, '已改为永久保留本地缓存'],
    [7, '已保留最近 7 天的缓存'],
  ])('retention %i is stored and reported', async (days, toast) => {
    const { centre, store, state } = setup();
    await centre.setRetention(days);
    expect(state.cacheSnapshot.retention_days).toBe(days);
    expect(centre.view.cacheFacts.value.retentionDays).toBe(days);
    expect(store.showToast).toHaveBeenCalledWith(toast);
  });

  it.each([
    ['setRetention', 'setCacheRetention', '设置失败：磁盘已满', [30]],
    ['clearCache', 'clearCache', '清空失败：磁盘已满', []],
    ['loadCacheInfo', 'cacheInfo', '读取缓存信息失败：磁盘已满', []],
  ])('%s reports a failure in a toast', async (operation, method, toast, args) => {
    const { centre, hostApi, store, state } = setup();
    hostApi[method].mockImplementation(() => Promise.reject('磁盘已满'));
    await centre[operation](...args);
    expect(store.showToast).toHaveBeenCalledWith(toast);
    expect(state.cacheBusy).toBe(false);
  });

  it('shares one busy flag between retention and clearing', async () => {
    const { centre, hostApi } = setup();
    await Promise.all([centre.setRetention(7), centre.clearCache()]);
    expect(hostApi.setCacheRetention).toHaveBeenCalledTimes(1);
    expect(hostApi.clearCache).not.toHaveBeenCalled();
  });
});

describe('answers that come after the account signed out', () => {
  const BOB = {
    server_url: 'http://other.test',
    logged_in: true,
    username: 'bob',
    display_name: null,
    avatar_url: null,
    role: 'reader',
  };

  it.each([
    ['the profile load', 'getMe', (centre) => centre.loadProfile()],
    ['a profile save', 'updateProfile', (centre) => centre.saveProfile()],
    [
      'an avatar upload',
      'uploadAvatar',
      (centre) => centre.uploadAvatarFile({ name: 'a.png', size: 3, type: 'image/png', bytes: [1, 2, 3] }),
    ],
    ['a phone binding', 'bindPhone', (centre) => centre.bindPhone()],
    ['a code request', 'sendSms', (centre) => centre.requestCode()],
    ['a password change', 'changePassword', (centre) => centre.saveAccount()],
    ['the cache figures', 'cacheInfo', (centre) => centre.loadCacheInfo()],
    ['a retention change', 'setCacheRetention', (centre) => centre.setRetention(7)],
    ['a cache clearing', 'clearCache', (centre) => centre.clearCache()],
  ])('%s changes nothing of the next account and tells nothing', async (_, method, act) => {
    const { centre, hostApi, store, state } = setup();
    await centre.loadProfile();
    Object.assign(state, { bindPhoneDraft: '13800138000', smsCodeDraft: '123456' });
    Object.assign(state, {
      currentPasswordDraft: 'old-secret',
      newPasswordDraft: 'new-secret',
      confirmPasswordDraft: 'new-secret',
    });
    const guard = createAccountGuard();
    store.accountMark = () => guard.mark();
    const held = deferred();
    const answer = hostApi[method].getMockImplementation();
    hostApi[method].mockImplementationOnce((...args) => held.promise.then(() => answer(...args)));
    const snapshot = { ...state, loadedProfile: state.loadedProfile, cacheSnapshot: state.cacheSnapshot };
    store.showToast.mockClear();
    const acting = act(centre);
    await vi.waitFor(() => expect(hostApi[method]).toHaveBeenCalled());
    guard.move();
    store.session = BOB;
    const before = Object.fromEntries(Object.entries(hostApi).map(([name, fn]) => [name, fn.mock.calls.length]));
    held.resolve();
    await acting;
    expect(store.session).toEqual(BOB);
    expect(store.showToast).not.toHaveBeenCalled();
    expect(store.reloadNewest).not.toHaveBeenCalled();
    expect(Object.fromEntries(Object.entries(hostApi).map(([name, fn]) => [name, fn.mock.calls.length]))).toEqual(
      before,
    );
    for (const key of [
      'loadedProfile',
      'cacheSnapshot',
      'profileError',
      'accountError',
      'bindError',
      'bindHint',
      'codeCountdown',
    ])
      expect(state[key]).toEqual(snapshot[key]);
    for (const busy of [
      'profileLoading',
      'savingProfile',
      'uploadingAvatar',
      'savingAccount',
      'sendingCode',
      'bindingPhone',
      'cacheBusy',
    ])
      expect(state[busy]).toBe(false);
  });
});
