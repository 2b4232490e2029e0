// Logic of the WeChat QR sign-in panel: one ticket at a time, its status polled every two seconds
// until the service reports a session or the end of the ticket. The panel keeps no clock of its own:
// a ticket ends only when the service says so.
import { computed, reactive } from 'vue';
import { errorText } from '../../../bridge/channel.js';
import { resolveUrl } from '../../../shared/url.js';
import { normalizeServerUrl } from './loginScreen.js';

export const POLL_INTERVAL_MS = 2000;
const ENDED_STATUSES = ['expired', 'cancelled', 'failed'];

export const panelTexts = Object.freeze({
  loading: '正在获取二维码…',
  pending: '请使用微信扫一扫',
  scanning: '已扫码，请在手机上确认登录',
  expired: '二维码已失效，请刷新',
  failed: '二维码获取失败，请重试',
  noPicture: '二维码暂不可用，可在浏览器中打开扫码页',
});

/**
 * Where the QR picture is loaded from: an absolute address as given, otherwise the path below the
 * service address. The field's text is taken as the host takes it (trimmed, scheme added when missing),
 * so that an address typed without "http://" still names the service rather than one of our page files.
 */
export function qrSource(qrImageUrl, server) {
  if (!qrImageUrl) return '';
  return resolveUrl(qrImageUrl, normalizeServerUrl(server));
}

export function hintText(phase, statusText) {
  switch (phase) {
    case 'loading':
      return panelTexts.loading;
    case 'pending':
      return statusText || panelTexts.pending;
    case 'scanning':
      return panelTexts.scanning;
    case 'expired':
      return statusText || panelTexts.expired;
    default:
      return statusText || panelTexts.failed;
  }
}

/**
 * @param {object} deps
 * @param {object} deps.api the host API (createWechatTicket, wechatStatus, cancelWechatTicket, wechatMockConfirm)
 * @param {() => string} deps.server the sign-in screen's server text
 * @param {(event: string, ...args: any[]) => void} deps.emit the component's `success` and `error` events
 */
export function createWechatPanel({ api, server, emit }) {
  const state = reactive({
    currentTicket: '',
    qrImageUrl: '',
    qrPageUrl: '',
    phase: 'loading',
    statusText: '',
  });
  let pollTimer = null;
  // Counts tickets, so that an answer about a replaced ticket cannot change the new one's phase.
  let generation = 0;
  let finished = false;
  // The ticket that delivered a session: it has signed in, so there is nothing to close.
  let signedInTicket = '';

  const qrSrc = computed(() => qrSource(state.qrImageUrl, server()));
  const hint = computed(() => hintText(state.phase, state.statusText));

  function stopPolling() {
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
  }

  // A ticket the panel stops following is closed at the host: a status answer still on its way
  // must not sign in behind a screen that no longer shows the QR code.
  function closeTicket(ticket) {
    if (!ticket || ticket === signedInTicket) return;
    api.cancelWechatTicket(ticket).catch(() => {});
  }

  async function createTicket() {
    stopPolling();
    closeTicket(state.currentTicket);
    const mine = ++generation;
    state.phase = 'loading';
    state.statusText = '';
    state.qrImageUrl = '';
    state.currentTicket = '';
    let ticket;
    try {
      ticket = await api.createWechatTicket();
    } catch (error) {
      if (mine !== generation || finished) return;
      const text = errorText(error);
      state.phase = 'failed';
      state.statusText = text;
      emit('error', text);
      return;
    }
    if (mine !== generation || finished) {
      closeTicket(ticket?.ticket); // replaced or removed before it arrived
      return;
    }
    state.currentTicket = ticket?.ticket ?? '';
    state.qrImageUrl = ticket?.qr_image_url ?? '';
    state.qrPageUrl = ticket?.qr_page_url ?? '';
    state.phase = 'pending';
    if (!state.qrImageUrl) state.statusText = panelTexts.noPicture;
    pollTimer = setInterval(pollStatus, POLL_INTERVAL_MS);
  }

  // Polls are not serialised: a slow answer does not hold back the next request.
  async function pollStatus() {
    if (!state.currentTicket || finished) return;
    const mine = generation;
    const ticket = state.currentTicket;
    let answer;
    try {
      answer = await api.wechatStatus(ticket);
    } catch {
      return; // the next tick asks again
    }
    if (finished) return;
    if (answer?.session) {
      // The host has already signed this account in, whichever ticket it came from, so the page
      // follows it; one hand-over per panel is enough.
      finished = true;
      signedInTicket = ticket;
      stopPolling();
      emit('success', answer.session, Boolean(answer.has_password));
      return;
    }
    if (mine !== generation || pollTimer === null) return;
    if (answer?.status === 'scanning') {
      state.phase = 'scanning';
    } else if (ENDED_STATUSES.includes(answer?.status)) {
      stopPolling();
      state.phase = 'expired';
      state.statusText = answer.detail || panelTexts.expired;
    }
  }

  async function mockConfirm() {
    if (!state.currentTicket) return;
    try {
      await api.wechatMockConfirm(state.currentTicket, null);
    } catch (error) {
      emit('error', errorText(error));
    }
  }

  // Answers still on their way when the panel goes are dropped.
  function dispose() {
    finished = true;
    stopPolling();
    closeTicket(state.currentTicket);
  }

  return { state, qrSrc, hint, createTicket, pollStatus, stopPolling, mockConfirm, dispose };
}
