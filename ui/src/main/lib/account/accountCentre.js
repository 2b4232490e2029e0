// State and actions of the account centre, apart from its template so they run without a page.
import { computed, reactive } from 'vue';
import { errorText } from '../../../bridge/channel.js';
import { resolveUrl } from '../../../shared/url.js';
import { AVATAR_MAX_BYTES, roleLabelOf, sessionWithProfile } from '../feed/headerLogic.js';
import { createCountdown } from '../common/countdown.js';
import { isValidPhone, isValidSmsCode, loginNameProblem } from '../signin/inputRules.js';
import { STAYING_MARK, accountLeft } from './accountGuard.js';

export const accountTabs = Object.freeze([
  Object.freeze({ key: 'profile', label: '资料' }),
  Object.freeze({ key: 'account', label: '账号' }),
  Object.freeze({ key: 'bind', label: '绑定' }),
  Object.freeze({ key: 'notify', label: '提醒' }),
  Object.freeze({ key: 'theme', label: '外观' }),
  Object.freeze({ key: 'cache', label: '缓存' }),
]);

export const retentionOptions = Object.freeze([
  Object.freeze({ days: 7, label: '7 天' }),
  Object.freeze({ days: 30, label: '30 天' }),
  Object.freeze({ days: 90, label: '90 天' }),
  Object.freeze({ days: 0, label: '永久保留' }),
]);

export const DEFAULT_RESEND_SECONDS = 60;
export const DEFAULT_RETENTION_DAYS = 30;
const MIN_PASSWORD_LENGTH = 6;

/**
 * The first failing check of the login-name and password form, or "" when it may be sent.
 * The name is checked trimmed; passwords are taken exactly as typed.
 */
export function accountFormError({ loginName, hasPassword, currentPassword, newPassword, confirmPassword }) {
  const nameProblem = loginNameProblem(loginName);
  if (nameProblem === 'length') return '登录名需为 2-64 个字符';
  if (nameProblem === 'characters') return '登录名只能包含字母、数字、下划线和短横线';
  if (hasPassword && currentPassword === '') return '请输入当前密码';
  if (newPassword.length < MIN_PASSWORD_LENGTH) return '新密码至少 6 位';
  if (newPassword !== confirmPassword) return '两次输入的新密码不一致';
  if (hasPassword && newPassword === currentPassword) return '新密码不能与当前密码相同';
  return '';
}

export function memberLabel(profile) {
  const status = profile?.vip_status || 'none';
  if (status === 'active') return `会员有效 · 剩 ${profile?.vip_days_left ?? 0} 天`;
  if (status === 'expired') return '会员已过期';
  return '未开通会员';
}

export function roleLabel(role) {
  return roleLabelOf({ role });
}

/** What the identity block shows: the profile's name, else the session's, else "未登录". */
export function shownName(profile, session) {
  return profile?.display_name || profile?.username || session?.username || '未登录';
}

export function retentionToast(days) {
  return days === 0 ? '已改为永久保留本地缓存' : `已保留最近 ${days} 天的缓存`;
}

/** The facts of the cache tab; every figure is 0 until the statistics arrive. */
export function cacheFacts(snapshot) {
  return {
    count: snapshot?.count ?? 0,
    sizeMb: snapshot?.size_mb ?? 0,
    latestId: snapshot?.latest_id ?? 0,
    retentionDays: snapshot?.retention_days ?? DEFAULT_RETENTION_DAYS,
    path: snapshot?.path || '—',
  };
}

function readFileBytes(file) {
  return file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
}

/**
 * @param {object} deps
 * @param {object} deps.hostApi the host-command methods
 * @param {object} deps.store the central store: `session`, `serverUrl`, `showToast`, `reloadNewest`,
 *   `accountMark` (the account signed in now: an answer that comes after it left is dropped),
 *   `listAccount` and `followAccountName` (the account a login-name change is for, and the name
 *   the host runs it under afterwards), `trackAccountChange` (a sign-out waits for the change)
 * @param {(profile: object) => void} [deps.adoptProfile] puts the profile's names and avatar into the session
 * @param {Function} [deps.readFile] a chosen file's bytes (a Uint8Array)
 */
export function createAccountCentre({
  hostApi,
  store,
  adoptProfile = (profile) => adoptProfileInto(store, profile),
  readFile = readFileBytes,
}) {
  // Runs on when the user switches tabs and after a binding; it ends with the dialog.
  const countdown = createCountdown();
  // A profile, a code or a cache figure that answers after its account signed out is nobody's:
  // adopted, it would put one account's names into the next one's session.
  const accountMark = () => store.accountMark?.() ?? STAYING_MARK;

  const state = reactive({
    activeTab: 'profile',
    loadedProfile: null,
    profileLoading: true,
    profileError: '',
    displayNameDraft: '',
    savingProfile: false,
    uploadingAvatar: false,
    loginNameDraft: '',
    currentPasswordDraft: '',
    newPasswordDraft: '',
    confirmPasswordDraft: '',
    savingAccount: false,
    accountError: '',
    bindPhoneDraft: '',
    smsCodeDraft: '',
    sendingCode: false,
    bindingPhone: false,
    codeCountdown: countdown.seconds,
    bindError: '',
    bindHint: '',
    cacheSnapshot: null,
    cacheBusy: false,
  });

  const view = {
    avatarSrc: computed(() => {
      const path = state.loadedProfile?.avatar_url || store.session?.avatar_url;
      return path ? resolveUrl(path, store.serverUrl) : '';
    }),
    shownName: computed(() => shownName(state.loadedProfile, store.session)),
    roleLabel: computed(() => roleLabel(state.loadedProfile?.role || store.session?.role)),
    memberStatus: computed(() => state.loadedProfile?.vip_status || 'none'),
    memberLabel: computed(() => memberLabel(state.loadedProfile)),
    expiryDate: computed(() => (state.loadedProfile?.vip_expires_at || '').slice(0, 10)),
    phoneLabel: computed(() => state.loadedProfile?.phone || '未绑定'),
    wechatLabel: computed(() => (state.loadedProfile?.wechat_bound === true ? '已绑定' : '未绑定')),
    cacheFacts: computed(() => cacheFacts(state.cacheSnapshot)),
  };

  function applyProfile(profile) {
    state.loadedProfile = profile;
    state.displayNameDraft = profile?.display_name ?? '';
    state.loginNameDraft = profile?.username ?? '';
    adoptProfile(profile);
  }

  async function loadProfile() {
    const mark = accountMark();
    state.profileLoading = true;
    state.profileError = '';
    try {
      applyProfile(await mark.answer(hostApi.getMe()));
    } catch (error) {
      if (!accountLeft(error)) state.profileError = errorText(error);
    } finally {
      state.profileLoading = false;
    }
  }

  async function saveProfile() {
    if (state.savingProfile) return;
    state.savingProfile = true;
    const mark = accountMark();
    try {
      const name = state.displayNameDraft.trim();
      applyProfile(await mark.answer(hostApi.updateProfile(name === '' ? null : name)));
      store.showToast('资料已保存');
    } catch (error) {
      if (!accountLeft(error)) store.showToast(`保存失败：${errorText(error)}`);
    } finally {
      state.savingProfile = false;
    }
  }

  async function uploadAvatarFile(file) {
    if (!file || state.uploadingAvatar) return;
    if (file.size > AVATAR_MAX_BYTES) {
      store.showToast('头像不能超过 4MB');
      return;
    }
    state.uploadingAvatar = true;
    const mark = accountMark();
    try {
      const bytes = await mark.answer(readFile(file));
      applyProfile(await mark.answer(hostApi.uploadAvatar(bytes, file.name, file.type || 'image/png')));
      store.showToast('头像已更新');
    } catch (error) {
      if (!accountLeft(error)) store.showToast(`头像上传失败：${errorText(error)}`);
    } finally {
      state.uploadingAvatar = false;
    }
  }

  async function saveAccount() {
    const profile = state.loadedProfile;
    if (!profile || state.savingAccount) return;
    state.accountError = '';
    const hasPassword = profile.has_password === true;
    const problem = accountFormError({
      loginName: state.loginNameDraft,
      hasPassword,
      currentPassword: state.currentPasswordDraft,
      newPassword: state.newPasswordDraft,
      confirmPassword: state.confirmPasswordDraft,
    });
    if (problem) {
      state.accountError = problem;
      return;
    }
    const name = state.loginNameDraft.trim();
    const newName = name !== profile.username ? name : null;
    state.savingAccount = true;
    const mark = accountMark();
    // Whose name changes: the account signed in when it was asked, wherever the page is by the answer.
    const owner = store.listAccount?.() ?? null;
    try {
      const changing = hostApi.changePassword(
        hasPassword ? state.currentPasswordDraft : null,
        state.newPasswordDraft,
        newName,
      );
      // The host runs the account under the new name by the time it answers, also when the page
      // has moved on to another account meanwhile. Its lists are not moved here: the host's
      // `app:account-renamed` moves them once its disk holds the name, before this answer.
      // A sign-out asked meanwhile waits until the page follows the answer.
      if (newName !== null) {
        const following = changing.then(
          () => store.followAccountName?.(owner, newName),
          // Refused after the service renamed the account (its settings file could not be
          // written): the host goes on under the new name, and so does the page.
          async (error) => {
            if (accountLeft(error)) return;
            const held = await hostApi.getSession();
            if (held?.logged_in === true && held.username === newName) store.followAccountName?.(owner, newName);
          },
        );
        following.catch(() => {});
        store.trackAccountChange?.(following);
      }
      await mark.answer(changing);
      state.currentPasswordDraft = '';
      state.newPasswordDraft = '';
      state.confirmPasswordDraft = '';
      store.showToast('账号信息已更新');
      await loadProfile();
    } catch (error) {
      if (!accountLeft(error)) state.accountError = errorText(error);
    } finally {
      state.savingAccount = false;
    }
  }

  const startCountdown = countdown.start;
  const stopCountdown = countdown.stop;

  async function requestCode() {
    if (state.sendingCode || state.codeCountdown > 0) return;
    const phone = state.bindPhoneDraft.trim();
    if (!isValidPhone(phone)) {
      state.bindError = '请填写正确的 11 位手机号';
      return;
    }
    state.sendingCode = true;
    state.bindError = '';
    state.bindHint = '';
    const mark = accountMark();
    try {
      const answer = await mark.answer(hostApi.sendSms(phone, 'bind'));
      if (answer?.sent === false) {
        state.bindHint = answer.detail || '短信服务尚未启用';
      } else {
        startCountdown(answer?.resend_seconds || DEFAULT_RESEND_SECONDS);
        state.bindHint = '验证码已发送';
      }
    } catch (error) {
      if (!accountLeft(error)) state.bindError = errorText(error);
    } finally {
      state.sendingCode = false;
    }
  }

  async function bindPhone() {
    if (state.bindingPhone) return;
    state.bindError = '';
    state.bindHint = '';
    const phone = state.bindPhoneDraft.trim();
    const code = state.smsCodeDraft.trim();
    if (!isValidPhone(phone)) {
      state.bindError = '请填写正确的 11 位手机号';
      return;
    }
    if (!isValidSmsCode(code)) {
      state.bindError = '请填写短信验证码';
      return;
    }
    state.bindingPhone = true;
    const mark = accountMark();
    try {
      applyProfile(await mark.answer(hostApi.bindPhone(phone, code)));
      state.bindPhoneDraft = '';
      state.smsCodeDraft = '';
      state.bindHint = '手机号已绑定';
      store.showToast('手机号已绑定');
    } catch (error) {
      if (!accountLeft(error)) state.bindError = errorText(error);
    } finally {
      state.bindingPhone = false;
    }
  }

  async function loadCacheInfo(mark = accountMark()) {
    try {
      state.cacheSnapshot = await mark.answer(hostApi.cacheInfo());
    } catch (error) {
      if (!accountLeft(error)) store.showToast(`读取缓存信息失败：${errorText(error)}`);
    }
  }

  async function setRetention(days) {
    if (state.cacheBusy) return;
    state.cacheBusy = true;
    const mark = accountMark();
    try {
      state.cacheSnapshot = await mark.answer(hostApi.setCacheRetention(days));
      store.showToast(retentionToast(days));
    } catch (error) {
      if (!accountLeft(error)) store.showToast(`设置失败：${errorText(error)}`);
    } finally {
      state.cacheBusy = false;
    }
  }

  async function clearCache() {
    if (state.cacheBusy) return;
    state.cacheBusy = true;
    const mark = accountMark();
    try {
      const removed = await mark.answer(hostApi.clearCache());
      await store.reloadNewest();
      await loadCacheInfo(mark);
      if (mark.holds()) store.showToast(`已清空 ${removed} 条本地缓存`);
    } catch (error) {
      if (!accountLeft(error)) store.showToast(`清空失败：${errorText(error)}`);
    } finally {
      state.cacheBusy = false;
    }
  }

  function selectTab(key) {
    state.activeTab = key;
  }

  return {
    state,
    view,
    applyProfile,
    loadProfile,
    saveProfile,
    uploadAvatarFile,
    saveAccount,
    startCountdown,
    stopCountdown,
    requestCode,
    bindPhone,
    loadCacheInfo,
    setRetention,
    clearCache,
    selectTab,
  };
}

/** Puts the profile's names, avatar and role into the store's session, so the header shows them at once. */
export function adoptProfileInto(store, profile) {
  if (store.session && profile) store.session = sessionWithProfile(store.session, profile);
}
