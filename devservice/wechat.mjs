// WeChat QR sign-in: tickets that go pending → scanning → confirmed (with a token) or expired /
// cancelled, the mock confirmation, and a small scan page that a browser can open from the QR link.

import { randomBytes } from 'node:crypto';

import { issueToken } from './accounts.mjs';
import { ApiError, parseJson, validate } from './http.mjs';

const WAITING = ['pending', 'scanning'];
const DEFAULT_NICKNAME = '微信用户';

function config(ctx) {
  const { wechat_enabled, wechat_official, wechat_mock } = ctx.state.config;
  return { enabled: wechat_enabled, official: wechat_official, mock: wechat_mock };
}

function createTicket(ctx) {
  const { state } = ctx;
  if (ctx.body.length) validate(parseJson(ctx.body), { client: 'string?' });
  if (!state.config.wechat_enabled) throw new ApiError(403, '微信登录未启用');
  const ticket = randomBytes(16).toString('hex');
  const now = Date.now();
  state.tickets.set(ticket, {
    ticket, purpose: 'login', status: 'pending', detail: null, token: null,
    expiresAt: now + state.config.wechat_ticket_seconds * 1000,
  });
  return {
    ticket,
    purpose: 'login',
    expires_in: state.config.wechat_ticket_seconds,
    qr_image_url: state.config.wechat_qr_image ? `/static/wechat-qr/${ticket}.png` : null,
    qr_page_url: `${ctx.baseUrl}/wechat/scan/${ticket}`,
    mock: state.config.wechat_mock,
  };
}

// The ticket, with a waiting one turned "expired" once its time is up.
export function currentTicket(state, ticketText) {
  const ticket = state.tickets.get(ticketText);
  if (!ticket) throw new ApiError(404, '二维码不存在或已失效');
  if (WAITING.includes(ticket.status) && Date.now() >= ticket.expiresAt) {
    ticket.status = 'expired';
    ticket.detail = '二维码已过期，请刷新';
  }
  return ticket;
}

export function ticketView(ticket) {
  return {
    status: ticket.status,
    purpose: ticket.purpose,
    expires_in: Math.max(0, Math.ceil((ticket.expiresAt - Date.now()) / 1000)),
    token: ticket.status === 'confirmed' ? ticket.token : null,
    detail: ticket.detail,
  };
}

// The account a WeChat identity signs into; one identity per nickname, created on first use.
function wechatAccount(state, nickname) {
  const name = nickname?.trim() || DEFAULT_NICKNAME;
  const openid = `mock-openid:${name}`;
  let user = state.users.find((candidate) => candidate.wechat_openid === openid);
  if (!user) {
    user = {
      id: state.nextUserId++, username: `wx_${randomBytes(4).toString('hex')}`, password: null,
      display_name: name, avatar_url: null, role: 'reader', phone: null, vip_status: 'none',
      vip_days_left: null, vip_expires_at: null, wechat_bound: true, wechat_openid: openid,
      status: 'active', created_at: new Date().toISOString(),
    };
    state.users.push(user);
  }
  return user;
}

// Confirms a waiting ticket for `user` (or the WeChat account of `nickname`); confirming twice is harmless.
export function confirmTicket(state, ticket, { user, nickname } = {}) {
  if (ticket.status === 'confirmed') return;
  if (!WAITING.includes(ticket.status)) throw new ApiError(400, '二维码已失效，请刷新');
  const account = user ?? wechatAccount(state, nickname);
  account.wechat_bound = true;
  ticket.status = 'confirmed';
  ticket.detail = null;
  ticket.token = issueToken(state, account);
}

function ticketParameter(ctx) {
  try {
    return decodeURIComponent(ctx.params[0]);
  } catch {
    throw new ApiError(404, '二维码不存在或已失效');
  }
}

function status(ctx) {
  return ticketView(currentTicket(ctx.state, ticketParameter(ctx)));
}

function mockConfirm(ctx) {
  const body = ctx.body.length ? validate(parseJson(ctx.body), { nickname: 'string?' }) : {};
  if (!ctx.state.config.wechat_mock) throw new ApiError(403, '未开启模拟扫码');
  const ticket = currentTicket(ctx.state, ticketParameter(ctx));
  confirmTicket(ctx.state, ticket, { nickname: body.nickname });
  return { ok: true };
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function page(title, text, actions = '') {
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>${title}</title>
<meta name="viewport" content="width=device-width,initial-scale=1"></head>
<body style="font-family:sans-serif;text-align:center;padding:48px 16px">
<h2>${title}</h2><p>${escapeHtml(text)}</p>${actions}</body></html>`;
}

function htmlReply(body) {
  return { status: 200, contentType: 'text/html; charset=utf-8', text: body };
}

// The page behind `qr_page_url`: opening it counts as a scan; its buttons confirm or cancel.
function scanPage(ctx) {
  const ticketText = ctx.params[0];
  const ticket = ctx.state.tickets.get(ticketText);
  if (!ticket) return { ...htmlReply(page('二维码无效', '二维码不存在或已失效')), status: 404 };
  currentTicket(ctx.state, ticketText);
  if (ticket.status === 'pending') ticket.status = 'scanning';
  if (ticket.status !== 'scanning') return htmlReply(page('无法继续', ticket.detail ?? '二维码已失效，请刷新'));
  const form = (action, label) =>
    `<form method="post" action="/wechat/scan/${ticketText}/${action}" style="display:inline-block;margin:8px">` +
    `<button type="submit">${label}</button></form>`;
  return htmlReply(page('微信扫码登录', '请确认在桌面端登录', form('confirm', '确认登录') + form('cancel', '取消')));
}

function scanAnswer(ctx) {
  const [ticketText, action] = ctx.params;
  const ticket = ctx.state.tickets.get(ticketText);
  if (!ticket) return { ...htmlReply(page('二维码无效', '二维码不存在或已失效')), status: 404 };
  currentTicket(ctx.state, ticketText);
  if (!WAITING.includes(ticket.status)) return htmlReply(page('无法继续', ticket.detail ?? '二维码已失效，请刷新'));
  if (action === 'confirm') {
    confirmTicket(ctx.state, ticket, {});
    return htmlReply(page('登录成功', '请回到桌面端继续'));
  }
  ticket.status = 'cancelled';
  ticket.detail = '已取消登录';
  return htmlReply(page('已取消', '已取消本次登录'));
}

export const wechatRoutes = [
  ['GET', '/api/auth/wechat/config', config],
  ['POST', '/api/auth/wechat/ticket', createTicket],
  ['GET', /^\/api\/auth\/wechat\/ticket\/([^/]+)$/, status],
  ['POST', /^\/api\/auth\/wechat\/ticket\/([^/]+)\/mock-confirm$/, mockConfirm],
  ['GET', /^\/wechat\/scan\/([0-9a-f]+)$/, scanPage],
  ['POST', /^\/wechat\/scan\/([0-9a-f]+)\/(confirm|cancel)$/, scanAnswer],
];
