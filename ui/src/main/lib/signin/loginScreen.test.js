import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../../testing/deferred.js';
import {
  DEFAULT_SERVER_URL,
  createLoginScreen,
  messages,
  normalizeServerUrl,
  registerArguments,
  registerFormError,
  resetFormError,
} from './loginScreen.js';

// A host API whose answers the test sets per method; every call is recorded in order.
function fakeApi(answers = {}) {
  const calls = [];
  const api = {};
  for (const method of ['setServer', 'publicConfig', 'wechatConfig', 'sendSms', 'register', 'resetPassword', 'quit']) {
    api[method] = vi.fn((...args) => {
      calls.push([method, ...args]);
      const answer = answers[method];
      if (answer instanceof Error) return Promise.reject(answer.message);
      return Promise.resolve(typeof answer === 'function' ? answer(...args) : (answer ?? null));
    });
  }
  return { api, calls };
}

function fakeStore(session = null) {
  return {
    session,
    signIn: vi.fn(() => Promise.resolve()),
    signInWithSession: vi.fn(() => Promise.resolve()),
    showToast: vi.fn(),
  };
}

const validRegistration = {
  regPhone: '13800138000',
  regCode: '123456',
  regUsername: 'new_user',
  regPassword: 'password1',
  regConfirm: 'password1',
  regInvite: '',
  agreed: true,
};

const validReset = {
  resetPhone: '13800138000',
  resetCode: '123456',
  resetNewPassword: 'secret1',
  resetConfirm: 'secret1',
};

describe('the default service address', () => {
  it('is the one the host falls back to', () => {
    const cmake = readFileSync(resolve(import.meta.dirname, '../../../../../CMakeLists.txt'), 'utf8');
    expect(cmake).toContain(`set(TESSERIN_DEFAULT_SERVER "${DEFAULT_SERVER_URL}"`);
  });

  it.each([
    ['', DEFAULT_SERVER_URL],
    ['   ', DEFAULT_SERVER_URL],
    ['http://127.0.0.1:8080/', 'http://127.0.0.1:8080'],
    ['  https://feed.example///  ', 'https://feed.example'],
    ['127.0.0.1:8080', 'http://127.0.0.1:8080'],
    ['HTTPS://Feed.example', 'HTTPS://Feed.example'],
  ])('%j is taken as %s', (typed, address) => {
    expect(normalizeServerUrl(typed)).toBe(address);
  });
});

describe('registration form checks, in order', () => {
  it.each([
    [{}, true, ''],
    [{ regPhone: '1380013800' }, true, messages.badPhone],
    [{ regPhone: '1380013800', regUsername: 'x' }, true, messages.badPhone], // the first failure wins
    [{ regCode: '12' }, true, messages.badCode],
    [{ regCode: '' }, false, ''], // no code asked for without SMS
    [{ regCode: '12', regUsername: 'x' }, false, messages.nameLength],
    [{ regUsername: ' a ' }, true, messages.nameLength],
    [{ regUsername: 'a'.repeat(65) }, true, messages.nameLength],
    [{ regUsername: '张三' }, true, messages.nameCharacters],
    [{ regUsername: '  ok_name  ' }, true, ''],
    [{ regPassword: '1234567', regConfirm: '1234567' }, true, messages.registerPasswordShort],
    [{ regPassword: '        ', regConfirm: '        ' }, true, ''], // spaces count
    [{ regConfirm: 'password2' }, true, messages.registerMismatch],
    [{ regConfirm: 'password1 ' }, true, messages.registerMismatch], // never trimmed
    [{ agreed: false }, true, messages.notAgreed],
  ])('%j (SMS required: %s) → %j', (change, smsRequired, message) => {
    expect(registerFormError({ ...validRegistration, ...change }, smsRequired)).toBe(message);
  });
});

describe('password-reset form checks, in order', () => {
  it.each([
    [{}, ''],
    [{ resetPhone: '12800138000' }, messages.badPhone],
    [{ resetCode: 'abcd' }, messages.badCode],
    [{ resetCode: ' 1234 ' }, ''],
    [{ resetNewPassword: '12345', resetConfirm: '12345' }, messages.resetPasswordShort],
    [{ resetConfirm: 'secret2' }, messages.resetMismatch],
    [{ resetPhone: '', resetCode: '' }, messages.badPhone],
  ])('%j → %j', (change, message) => {
    expect(resetFormError({ ...validReset, ...change })).toBe(message);
  });
});

describe('registerArguments', () => {
  it.each([
    [{}, false, { username: 'new_user', password: 'password1', phone: '13800138000' }],
    [{}, true, { username: 'new_user', password: 'password1', phone: '13800138000', smsCode: '123456' }],
    [
      { regUsername: ' new_user ', regPhone: ' 13800138000 ', regCode: ' 123456 ', regInvite: ' TESSERIN2026 ' },
      true,
      {
        username: 'new_user',
        password: 'password1',
        phone: '13800138000',
        smsCode: '123456',
        inviteCode: 'TESSERIN2026',
      },
    ],
    [
      { regInvite: '   ', regPassword: ' pass word ' },
      false,
      { username: 'new_user', password: ' pass word ', phone: '13800138000' },
    ],
  ])('%j (SMS required: %s) sends %j', (change, smsRequired, args) => {
    const sent = registerArguments({ ...validRegistration, ...change }, smsRequired);
    // Keys that must be absent are checked on the JSON text that crosses the bridge.
    expect(JSON.parse(JSON.stringify(sent))).toEqual(args);
    expect(Object.keys(sent)).toEqual(Object.keys(args));
  });
});

describe('the screen', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [null, DEFAULT_SERVER_URL],
    [{ logged_in: false, server_url: '' }, DEFAULT_SERVER_URL],
    [{ logged_in: false, server_url: 'http://127.0.0.1:9000' }, 'http://127.0.0.1:9000'],
  ])('with session %j starts with the server field %s', (session, server) => {
    const screen = createLoginScreen({ api: fakeApi().api, store: fakeStore(session) });
    expect(screen.state.serverInput).toBe(server);
  });

  describe('loadServerConfig', () => {
    it.each([
      ['', DEFAULT_SERVER_URL],
      ['  http://127.0.0.1:8080/  ', 'http://127.0.0.1:8080/'],
    ])('server text %j is sent and shown as %s', async (typed, sent) => {
      const { api, calls } = fakeApi({ publicConfig: Error('x'), wechatConfig: Error('x') });
      const screen = createLoginScreen({ api, store: fakeStore() });
      screen.state.serverInput = typed;
      await screen.loadServerConfig();
      expect(calls[0]).toEqual(['setServer', sent]);
      expect(screen.state.serverInput).toBe(sent);
    });

    it.each([
      [
        'both answers',
        { register_enabled: false, sms_required: true, sms_resend_seconds: 30 },
        { enabled: true, official: false, mock: true },
        { registerEnabled: false, smsRequired: true, smsResendSeconds: 30, wechatEnabled: true, wechatMock: true },
      ],
      [
        'resend seconds 0',
        { register_enabled: true, sms_required: true, sms_resend_seconds: 0 },
        { enabled: false, official: false, mock: false },
        { registerEnabled: true, smsRequired: true, smsResendSeconds: 60, wechatEnabled: false, wechatMock: false },
      ],
      [
        'both failing',
        Error('无法连接'),
        Error('无法连接'),
        // the earlier values stay, WeChat is hidden but keeps its mock flag
        { registerEnabled: false, smsRequired: true, smsResendSeconds: 30, wechatEnabled: false, wechatMock: true },
      ],
    ])('%s', async (_, publicConfig, wechatConfig, expected) => {
      const screen = createLoginScreen({ api: fakeApi({ publicConfig, wechatConfig }).api, store: fakeStore() });
      Object.assign(screen.state, {
        registerEnabled: false,
        smsRequired: true,
        smsResendSeconds: 30,
        wechatEnabled: true,
        wechatMock: true,
      });
      await screen.loadServerConfig();
      const { registerEnabled, smsRequired, smsResendSeconds, wechatEnabled, wechatMock } = screen.state;
      expect({ registerEnabled, smsRequired, smsResendSeconds, wechatEnabled, wechatMock }).toEqual(expected);
    });

    it('still asks for the configuration when set_server fails', async () => {
      const { api, calls } = fakeApi({ setServer: Error('写入失败'), publicConfig: { sms_required: true } });
      const screen = createLoginScreen({ api, store: fakeStore() });
      await screen.loadServerConfig();
      expect(calls.map((call) => call[0])).toEqual(['setServer', 'publicConfig', 'wechatConfig']);
      expect(screen.state.smsRequired).toBe(true);
      expect(screen.state.formError).toBe('');
    });
  });

  describe('submitLogin', () => {
    it.each([
      ['   ', 'secret'],
      ['demo', ''],
      ['', ''],
    ])('account %j with password %j asks for both and sends nothing', async (account, password) => {
      const { api, calls } = fakeApi();
      const store = fakeStore();
      const screen = createLoginScreen({ api, store });
      Object.assign(screen.state, { loginAccount: account, loginPassword: password, formNotice: 'old' });
      await screen.submitLogin();
      expect(screen.state.formError).toBe(messages.missingCredentials);
      expect(screen.state.formNotice).toBe('');
      expect(calls).toEqual([]);
      expect(store.signIn).not.toHaveBeenCalled();
    });

    it('applies the server, then signs in with the trimmed account and the password as typed', async () => {
      const { api, calls } = fakeApi();
      const store = fakeStore();
      const screen = createLoginScreen({ api, store });
      Object.assign(screen.state, {
        serverInput: ' http://127.0.0.1:7000 ',
        loginAccount: ' demo ',
        loginPassword: '   ',
      });
      await screen.submitLogin();
      expect(calls).toEqual([['setServer', 'http://127.0.0.1:7000']]);
      expect(store.signIn).toHaveBeenCalledWith('http://127.0.0.1:7000', 'demo', '   ');
      expect(screen.state.busy).toBe(false);
    });

    it('shows a rejection unchanged, keeps the account, and admits one submission at a time', async () => {
      const store = fakeStore();
      const pending = deferred();
      store.signIn.mockReturnValue(pending.promise);
      const screen = createLoginScreen({ api: fakeApi().api, store });
      Object.assign(screen.state, { loginAccount: 'demo', loginPassword: 'wrong' });
      const first = screen.submitLogin();
      await vi.advanceTimersByTimeAsync(0);
      expect(store.signIn).toHaveBeenCalledTimes(1);
      expect(screen.state.busy).toBe(true);
      await screen.submitLogin();
      expect(store.signIn).toHaveBeenCalledTimes(1);
      pending.reject('账号或密码错误');
      await first;
      expect(screen.state.formError).toBe('账号或密码错误');
      expect(screen.state.loginAccount).toBe('demo');
      expect(screen.state.busy).toBe(false);
    });
  });

  describe('sendCode', () => {
    it.each([
      ['register', 'regPhone', 'register'],
      ['forgot', 'resetPhone', 'reset'],
    ])('in the %s view sends %s trimmed for %s and counts down', async (view, field, purpose) => {
      const { api, calls } = fakeApi({ sendSms: { sent: true, sms_required: true, resend_seconds: 3, detail: null } });
      const screen = createLoginScreen({ api, store: fakeStore() });
      Object.assign(screen.state, { view, [field]: ' 13800138000 ', formError: 'old', formNotice: 'old' });
      await screen.sendCode();
      expect(calls).toEqual([['sendSms', '13800138000', purpose]]);
      expect(screen.state.formNotice).toBe(messages.codeSent);
      expect(screen.state.formError).toBe('');
      expect(screen.state.countdown).toBe(3);
      vi.advanceTimersByTime(3000);
      expect(screen.state.countdown).toBe(0);
    });

    it.each([
      [{ sent: true, resend_seconds: 0 }, 45, 45], // the configured resend time
      [{ sent: true, resend_seconds: 0 }, 60, 60],
      [{ sent: true, resend_seconds: 1 }, 60, 1],
      [{ sent: true, resend_seconds: 90 }, 60, 90],
    ])('answer %j with configured %i starts the countdown at %i', async (answer, configured, start) => {
      const screen = createLoginScreen({ api: fakeApi({ sendSms: answer }).api, store: fakeStore() });
      Object.assign(screen.state, { view: 'register', regPhone: '13800138000', smsResendSeconds: configured });
      await screen.sendCode();
      expect(screen.state.countdown).toBe(start);
    });

    it.each([
      [{ sent: false, detail: '短信通道维护中' }, '短信通道维护中'],
      [{ sent: false, detail: '' }, messages.smsDisabled],
      [{ sent: false, detail: null }, messages.smsDisabled],
    ])('answer %j is a notice %j and starts no countdown', async (answer, notice) => {
      const screen = createLoginScreen({ api: fakeApi({ sendSms: answer }).api, store: fakeStore() });
      Object.assign(screen.state, { view: 'register', regPhone: '13800138000' });
      await screen.sendCode();
      expect(screen.state.formNotice).toBe(notice);
      expect(screen.state.formError).toBe('');
      expect(screen.state.countdown).toBe(0);
    });

    it('refuses a bad phone, keeping the notice line', async () => {
      const { api, calls } = fakeApi();
      const screen = createLoginScreen({ api, store: fakeStore() });
      Object.assign(screen.state, { view: 'register', regPhone: '12345678901', formNotice: '验证码已发送' });
      await screen.sendCode();
      expect(calls).toEqual([]);
      expect(screen.state.formError).toBe(messages.badPhone);
      expect(screen.state.formNotice).toBe('验证码已发送');
    });

    it('shows a rejection and lets the user ask again', async () => {
      const { api, calls } = fakeApi({ sendSms: Error('发送过于频繁，请 30 秒后再试') });
      const screen = createLoginScreen({ api, store: fakeStore() });
      Object.assign(screen.state, { view: 'forgot', resetPhone: '13800138000' });
      await screen.sendCode();
      expect(screen.state.formError).toBe('发送过于频繁，请 30 秒后再试');
      expect(screen.state.smsSending).toBe(false);
      await screen.sendCode();
      expect(calls).toHaveLength(2);
    });

    it('does nothing while a request is pending or the countdown runs', async () => {
      const pending = deferred();
      const { api, calls } = fakeApi({ sendSms: () => pending.promise });
      const screen = createLoginScreen({ api, store: fakeStore() });
      Object.assign(screen.state, { view: 'register', regPhone: '13800138000' });
      const first = screen.sendCode();
      await screen.sendCode();
      expect(calls).toHaveLength(1);
      pending.resolve({ sent: true, resend_seconds: 60 });
      await first;
      await screen.sendCode();
      expect(calls).toHaveLength(1);
      vi.advanceTimersByTime(60_000);
      await screen.sendCode();
      expect(calls).toHaveLength(2);
    });
  });

  describe('switchView', () => {
    it.each([
      ['login', 0],
      ['forgot', 0],
      ['register', 42],
    ])('to %s clears the lines and leaves the countdown at %i', async (view, left) => {
      const screen = createLoginScreen({
        api: fakeApi({ sendSms: { sent: true, resend_seconds: 42 } }).api,
        store: fakeStore(),
      });
      Object.assign(screen.state, { view: 'register', regPhone: '13800138000', loginPassword: 'kept' });
      await screen.sendCode();
      Object.assign(screen.state, { formError: 'e', formNotice: 'n', registerMessage: 'm' });
      screen.switchView(view);
      expect(screen.state).toMatchObject({ view, formError: '', formNotice: '', registerMessage: '', countdown: left });
      expect(screen.state.loginPassword).toBe('kept');
      expect(vi.getTimerCount()).toBe(left > 0 ? 1 : 0);
    });
  });

  describe('submitRegister', () => {
    it.each([
      [false, '', { username: 'new_user', password: 'password1', phone: '13800138000' }],
      [
        true,
        'TESSERIN2026',
        {
          username: 'new_user',
          password: 'password1',
          phone: '13800138000',
          smsCode: '123456',
          inviteCode: 'TESSERIN2026',
        },
      ],
    ])('with SMS required %s and invitation %j sends %j', async (smsRequired, invite, args) => {
      const { api, calls } = fakeApi({ register: { message: '注册成功，请等待管理员审核通过后登录' } });
      const screen = createLoginScreen({ api, store: fakeStore() });
      Object.assign(screen.state, validRegistration, { smsRequired, regInvite: invite, serverInput: 'http://s' });
      await screen.submitRegister();
      expect(calls).toEqual([
        ['setServer', 'http://s'],
        ['register', args],
      ]);
      expect(screen.state.registerMessage).toBe('注册成功，请等待管理员审核通过后登录');
      expect(screen.state.loginAccount).toBe('new_user');
    });

    it('an empty answer message reads 注册已提交; switching to sign-in shows the new name', async () => {
      const screen = createLoginScreen({ api: fakeApi({ register: { message: '' } }).api, store: fakeStore() });
      Object.assign(screen.state, validRegistration, { view: 'register', regUsername: ' fresh ' });
      await screen.submitRegister();
      expect(screen.state.registerMessage).toBe(messages.registered);
      screen.switchView('login');
      expect(screen.state.registerMessage).toBe('');
      expect(screen.state.loginAccount).toBe('fresh');
    });

    it('a failed check sends nothing; a rejection is shown and the form kept', async () => {
      const { api, calls } = fakeApi({ register: Error('当前未开放注册，请联系管理员') });
      const screen = createLoginScreen({ api, store: fakeStore() });
      Object.assign(screen.state, validRegistration, { agreed: false });
      await screen.submitRegister();
      expect(screen.state.formError).toBe(messages.notAgreed);
      expect(calls).toEqual([]);
      screen.state.agreed = true;
      await screen.submitRegister();
      expect(screen.state.formError).toBe('当前未开放注册，请联系管理员');
      expect(screen.state.registerMessage).toBe('');
      expect(screen.state.loginAccount).toBe('');
      expect(screen.state.busy).toBe(false);
    });
  });

  describe('submitReset', () => {
    it('sends the trimmed phone and code with the password as typed, then lands on sign-in', async () => {
      const { api, calls } = fakeApi({ sendSms: { sent: true, resend_seconds: 60 } });
      const screen = createLoginScreen({ api, store: fakeStore() });
      Object.assign(screen.state, validReset, {
        view: 'forgot',
        serverInput: 'http://s',
        resetPhone: ' 13800138000 ',
        resetCode: ' 123456 ',
        resetNewPassword: ' new pw ',
        resetConfirm: ' new pw ',
      });
      await screen.sendCode();
      await screen.submitReset();
      expect(calls.slice(1)).toEqual([
        ['setServer', 'http://s'],
        ['resetPassword', '13800138000', '123456', ' new pw '],
      ]);
      expect(screen.state).toMatchObject({
        view: 'login',
        loginAccount: '13800138000',
        formNotice: messages.resetDone,
        formError: '',
        countdown: 0,
      });
    });

    it('shows a wrong code as the service words it and stays in the view', async () => {
      const screen = createLoginScreen({
        api: fakeApi({ resetPassword: Error('验证码错误') }).api,
        store: fakeStore(),
      });
      Object.assign(screen.state, validReset, { view: 'forgot' });
      await screen.submitReset();
      expect(screen.state).toMatchObject({ view: 'forgot', formError: '验证码错误', loginAccount: '', busy: false });
    });
  });

  describe('onWechatSuccess', () => {
    const session = { server_url: 'http://s', logged_in: true, username: 'wx_1' };

    it.each([
      [false, [messages.wechatWithoutPassword]],
      [true, []],
    ])('with has_password %s hands the session over and toasts %j', async (hasPassword, toasts) => {
      const store = fakeStore();
      const screen = createLoginScreen({ api: fakeApi().api, store });
      Object.assign(screen.state, { wechatOpen: true, formError: 'old' });
      await screen.onWechatSuccess(session, hasPassword);
      expect(store.signInWithSession).toHaveBeenCalledWith(session);
      expect(store.showToast.mock.calls.map((call) => call[0])).toEqual(toasts);
      expect(screen.state).toMatchObject({ wechatOpen: false, formError: '', busy: false });
    });

    it('a second success during the hand-over only closes the overlay', async () => {
      const store = fakeStore();
      const pending = deferred();
      store.signInWithSession.mockReturnValue(pending.promise);
      const screen = createLoginScreen({ api: fakeApi().api, store });
      const first = screen.onWechatSuccess(session, true);
      screen.state.wechatOpen = true;
      await screen.onWechatSuccess(session, false);
      expect(screen.state.wechatOpen).toBe(false);
      expect(store.signInWithSession).toHaveBeenCalledTimes(1);
      pending.resolve();
      await first;
      expect(store.showToast).not.toHaveBeenCalled();
    });

    // The host has signed the QR account in whatever the form waits for: the page follows it.
    it.each([
      [
        'a password sign-in',
        (store) => store.signIn,
        (screen) => screen.submitLogin(),
        { loginAccount: 'demo', loginPassword: 'pw' },
      ],
      [
        'a registration',
        (_, api) => api.register,
        (screen) => screen.submitRegister(),
        { ...validRegistration, view: 'register' },
      ],
      [
        'a password reset',
        (_, api) => api.resetPassword,
        (screen) => screen.submitReset(),
        { ...validReset, view: 'forgot' },
      ],
    ])('a QR sign-in while %s is on its way is handed over at once', async (_, pendingOf, submit, fields) => {
      const store = fakeStore();
      const { api } = fakeApi();
      const waiting = deferred();
      pendingOf(store, api).mockReturnValueOnce(waiting.promise);
      const screen = createLoginScreen({ api, store });
      Object.assign(screen.state, fields);
      const submitting = submit(screen);
      await vi.waitFor(() => expect(pendingOf(store, api)).toHaveBeenCalled());
      expect(screen.state.busy).toBe(true);
      await screen.onWechatSuccess(session, true);
      expect(store.signInWithSession).toHaveBeenCalledWith(session);
      // The form's own request still runs: the screen stays busy until it ends.
      expect(screen.state.busy).toBe(true);
      waiting.resolve({});
      await submitting;
      expect(screen.state.busy).toBe(false);
    });

    it('a report of the account already shown hands nothing over', async () => {
      const store = fakeStore({ ...session });
      const screen = createLoginScreen({ api: fakeApi().api, store });
      screen.state.wechatOpen = true;
      await screen.onWechatSuccess(session, false);
      expect(screen.state.wechatOpen).toBe(false);
      expect(store.signInWithSession).not.toHaveBeenCalled();
    });

    it('a failed hand-over shows its text and no toast', async () => {
      const store = fakeStore();
      store.signInWithSession.mockRejectedValue('加载频道失败');
      const screen = createLoginScreen({ api: fakeApi().api, store });
      await screen.onWechatSuccess(session, false);
      expect(screen.state.formError).toBe('加载频道失败');
      expect(store.showToast).not.toHaveBeenCalled();
    });
  });

  it('a panel error goes to the error line; opening the overlay clears it', () => {
    const screen = createLoginScreen({ api: fakeApi().api, store: fakeStore() });
    screen.onWechatError('微信登录未启用');
    expect(screen.state.formError).toBe('微信登录未启用');
    screen.openWechat();
    expect(screen.state).toMatchObject({ formError: '', wechatOpen: true });
  });

  it('dispose stops a running countdown', async () => {
    const screen = createLoginScreen({
      api: fakeApi({ sendSms: { sent: true, resend_seconds: 60 } }).api,
      store: fakeStore(),
    });
    Object.assign(screen.state, { view: 'register', regPhone: '13800138000' });
    await screen.sendCode();
    screen.dispose();
    expect(vi.getTimerCount()).toBe(0);
  });
});
