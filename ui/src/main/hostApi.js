// The main page's one doorway to the host commands, plus the listeners for the host's events.
// Stateless: each method builds its argument object and hands back the command's answer or error text.
// An optional argument travels either as an absent key or as null; which one is fixed per method,
// and the host treats both alike.
import { invoke as bridgeInvoke, listen as bridgeListen } from '../bridge/channel.js';
import { measuredInvoke } from './lib/start/startMarks.js';

const none = () => ({});

function blankToNull(text) {
  return typeof text === 'string' && text.trim() !== '' ? text : null;
}

export function createHostApi(invoke) {
  return {
    getSession: () => invoke('get_session', none()),
    setServer: (server) => invoke('set_server', { server }),
    login: (server, username, password) => invoke('login', { server, username, password }),
    logout: () => invoke('logout', none()),
    channels: () => invoke('fetch_channels', none()),
    history: (query) => invoke('fetch_history', { ...query }),
    localHistory: (query) => invoke('local_history', { ...query }),
    localBodies: (ids, plain) => invoke('local_bodies', { ids, plain }),
    cacheInfo: () => invoke('cache_info', none()),
    setChannelOrder: (order) => invoke('set_channel_order', { order }),
    setCacheRetention: (days) => invoke('set_cache_retention', { days }),
    clearCache: () => invoke('clear_cache', none()),
    startStream: () => invoke('start_stream', none()),
    stopStream: () => invoke('stop_stream', none()),
    finishSplash: () => invoke('finish_splash', none()),
    enterWorkspace: () => invoke('enter_workspace', none()),
    leaveWorkspace: () => invoke('leave_workspace', none()),
    quit: () => invoke('quit_app', none()),
    setBubbleBadge: (count) => invoke('set_bubble_badge', { count }),
    mainWindowActive: () => invoke('main_window_active', none()),
    showBubbleToast: (toast) => invoke('show_bubble_toast', toast),
    saveShareImage: (bytes, filename) => invoke('save_share_image', { bytes, filename }),
    getMe: () => invoke('get_me', none()),
    updateProfile: (displayName) => invoke('update_profile', { displayName: blankToNull(displayName) }),
    changePassword: (oldPassword, newPassword, username) =>
      invoke('change_password', {
        oldPassword: oldPassword ?? null,
        newPassword,
        username: username ?? null,
      }),
    uploadAvatar: (bytes, filename, mime) => invoke('upload_avatar', { bytes, filename, mime }),
    showMainWindow: () => invoke('show_main_window', none()),
    publicConfig: () => invoke('public_config', none()),
    wechatConfig: () => invoke('wechat_config', none()),
    sendSms: (phone, purpose) => invoke('send_sms', { phone, purpose }),
    register: (form) => invoke('register_account', form),
    resetPassword: (phone, smsCode, newPassword) => invoke('reset_password', { phone, smsCode, newPassword }),
    bindPhone: (phone, smsCode) => invoke('bind_phone', { phone, smsCode }),
    createWechatTicket: () => invoke('create_wechat_ticket', none()),
    wechatStatus: (ticket) => invoke('wechat_status', { ticket }),
    cancelWechatTicket: (ticket) => invoke('cancel_wechat_ticket', { ticket }),
    wechatMockConfirm: (ticket, nickname) => invoke('wechat_mock_confirm', { ticket, nickname: nickname ?? null }),
  };
}

export function createListeners(listen) {
  return {
    listenStreamEvent: (handler) => listen('lorvex:event', (record) => handler(record.payload)),
    listenStreamState: (handler) => listen('lorvex:stream', (record) => handler(record.payload)),
    listenOpenAccount: (handler) => listen('app:open-account', () => handler()),
    listenOpenMessage: (handler) => listen('app:open-message', (record) => handler(record.payload)),
    listenLogout: (handler) => listen('app:logout', () => handler()),
    listenAccountRenamed: (handler) => listen('app:account-renamed', (record) => handler(record.payload)),
  };
}

export const hostApi = createHostApi(measuredInvoke(bridgeInvoke));

export const {
  listenStreamEvent,
  listenStreamState,
  listenOpenAccount,
  listenOpenMessage,
  listenLogout,
  listenAccountRenamed,
} = createListeners(bridgeListen);
