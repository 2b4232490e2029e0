// The page's side of the live feed: merging new, updated and recalled messages into the loaded list,
// counting new messages of channels out of view, and alerting once for each fresh new message.
import { channelNameOf, dedupeById, sortById, stripMarkdown, unreadKey } from '../common/helpers.js';

export const FRESH_WINDOW_MS = 300_000;
export const NOTIFIED_LIMIT = 500;
export const UPDATE_FIELDS = Object.freeze([
  'title',
  'body',
  'link',
  'channel_id',
  'level',
  'images',
  'cover',
  'audio',
]);
export const NOTIFICATION_BODY_LENGTH = 80;
const FALLBACK_TITLE = '新资讯';
const FALLBACK_BODY = '点击查看详情';
const URGENT_PREFIX = '【紧急】';

/**
 * @param {object} store the feed store whose list, counts and open message the events change
 * @param {{notifyMessage: Function, now?: () => number}} options
 */
export function createStreamEventHandler(store, { notifyMessage, now = () => Date.now() }) {
  // Insertion-ordered, so the oldest alerted id is the first to go.
  const notifiedIds = new Set();

  function isFresh(message) {
    const time = Date.parse(message.created_at ?? '');
    if (Number.isNaN(time)) return true;
    return now() - time <= FRESH_WINDOW_MS;
  }

  function markNotified(id) {
    if (notifiedIds.has(id)) return false;
    notifiedIds.add(id);
    if (notifiedIds.size > NOTIFIED_LIMIT) notifiedIds.delete(notifiedIds.values().next().value);
    return true;
  }

  // Only the loaded list decides: library filter, unread-only and local search filter what is shown.
  function isInView(message) {
    if (store.serverQuery !== '') return false;
    if (store.selectedChannelId === null) return true;
    return (message.channel_id ?? 0) === store.selectedChannelId;
  }

  function handleNewMessage(event) {
    const loaded = store.messageList.some((message) => message.id === event.id);
    if (!loaded) {
      if (!isFresh(event)) return;
      if (markNotified(event.id)) notifyMessage(event);
    }
    if (!isInView(event)) {
      if (!loaded) {
        const key = unreadKey(event.channel_id);
        store.unreadByChannel[key] = (store.unreadByChannel[key] ?? 0) + 1;
      }
      return;
    }
    store.messageList = sortById(dedupeById([...store.messageList, event]));
  }

  function handleUpdate(event) {
    const index = store.messageList.findIndex((message) => message.id === event.id);
    if (index < 0) return;
    const patched = { ...store.messageList[index] };
    for (const key of UPDATE_FIELDS) if (key in event) patched[key] = event[key];
    const list = [...store.messageList];
    list[index] = patched;
    store.messageList = list;
  }

  function handleRecall(event) {
    store.messageList = store.messageList.filter((message) => message.id !== event.id);
    if (store.openMessageId === event.id) store.openMessageId = null;
  }

  function handleStreamEvent(event) {
    if (event === null || typeof event !== 'object' || Array.isArray(event)) return;
    const type = event.type ?? 'message';
    if (typeof event.id !== 'number') return;
    if (type === 'message') handleNewMessage(event);
    else if (type === 'update') handleUpdate(event);
    else if (type === 'recall') handleRecall(event);
  }

  return { handleStreamEvent, isFresh, markNotified, isInView, notifiedIds };
}

/** The texts of one alert: notification title and body, and the bubble toast's request. */
export function alertTexts(message, channels) {
  const urgent = message.level === 'urgent';
  const hasChannel = message.channel_id != null;
  const name = channelNameOf(channels, message.channel_id);
  const headline = message.title || FALLBACK_TITLE;
  const title = (urgent ? URGENT_PREFIX : '') + (hasChannel ? `${name} · ` : '') + headline;
  const body = stripMarkdown(message.body).slice(0, NOTIFICATION_BODY_LENGTH);
  const toast = { id: message.id, title: headline, channel: hasChannel ? name : '', urgent };
  return { urgent, title, body, toast };
}

/**
 * The alert for a new message: the sound, then (unless desktop alerts are off or the user is
 * looking at the main window) the bubble toast, falling back to a system notification.
 */
export function createMessageNotifier({ alertSettings, hostApi, channels }) {
  async function deliver(texts, id) {
    const active = await hostApi.mainWindowActive().catch(() => false);
    if (active === true) return;
    const toasted = await hostApi.showBubbleToast(texts.toast).catch(() => false);
    if (toasted === true) return;
    alertSettings.showSystemNotification(texts.title, texts.body || FALLBACK_BODY, id);
  }

  return function notifyMessage(message) {
    if (message.is_recalled === true) return;
    const texts = alertTexts(message, channels());
    alertSettings.playAlertSound(texts.urgent);
    if (!alertSettings.notifyEnabled) return;
    deliver(texts, message.id).catch(() => {});
  };
}

/** How the sidebar and the timeline show the connection. */
export function connectionDisplay(pushEnabled, streamState) {
  const online = streamState === 'online';
  let label;
  if (!pushEnabled) label = '已暂停推送';
  else if (online) label = '实时已连接';
  else if (streamState === 'connecting') label = '连接中…';
  else label = '离线模式';
  return {
    label,
    online,
    dotClass: online ? 'status-dot online' : 'status-dot',
    pillClass: online ? 'live-pill live' : 'live-pill',
  };
}
