// The control endpoints that tests use to steer the stand-in: reset, publish / update / recall,
// stream drops and raw stream text, faults, behaviour switches and the request log.

import { articleBody, noisePictureUrl } from './bulk.mjs';
import { createState, defaultConfig, emptyMessage, SEEDED_TOKENS } from './data.mjs';
import { ApiError, parseJson } from './http.mjs';
import { messageEvent } from './stream.mjs';
import { confirmTicket, currentTicket, ticketView } from './wechat.mjs';

const UPDATE_FIELDS = ['title', 'body', 'link', 'channel_id', 'level', 'images', 'cover', 'audio'];

function objectBody(ctx) {
  const body = ctx.body.length ? parseJson(ctx.body) : {};
  if (body === null || typeof body !== 'object' || Array.isArray(body)) throw new ApiError(400, 'expected a JSON object');
  return body;
}

function requireId(body) {
  if (!Number.isInteger(body.id)) throw new ApiError(400, 'expected an integer "id"');
  return body.id;
}

function findMessage(state, id) {
  const message = state.messages.find((candidate) => candidate.id === id);
  if (!message) throw new ApiError(404, `消息 ${id} 不存在`);
  return message;
}

function reset(ctx) {
  ctx.hub.closeAll('end');
  Object.assign(ctx.state, createState());
  return { ok: true, tokens: Object.keys(SEEDED_TOKENS) };
}

function storeMessage(state, body) {
  const id = body.id === undefined ? Math.max(0, ...state.messages.map((message) => message.id)) + 1 : requireId(body);
  const message = {
    ...emptyMessage(),
    created_at: new Date().toISOString().replace(/\.\d{3}Z$/, 'Z'),
    ...body,
    id,
  };
  state.messages = state.messages.filter((candidate) => candidate.id !== id);
  state.messages.push(message);
  state.messages.sort((a, b) => a.id - b.id);
  return message;
}

function publish(ctx) {
  const message = storeMessage(ctx.state, objectBody(ctx));
  const delivered = ctx.hub.broadcast(messageEvent(message));
  return { ...message, delivered };
}

// A service that writes many messages at once: all of them go out in one write to each stream.
function publishBatch(ctx) {
  const { messages } = objectBody(ctx);
  if (!Array.isArray(messages) || messages.some((m) => m === null || typeof m !== 'object' || Array.isArray(m))) {
    throw new ApiError(400, 'expected "messages": a list of objects');
  }
  const stored = messages.map((body) => storeMessage(ctx.state, body));
  const delivered = ctx.hub.broadcastAll(stored.map(messageEvent));
  return { messages: stored, delivered };
}

// Many large messages at once without sending them through the control request: `count` messages
// titled "`title` N" whose bodies are Markdown articles of `body_bytes` bytes, each after
// `picture_chars` characters of an inline `data:` picture when asked. Stored and sent like
// publish-batch; answers only the ids.
function publishGenerated(ctx) {
  const { count = 1, body_bytes: bodyBytes = 0, picture_chars: pictureChars = 0, title = '长文', ...fields } = objectBody(ctx);
  for (const [key, value] of Object.entries({ count, body_bytes: bodyBytes, picture_chars: pictureChars })) {
    if (!Number.isInteger(value) || value < 0) throw new ApiError(400, `"${key}" must be a non-negative integer`);
  }
  const stored = [];
  for (let n = 1; n <= count; n++) {
    const picture = pictureChars > 0 ? `![插图 ${n}](${noisePictureUrl(pictureChars, n)})\n\n` : '';
    stored.push(storeMessage(ctx.state, { ...fields, title: `${title} ${n}`, body: picture + articleBody(bodyBytes, `${title} ${n}`) }));
  }
  const delivered = ctx.hub.broadcastAll(stored.map(messageEvent));
  return { ids: stored.map((message) => message.id), delivered };
}

// Only well-typed values reach the stored copy, so history pages stay decodable; the event carries
// the fields exactly as given, for tests of the client's own patch rules.
function applyUpdate(message, body) {
  for (const key of UPDATE_FIELDS) {
    if (!(key in body)) continue;
    const value = body[key];
    const text = typeof value === 'string';
    if (['title', 'body', 'level'].includes(key)) {
      if (text) message[key] = value;
    } else if (['link', 'cover'].includes(key)) {
      message[key] = text ? value : null;
    } else if (key === 'channel_id') {
      message[key] = Number.isInteger(value) ? value : null;
    } else if (key === 'images') {
      if (Array.isArray(value)) message.images = value.filter((item) => typeof item === 'string');
    } else if (key === 'audio') {
      message.audio = value && typeof value === 'object' && !Array.isArray(value) ? value : null;
    }
  }
}

function update(ctx) {
  const body = objectBody(ctx);
  const message = findMessage(ctx.state, requireId(body));
  applyUpdate(message, body);
  const delivered = ctx.hub.broadcast({ ...body, type: 'update' });
  return { ...message, delivered };
}

function recall(ctx) {
  const body = objectBody(ctx);
  const message = findMessage(ctx.state, requireId(body));
  message.is_recalled = true;
  const delivered = ctx.hub.broadcast({ type: 'recall', id: message.id });
  return { ...message, delivered };
}

function dropStreams(ctx) {
  const { mode = 'end' } = objectBody(ctx);
  if (!['end', 'destroy'].includes(mode)) throw new ApiError(400, 'mode must be "end" or "destroy"');
  return { closed: ctx.hub.closeAll(mode) };
}

function rawStream(ctx) {
  const { data } = objectBody(ctx);
  if (typeof data !== 'string') throw new ApiError(400, 'expected a text "data"');
  return { sent: ctx.hub.writeAll(data) };
}

// Queues a fault for a path ("/api/x", or a prefix ending in "*"), sparing the requests whose query holds
// each parameter of `unless_query` with that value; `times` 0 removes that path's faults and a negative
// `times` keeps the fault until reset.
function fault(ctx) {
  const body = objectBody(ctx);
  if (typeof body.path !== 'string' || !body.path.startsWith('/')) throw new ApiError(400, 'expected a "path" beginning with "/"');
  const times = body.times ?? 1;
  if (!Number.isInteger(times)) throw new ApiError(400, '"times" must be an integer');
  if (body.status !== undefined && !(Number.isInteger(body.status) && body.status >= 100 && body.status <= 599)) {
    throw new ApiError(400, '"status" must be an HTTP status code');
  }
  if (body.invalid_utf8_in !== undefined && !Number.isInteger(body.invalid_utf8_in)) {
    throw new ApiError(400, '"invalid_utf8_in" must be a message id');
  }
  const unlessQuery = body.unless_query ?? {};
  if (unlessQuery === null || typeof unlessQuery !== 'object' || Array.isArray(unlessQuery) ||
      Object.values(unlessQuery).some((value) => typeof value !== 'string')) {
    throw new ApiError(400, '"unless_query" must be an object of texts');
  }
  const holdAnswerMs = body.hold_answer_ms ?? 0;
  if (!(Number.isInteger(holdAnswerMs) && holdAnswerMs >= 0)) throw new ApiError(400, '"hold_answer_ms" must be a non-negative integer');
  // The held answer is the one the request's own work gives; a fault that answers in its place has none.
  if (holdAnswerMs > 0 && (body.status !== undefined || body.drop === true || body.gzip_bomb === true)) {
    throw new ApiError(400, '"hold_answer_ms" holds the answer of the request\'s own work: no "status", "drop" or "gzip_bomb"');
  }
  ctx.state.faults = ctx.state.faults.filter((entry) => times !== 0 || entry.path !== body.path);
  if (times !== 0) {
    ctx.state.faults.push({
      path: body.path, unless_query: unlessQuery, status: body.status, body: body.body, times, stall_ms: body.stall_ms ?? 0, hold_answer_ms: holdAnswerMs,
      drop: body.drop === true, content_type: body.content_type, headers: body.headers ?? {},
      gzip: body.gzip === true, gzip_bomb: body.gzip_bomb === true, invalid_utf8_in: body.invalid_utf8_in,
    });
  }
  return { faults: ctx.state.faults };
}

function configure(ctx) {
  const body = objectBody(ctx);
  const defaults = defaultConfig();
  for (const [key, value] of Object.entries(body)) {
    if (!(key in defaults)) throw new ApiError(400, `unknown config key: ${key}`);
    const expected = Array.isArray(defaults[key]) ? 'array' : typeof defaults[key];
    const actual = Array.isArray(value) ? 'array' : typeof value;
    if (expected !== actual) throw new ApiError(400, `config key ${key} takes a ${expected}`);
  }
  Object.assign(ctx.state.config, body);
  return ctx.state.config;
}

// Moves a WeChat ticket: "scanning", "expired", "cancelled", "failed" or "confirmed" (as `username`,
// or as the WeChat account of `nickname`).
function wechat(ctx) {
  const body = objectBody(ctx);
  const ticket = currentTicket(ctx.state, String(body.ticket ?? ''));
  if (body.status === 'confirmed') {
    const user = body.username === undefined
      ? undefined
      : ctx.state.users.find((candidate) => candidate.username === body.username);
    if (body.username !== undefined && !user) throw new ApiError(404, `no user ${body.username}`);
    confirmTicket(ctx.state, ticket, { user, nickname: body.nickname });
  } else if (['pending', 'scanning', 'expired', 'cancelled', 'failed'].includes(body.status)) {
    ticket.status = body.status;
    ticket.detail = body.detail ?? null;
    ticket.token = null;
  } else {
    throw new ApiError(400, 'unknown ticket status');
  }
  return { ticket: ticket.ticket, ...ticketView(ticket) };
}

// Lets every answer still held by `hold_answer_ms` go now, as if its time were up.
function releaseHeld(ctx) {
  const held = ctx.heldAnswers.filter((entry) => entry.outcome === 'held');
  for (const entry of held) entry.release();
  return { released: held.length };
}

export const controlRoutes = [
  ['POST', '/__control/reset', reset],
  ['POST', '/__control/publish', publish],
  ['POST', '/__control/publish-batch', publishBatch],
  ['POST', '/__control/publish-generated', publishGenerated],
  ['POST', '/__control/update', update],
  ['POST', '/__control/recall', recall],
  ['POST', '/__control/drop-streams', dropStreams],
  ['POST', '/__control/raw-stream', rawStream],
  ['POST', '/__control/fault', fault],
  ['POST', '/__control/config', configure],
  ['GET', '/__control/config', (ctx) => ctx.state.config],
  ['POST', '/__control/wechat', wechat],
  ['GET', '/__control/requests', (ctx) => ctx.state.requestLog],
  ['GET', '/__control/held-answers', (ctx) => ctx.heldAnswers],
  ['POST', '/__control/release-held', releaseHeld],
  ['POST', '/__control/clear-requests', (ctx) => { ctx.state.requestLog = []; return { ok: true }; }],
  ['GET', '/__control/sms', (ctx) => ctx.state.smsLog],
  ['GET', '/__control/streams', (ctx) => ({ open: ctx.hub.size, streams: ctx.hub.describe() })],
];
