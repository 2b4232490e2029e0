// The feed: channels, pages of message history and the live stream with its resume backlog.

import { requireUser } from './accounts.mjs';
import { ApiError, queryInteger } from './http.mjs';
import { requestOrigin, withOrigin } from './origin.mjs';

export const DEFAULT_PAGE_SIZE = 50;
export const MAX_PAGE_SIZE = 200;

function liveMessages(state) {
  return state.messages.filter((message) => !message.is_recalled);
}

function channels(ctx) {
  requireUser(ctx);
  const live = liveMessages(ctx.state);
  return [...ctx.state.channels]
    .sort((a, b) => a.sort_order - b.sort_order || a.id - b.id)
    .map((channel) => ({
      ...channel,
      message_count: live.filter((message) => message.channel_id === channel.id).length,
    }));
}

function rangeError(key, bound, value, above) {
  const msg = above ? `Input should be greater than or equal to ${bound}` : `Input should be less than or equal to ${bound}`;
  return new ApiError(422, [{ type: above ? 'greater_than_equal' : 'less_than_equal', loc: ['query', key], msg, input: value }]);
}

// Newest first, filtered by channel (0 = messages without a channel), an exclusive upper id and a
// case-insensitive text search in title and body.
function messages(ctx) {
  requireUser(ctx);
  const params = ctx.url.searchParams;
  const limit = queryInteger(params, 'limit', DEFAULT_PAGE_SIZE);
  if (limit < 1) throw rangeError('limit', 1, params.get('limit'), true);
  if (limit > MAX_PAGE_SIZE) throw rangeError('limit', MAX_PAGE_SIZE, params.get('limit'), false);
  const beforeId = queryInteger(params, 'before_id', null);
  const channelId = queryInteger(params, 'channel_id', undefined);
  const query = (params.get('q') ?? '').trim().toLowerCase();
  const origin = requestOrigin(ctx.req, ctx.baseUrl);
  return liveMessages(ctx.state)
    .map((message) => withOrigin(message, origin))
    .filter((message) => beforeId === null || message.id < beforeId)
    .filter((message) => channelId === undefined || message.channel_id === (channelId === 0 ? null : channelId))
    .filter((message) => !query || `${message.title}\n${message.body}`.toLowerCase().includes(query))
    .sort((a, b) => b.id - a.id)
    .slice(0, limit);
}

// Opens the event stream. Without `last_id` only live events follow; with it, every stored message
// with a larger id is sent first, oldest first.
function stream(ctx) {
  const user = requireUser(ctx);
  const lastId = queryInteger(ctx.url.searchParams, 'last_id', null);
  const backlog = lastId === null
    ? []
    : liveMessages(ctx.state).filter((message) => message.id > lastId).sort((a, b) => a.id - b.id);
  ctx.hub.open(ctx.req, ctx.res, {
    lastId,
    userId: user.id,
    backlog,
    keepaliveMs: ctx.state.config.keepalive_ms,
    origin: requestOrigin(ctx.req, ctx.baseUrl),
  });
  return ctx.streaming;
}

export const feedRoutes = [
  ['GET', '/api/channels', channels],
  ['GET', '/api/messages', messages],
  ['GET', '/api/stream', stream],
];
