// Accounts: password sign-in, bearer tokens, the profile, password and login-name changes, phone
// binding, avatars, registration, SMS codes and password reset.

import { randomBytes } from 'node:crypto';

import { hashPassword, passwordMatches } from './data.mjs';
import { ApiError, parseJson, parseMultipart, validate } from './http.mjs';

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;
const LOGIN_NAME_PATTERN = /^[A-Za-z0-9_-]{2,64}$/;
const MIN_PASSWORD_LENGTH = 6;
const MAX_DISPLAY_NAME_LENGTH = 64;
const MAX_AVATAR_BYTES = 4 * 1024 * 1024;
const AVATAR_TYPES = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp' };
const SMS_PURPOSES = ['register', 'reset', 'bind'];

export function profileOf(user) {
  return {
    id: user.id,
    username: user.username,
    display_name: user.display_name,
    avatar_url: user.avatar_url,
    role: user.role,
    phone: user.phone,
    vip_status: user.vip_status,
    vip_days_left: user.vip_days_left,
    vip_expires_at: user.vip_expires_at,
    has_password: user.password !== null,
    wechat_bound: user.wechat_bound,
    created_at: user.created_at,
  };
}

export function issueToken(state, user) {
  const token = randomBytes(24).toString('base64url');
  state.tokens.set(token, user.id);
  return {
    access_token: token,
    token_type: 'bearer',
    username: user.username,
    display_name: user.display_name,
    avatar_url: user.avatar_url,
    role: user.role,
    has_password: user.password !== null,
    wechat_bound: user.wechat_bound,
  };
}

// The signed-in user of a request, or a 401 the client turns into "登录状态已失效，请重新登录".
export function requireUser(ctx) {
  const header = ctx.req.headers.authorization ?? '';
  const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
  if (!match) throw new ApiError(401, '未登录或登录凭证缺失', { 'www-authenticate': 'Bearer' });
  const userId = ctx.state.tokens.get(match[1]);
  const user = ctx.state.users.find((candidate) => candidate.id === userId);
  if (!user || user.status !== 'active') {
    throw new ApiError(401, '登录凭证无效或已过期', { 'www-authenticate': 'Bearer' });
  }
  return user;
}

function findByLoginName(state, name) {
  const lowered = name.toLowerCase();
  return state.users.find((user) => user.username.toLowerCase() === lowered);
}

function checkAccountActive(user) {
  if (user.status === 'pending') throw new ApiError(403, '账号正在审核中，请等待管理员审核通过后再登录');
  if (user.status !== 'active') throw new ApiError(403, '账号已被停用，请联系管理员');
}

function checkNewPassword(password, text) {
  if ([...password].length < MIN_PASSWORD_LENGTH) throw new ApiError(400, text);
}

function checkPhone(phone) {
  if (!PHONE_PATTERN.test(phone)) throw new ApiError(400, '手机号格式不正确');
}

function login(ctx) {
  const body = validate(parseJson(ctx.body), { username: 'string', password: 'string' });
  const name = body.username.trim();
  const user = findByLoginName(ctx.state, name) ?? ctx.state.users.find((candidate) => candidate.phone === name);
  if (!name || !user || !passwordMatches(user.password, body.password)) {
    throw new ApiError(401, '用户名或密码错误');
  }
  checkAccountActive(user);
  return issueToken(ctx.state, user);
}

function updateMe(ctx) {
  const user = requireUser(ctx);
  const body = validate(parseJson(ctx.body), { display_name: 'string?' });
  if ('display_name' in body) {
    const name = body.display_name === null ? '' : body.display_name.trim();
    if ([...name].length > MAX_DISPLAY_NAME_LENGTH) throw new ApiError(400, '显示名不能超过 64 个字符');
    user.display_name = name === '' ? null : name;
  }
  return profileOf(user);
}

function changePassword(ctx) {
  const user = requireUser(ctx);
  const body = validate(parseJson(ctx.body), { new_password: 'string', old_password: 'string?', username: 'string?' });
  if (user.password !== null) {
    if (body.old_password == null || body.old_password === '') throw new ApiError(400, '请输入当前密码');
    if (!passwordMatches(user.password, body.old_password)) throw new ApiError(400, '当前密码错误');
  }
  checkNewPassword(body.new_password, '新密码至少 6 位');
  if (user.password !== null && body.new_password === body.old_password) throw new ApiError(400, '新密码不能与当前密码相同');
  if (body.username != null && body.username !== user.username) {
    if (!LOGIN_NAME_PATTERN.test(body.username)) throw new ApiError(400, '登录名需为 2-64 位字母、数字、下划线或短横线');
    const holder = findByLoginName(ctx.state, body.username);
    if (holder && holder.id !== user.id) throw new ApiError(409, '该登录名已被占用');
    user.username = body.username;
  }
  user.password = hashPassword(body.new_password);
  return { ok: true };
}

// Checks and spends an SMS code issued for this phone and purpose.
function spendCode(state, phone, purpose, code) {
  const key = `${purpose}:${phone}`;
  const issued = state.smsCodes.get(key);
  if (!issued) throw new ApiError(400, '请先获取验证码');
  if (Date.now() > issued.expiresAt) {
    state.smsCodes.delete(key);
    throw new ApiError(400, '验证码已过期，请重新获取');
  }
  if ((code ?? '').trim() !== issued.code) throw new ApiError(400, '验证码错误');
  state.smsCodes.delete(key);
}

function bindPhone(ctx) {
  const user = requireUser(ctx);
  const body = validate(parseJson(ctx.body), { phone: 'string', sms_code: 'string' });
  const phone = body.phone.trim();
  checkPhone(phone);
  const holder = ctx.state.users.find((candidate) => candidate.phone === phone);
  if (holder && holder.id !== user.id) throw new ApiError(409, '该手机号已被其他账号绑定');
  spendCode(ctx.state, phone, 'bind', body.sms_code);
  user.phone = phone;
  return profileOf(user);
}

function uploadAvatar(ctx) {
  const user = requireUser(ctx);
  const parts = parseMultipart(ctx.body, ctx.req.headers['content-type']);
  const file = parts?.find((part) => part.name === 'file');
  if (!file) throw new ApiError(422, [{ type: 'missing', loc: ['body', 'file'], msg: 'Field required', input: null }]);
  const mime = file.contentType.split(';')[0].trim().toLowerCase();
  const extension = AVATAR_TYPES[mime];
  if (!extension) throw new ApiError(400, '仅支持 JPG / PNG / GIF / WebP 格式的图片');
  if (file.data.length === 0) throw new ApiError(400, '头像文件为空');
  if (file.data.length > MAX_AVATAR_BYTES) throw new ApiError(413, '头像不能超过 4MB');
  const path = `/static/avatars/u${user.id}-${randomBytes(4).toString('hex')}.${extension}`;
  ctx.state.uploads.set(path, { bytes: Buffer.from(file.data), type: mime, filename: file.filename ?? '' });
  user.avatar_url = path;
  return profileOf(user);
}

function publicConfig(ctx) {
  const { register_enabled, sms_required, sms_resend_seconds } = ctx.state.config;
  return { register_enabled, sms_required, sms_resend_seconds };
}

function sendSms(ctx) {
  const { state } = ctx;
  const body = validate(parseJson(ctx.body), { phone: 'string', purpose: 'string?' });
  const phone = body.phone.trim();
  const purpose = body.purpose ?? 'register';
  if (!SMS_PURPOSES.includes(purpose)) throw new ApiError(400, '不支持的验证码用途');
  checkPhone(phone);
  if (!state.config.sms_required) {
    return { sent: false, sms_required: false, resend_seconds: 0, detail: '短信服务尚未启用' };
  }
  const registered = state.users.some((user) => user.phone === phone);
  if (purpose === 'register' && registered) throw new ApiError(400, '该手机号已注册');
  if (purpose === 'reset' && !registered) throw new ApiError(400, '该手机号未注册');
  const key = `${purpose}:${phone}`;
  const previous = state.smsCodes.get(key);
  const resendMs = state.config.sms_resend_seconds * 1000;
  if (previous && Date.now() - previous.sentAt < resendMs) {
    const wait = Math.ceil((resendMs - (Date.now() - previous.sentAt)) / 1000);
    throw new ApiError(429, `发送过于频繁，请 ${wait} 秒后再试`);
  }
  const code = String(state.config.sms_code);
  const sentAt = Date.now();
  state.smsCodes.set(key, { code, sentAt, expiresAt: sentAt + state.config.sms_code_ttl_seconds * 1000 });
  state.smsLog.push({ phone, purpose, code, sent_at: new Date(sentAt).toISOString() });
  return { sent: true, sms_required: true, resend_seconds: state.config.sms_resend_seconds, detail: null };
}

function register(ctx) {
  const { state } = ctx;
  const body = validate(parseJson(ctx.body), {
    username: 'string', password: 'string', source: 'string?', phone: 'string?', sms_code: 'string?',
    invite_code: 'string?', display_name: 'string?',
  });
  if (!state.config.register_enabled) throw new ApiError(403, '当前未开放注册，请联系管理员');
  const username = body.username.trim();
  if (!LOGIN_NAME_PATTERN.test(username)) throw new ApiError(400, '用户名需为 2-64 位字母、数字、下划线或短横线');
  checkNewPassword(body.password, '密码至少 6 位');
  if (findByLoginName(state, username)) throw new ApiError(409, '该用户名已被占用');
  const phone = body.phone?.trim() || null;
  if (phone !== null) checkPhone(phone);
  if (state.config.sms_required) {
    if (phone === null) throw new ApiError(400, '请填写手机号');
    if (!body.sms_code?.trim()) throw new ApiError(400, '请填写验证码');
  }
  if (phone !== null && state.users.some((user) => user.phone === phone)) throw new ApiError(409, '该手机号已注册');
  const invite = body.invite_code?.trim() || null;
  if (invite !== null && !state.config.invite_codes.includes(invite)) throw new ApiError(400, '邀请码无效');
  const displayName = body.display_name?.trim() || null;
  if (displayName && [...displayName].length > MAX_DISPLAY_NAME_LENGTH) throw new ApiError(400, '显示名不能超过 64 个字符');
  if (state.config.sms_required) spendCode(state, phone, 'register', body.sms_code);

  const reviewed = state.config.review_required && invite === null;
  state.users.push({
    id: state.nextUserId++, username, password: hashPassword(body.password), display_name: displayName,
    avatar_url: null, role: 'reader', phone, vip_status: 'none', vip_days_left: null, vip_expires_at: null,
    wechat_bound: false, wechat_openid: null, status: reviewed ? 'pending' : 'active',
    created_at: new Date().toISOString(), source: body.source ?? null,
  });
  return {
    username,
    status: reviewed ? 'pending' : 'active',
    review_required: reviewed,
    message: reviewed ? '注册成功，请等待管理员审核通过后登录' : '注册成功，现在可以登录了',
  };
}

function resetPassword(ctx) {
  const { state } = ctx;
  const body = validate(parseJson(ctx.body), { phone: 'string', sms_code: 'string', new_password: 'string' });
  if (!state.config.sms_required) throw new ApiError(400, '短信服务尚未启用，请联系管理员重置密码');
  const phone = body.phone.trim();
  checkPhone(phone);
  const user = state.users.find((candidate) => candidate.phone === phone);
  if (!user) throw new ApiError(400, '该手机号未注册');
  checkNewPassword(body.new_password, '新密码至少 6 位');
  spendCode(state, phone, 'reset', body.sms_code);
  user.password = hashPassword(body.new_password);
  return { ok: true };
}

export const accountRoutes = [
  ['POST', '/api/auth/login', login],
  ['GET', '/api/auth/me', (ctx) => profileOf(requireUser(ctx))],
  ['PATCH', '/api/auth/me', updateMe],
  ['PUT', '/api/auth/me', updateMe],
  ['POST', '/api/auth/change-password', changePassword],
  ['POST', '/api/auth/bind-phone', bindPhone],
  ['POST', '/api/avatars', uploadAvatar],
  ['GET', '/api/public/config', publicConfig],
  ['POST', '/api/auth/sms/send', sendSms],
  ['POST', '/api/auth/register', register],
  ['POST', '/api/auth/reset-password', resetPassword],
];
