// Logic of the sign-in screen: the three views (sign-in, registration, password reset), the service
// address field, the service's sign-up configuration, SMS codes with their resend countdown, and the
// hand-over of a finished sign-in to the central store. LoginView binds this state to its markup.
//
// Typed passwords live only in this state and go only into the one command that needs them; nothing
// here logs them, stores them or puts them into a message.
import { reactive } from 'vue';
import { errorText } from '../../../bridge/channel.js';
import { createCountdown } from '../common/countdown.js';
import { isLongEnoughPassword, isValidPhone, isValidSmsCode, loginNameProblem } from './inputRules.js';

// The host falls back to the same address when the stored one is empty.
export const DEFAULT_SERVER_URL = 'https://feed.tesserin.app';
export const DEFAULT_SMS_RESEND_SECONDS = 60;
export const REGISTER_PASSWORD_MIN = 8;
export const RESET_PASSWORD_MIN = 6;

export const messages = Object.freeze({
  missingCredentials: '请输入账号和密码',
  badPhone: '请填写正确的 11 位手机号',
  badCode: '请填写短信验证码',
  nameLength: '用户名需为 2-64 个字符',
  nameCharacters: '用户名只能包含字母、数字、下划线和短横线',
  registerPasswordShort: '密码至少 8 位',
  registerMismatch: '两次输入的密码不一致',
  notAgreed: '请先阅读并同意用户协议与隐私政策',
  resetPasswordShort: '新密码至少 6 位',
  resetMismatch: '两次输入的新密码不一致',
  smsDisabled: '短信服务尚未启用',
  codeSent: '验证码已发送',
  registered: '注册已提交',
  resetDone: '密码已重置，请用新密码登录',
  wechatWithoutPassword: '微信快捷账号：建议在账号中心设置登录名与密码',
});

/**
 * The address as the host stores it: trimmed, without trailing "/", the default when empty, and
 * "http://" in front when it names no scheme.
 */
export function normalizeServerUrl(text) {
  const value = String(text ?? '')
    .trim()
    .replace(/\/+$/, '');
  if (value === '') return DEFAULT_SERVER_URL;
  return /^https?:\/\//i.test(value) ? value : `http://${value}`;
}

/** The first failing check of the registration form, as its message; '' when the form may be sent. */
export function registerFormError(form, smsRequired) {
  if (!isValidPhone(form.regPhone)) return messages.badPhone;
  if (smsRequired && !isValidSmsCode(form.regCode)) return messages.badCode;
  const nameProblem = loginNameProblem(form.regUsername);
  if (nameProblem === 'length') return messages.nameLength;
  if (nameProblem === 'characters') return messages.nameCharacters;
  if (!isLongEnoughPassword(form.regPassword, REGISTER_PASSWORD_MIN)) return messages.registerPasswordShort;
  if (form.regPassword !== form.regConfirm) return messages.registerMismatch;
  if (!form.agreed) return messages.notAgreed;
  return '';
}

/** The first failing check of the password-reset form; the code is checked whatever the service requires. */
export function resetFormError(form) {
  if (!isValidPhone(form.resetPhone)) return messages.badPhone;
  if (!isValidSmsCode(form.resetCode)) return messages.badCode;
  if (!isLongEnoughPassword(form.resetNewPassword, RESET_PASSWORD_MIN)) return messages.resetPasswordShort;
  if (form.resetNewPassword !== form.resetConfirm) return messages.resetMismatch;
  return '';
}

/** The `register_account` arguments: no SMS code unless the service asks for one, no blank invitation. */
export function registerArguments(form, smsRequired) {
  const args = {
    username: form.regUsername.trim(),
    password: form.regPassword,
    phone: form.regPhone.trim(),
  };
  if (smsRequired) args.smsCode = form.regCode.trim();
  const invite = form.regInvite.trim();
  if (invite !== '') args.inviteCode = invite;
  return args;
}

// The account of a session the host answered: its user name and its address, as the host stores them.
const sessionAccount = (session) => `${session?.username ?? ''}\n${session?.server_url ?? ''}`;

function initialServer(session, defaultServer) {
  const stored = session?.server_url;
  return typeof stored === 'string' && stored !== '' ? stored : defaultServer;
}

/**
 * @param {object} deps
 * @param {object} deps.api the host API (setServer, publicConfig, wechatConfig, sendSms, register, resetPassword, quit)
 * @param {object} deps.store the central store's session and its signIn, signInWithSession and showToast
 */
export function createLoginScreen({ api, store, defaultServer = DEFAULT_SERVER_URL }) {
  const countdown = createCountdown();
  // The screen is busy while a form's request or a WeChat hand-off runs. A hand-off does not wait
  // for a form: the host has already signed that account in, and the page must follow it.
  let formRunning = false;
  let handingOff = null; // the account a WeChat session is being handed to the store for
  const state = reactive({
    serverInput: initialServer(store.session, defaultServer),
    view: 'login',
    busy: false,
    formError: '',
    formNotice: '',
    showServer: false,
    loginAccount: '',
    loginPassword: '',
    showLoginPassword: false,
    regPhone: '',
    regCode: '',
    regUsername: '',
    regPassword: '',
    regConfirm: '',
    regInvite: '',
    showRegPassword: false,
    showRegConfirm: false,
    showInvite: false,
    agreed: false,
    registerMessage: '',
    resetPhone: '',
    resetCode: '',
    resetNewPassword: '',
    resetConfirm: '',
    showResetPassword: false,
    showResetConfirm: false,
    registerEnabled: true,
    smsRequired: false,
    smsResendSeconds: DEFAULT_SMS_RESEND_SECONDS,
    wechatEnabled: false,
    wechatMock: false,
    wechatOpen: false,
    smsSending: false,
    // Shared by the register and forgot views, as one code request serves either.
    countdown: countdown.seconds,
  });

  async function applyServer() {
    const value = state.serverInput.trim() || defaultServer;
    try {
      await api.setServer(value);
    } catch {
      // The requests that follow go to whatever address the host holds.
    }
    state.serverInput = value;
  }

  // Not guarded: when two loads overlap, each answer is applied as it arrives.
  async function loadServerConfig() {
    await applyServer();
    try {
      const config = await api.publicConfig();
      state.registerEnabled = Boolean(config?.register_enabled);
      state.smsRequired = Boolean(config?.sms_required);
      state.smsResendSeconds = Number(config?.sms_resend_seconds) || DEFAULT_SMS_RESEND_SECONDS;
    } catch {
      // The previous configuration stays.
    }
    try {
      const config = await api.wechatConfig();
      state.wechatEnabled = Boolean(config?.enabled);
      state.wechatMock = Boolean(config?.mock);
    } catch {
      state.wechatEnabled = false;
    }
  }

  function switchView(view) {
    state.view = view;
    state.formError = '';
    state.formNotice = '';
    state.registerMessage = '';
    if (view === 'login' || view === 'forgot') countdown.stop();
  }

  async function sendCode() {
    if (state.smsSending || state.countdown > 0) return;
    const registering = state.view === 'register';
    const phone = registering ? state.regPhone : state.resetPhone;
    if (!isValidPhone(phone)) {
      state.formError = messages.badPhone;
      return;
    }
    state.smsSending = true;
    state.formError = '';
    state.formNotice = '';
    try {
      const answer = await api.sendSms(phone.trim(), registering ? 'register' : 'reset');
      if (answer?.sent === false) {
        state.formNotice = answer.detail || messages.smsDisabled;
      } else {
        countdown.start(Number(answer?.resend_seconds) || state.smsResendSeconds);
        state.formNotice = messages.codeSent;
      }
    } catch (error) {
      state.formError = errorText(error);
    } finally {
      state.smsSending = false;
    }
  }

  // One submission at a time: clear both lines, run the form's checks, then the work; a failed
  // check sends nothing, and a rejection is shown as it came.
  async function submitForm(firstProblem, work) {
    if (state.busy) return;
    state.formError = '';
    state.formNotice = '';
    const problem = firstProblem();
    if (problem) {
      state.formError = problem;
      return;
    }
    formRunning = true;
    showBusy();
    try {
      await applyServer();
      await work();
    } catch (error) {
      state.formError = errorText(error);
    } finally {
      formRunning = false;
      showBusy();
    }
  }

  function showBusy() {
    state.busy = formRunning || handingOff !== null;
  }

  function submitLogin() {
    const account = state.loginAccount.trim();
    return submitForm(
      () => (account === '' || state.loginPassword === '' ? messages.missingCredentials : ''),
      () => store.signIn(state.serverInput, account, state.loginPassword),
    );
  }

  const submitRegister = () =>
    submitForm(
      () => registerFormError(state, state.smsRequired),
      async () => {
        const args = registerArguments(state, state.smsRequired);
        const answer = await api.register(args);
        state.registerMessage = answer?.message || messages.registered;
        state.loginAccount = args.username;
      },
    );

  const submitReset = () =>
    submitForm(
      () => resetFormError(state),
      async () => {
        const phone = state.resetPhone.trim();
        await api.resetPassword(phone, state.resetCode.trim(), state.resetNewPassword);
        state.loginAccount = phone;
        switchView('login');
        state.formNotice = messages.resetDone;
      },
    );

  function openWechat() {
    state.formError = '';
    state.wechatOpen = true;
  }

  function closeWechat() {
    state.wechatOpen = false;
  }

  function onWechatError(text) {
    state.formError = errorText(text);
  }

  /**
   * The host has signed this account in: the page shows its workspace, also while a form's own
   * request is still on its way (whatever that answers is for a screen no longer shown). Only a
   * second report of the account already being handed over, or already shown, changes nothing.
   */
  async function onWechatSuccess(session, hasPassword) {
    state.wechatOpen = false;
    const account = sessionAccount(session);
    const shown = store.session?.logged_in === true && sessionAccount(store.session) === account;
    if (handingOff === account || shown) return;
    handingOff = account;
    showBusy();
    state.formError = '';
    try {
      await store.signInWithSession(session);
      if (!hasPassword) store.showToast(messages.wechatWithoutPassword);
    } catch (error) {
      state.formError = errorText(error);
    } finally {
      if (handingOff === account) handingOff = null;
      showBusy();
    }
  }

  function quit() {
    api.quit().catch(() => {});
  }

  // The ticker must not outlive the screen.
  function dispose() {
    countdown.stop();
  }

  return {
    state,
    applyServer,
    loadServerConfig,
    switchView,
    sendCode,
    submitLogin,
    submitRegister,
    submitReset,
    openWechat,
    closeWechat,
    onWechatError,
    onWechatSuccess,
    quit,
    dispose,
  };
}
