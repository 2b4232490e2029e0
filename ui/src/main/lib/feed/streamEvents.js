// The page's side of the live feed: merging new, updated and recalled messages into the loaded list,
// counting new messages of channels out of view, and alerting once for each fresh new message.
import { channelNameOf, sortById, unreadKey } from '../common/helpers.js';
import { shownExcerpt } from '../common/plainExcerpt.js';
import { LINE_TEXT_LENGTH, displayText } from '../../../shared/displayText.js';
import { accountIdOf } from '../account/accountIdentity.js';
import { createIdRuns } from './idRuns.js';
import { cleanMessage, patchMessage } from './messageShape.js';

export const FRESH_WINDOW_MS = 300_000;
export const NOTIFICATION_BODY_LENGTH = 80;
const FALLBACK_TITLE = '新资讯';
const FALLBACK_BODY = '点击查看详情';
const URGENT_PREFIX = '【紧急】';

/**
 * @param {object} store the feed store whose list, counts and open message the events change
 * @param {{notifyMessage: Function, now?: () => number}} options
 */
export function createStreamEventHandler(store, { notifyMessage, now = () => Date.now() }) {
  // The ids each account has had alerted, counted or listed in this page life. A message the
  // service sends again (a reconnect, a resync after a write the cache refused, a replay) is
  // listed where it belongs but never alerted or counted a second time, however many other
  // messages came in between: a record that forgot would double badges and alerts.
  const takenByAccount = new Map();

  function takenIds() {
    // One service and one whole user name are one account however the address was typed: one
    // record of ids applies.
    const key = accountIdOf(store.session);
    let ids = takenByAccount.get(key);
    if (ids === undefined) {
      ids = createIdRuns();
      takenByAccount.set(key, ids);
    }
    return ids;
  }

  /**
   * A renamed account keeps its record under its new id, replacing one a former holder of the
   * name left; none stays under the old id for the next holder of that name.
   */
  function moveAccountRecord(from, to) {
    if (from === to) return;
    const ids = takenByAccount.get(from);
    takenByAccount.delete(from);
    if (ids === undefined) takenByAccount.delete(to);
    else takenByAccount.set(to, ids);
  }

  /** Messages listed by a page or the cache: arriving live later, they are not news. */
  function noteListed(messages) {
    const ids = takenIds();
    for (const message of messages) ids.add(message.id);
  }

  function isFresh(message) {
    const time = Date.parse(message.created_at ?? '');
    if (Number.isNaN(time)) return true;
    return now() - time <= FRESH_WINDOW_MS;
  }

  // Only the loaded list decides: library filter, unread-only and local search filter what is shown.
  function isInView(message) {
    if (store.serverQuery !== '') return false;
    if (store.selectedChannelId === null) return true;
    return (message.channel_id ?? 0) === store.selectedChannelId;
  }

  /**
   * Applies events that arrived together as if each had been handled in turn, but with one new
   * list, one write per unread entry and so one round of recounting and drawing for all of them.
   */
  function handleStreamEvents(events) {
    const edit = createListEdit(store.messageList);
    const unreadRises = new Map();
    const taken = takenIds();
    for (const event of events) {
      if (event === null || typeof event !== 'object' || Array.isArray(event)) continue;
      const type = event.type ?? 'message';
      if (typeof event.id !== 'number') continue;
      // One event that fails must not take the others of its batch with it.
      try {
        if (type === 'message') takeNewMessage(event, { edit, unreadRises, taken });
        else if (type === 'update') takeUpdate(event, edit);
        else if (type === 'recall') takeRecall(event, edit);
      } catch (error) {
        console.error('[feed] stream event', event.id, error);
      }
    }
    if (edit.changed) store.messageList = edit.result();
    for (const [key, rise] of unreadRises) store.unreadByChannel[key] = (store.unreadByChannel[key] ?? 0) + rise;
  }

  function takeNewMessage(event, { edit, unreadRises, taken }) {
    const message = cleanMessage(event);
    if (message === null) return;
    const loaded = edit.has(message.id);
    const news = taken.add(message.id) && !loaded;
    // A message the service sends again after an outage is listed like any other; only an alert
    // for something long past would mislead.
    if (news && isFresh(message)) notifyMessage(message);
    if (!isInView(message)) {
      if (news) {
        const key = unreadKey(message.channel_id);
        unreadRises.set(key, (unreadRises.get(key) ?? 0) + 1);
      }
      return;
    }
    edit.put(message);
  }

  function takeUpdate(event, edit) {
    const current = edit.get(event.id);
    if (current === undefined) return;
    edit.replace(patchMessage(current, event));
  }

  function takeRecall(event, edit) {
    edit.remove(event.id);
    if (store.openMessageId === event.id) store.openMessageId = null;
  }

  function handleStreamEvent(event) {
    handleStreamEvents([event]);
  }

  return {
    handleStreamEvent,
    handleStreamEvents,
    noteListed,
    moveAccountRecord,
    isTaken: (id) => takenIds().has(id),
    isFresh,
    isInView,
  };
}

/**
 * Pending changes to a list ascending by id: reads see them at once, and the new list is built
 * once at the end. A new message puts the list in id order, as merging one by one would.
 */
function createListEdit(list) {
  let index = null;
  const changes = new Map(); // id -> message, or REMOVED
  let added = false;
  let merged = false; // merging a message one by one also puts the list in id order

  // Built at the first lookup: a batch of updates to unloaded messages need not pay for it.
  const indexed = () => (index ??= new Map(list.map((message, position) => [message.id, position])));

  function get(id) {
    if (changes.has(id)) {
      const message = changes.get(id);
      return message === REMOVED ? undefined : message;
    }
    const position = indexed().get(id);
    return position === undefined ? undefined : list[position];
  }

  return {
    get,
    has: (id) => get(id) !== undefined,
    put(message) {
      merged = true;
      if (!indexed().has(message.id) || changes.get(message.id) === REMOVED) added = true;
      changes.set(message.id, message);
    },
    replace(message) {
      changes.set(message.id, message);
    },
    remove(id) {
      if (get(id) !== undefined) changes.set(id, REMOVED);
    },
    get changed() {
      return changes.size > 0;
    },
    result() {
      const kept = [];
      for (const message of list) {
        const change = changes.get(message.id);
        if (change === undefined) kept.push(message);
        else if (change !== REMOVED) kept.push(change);
      }
      if (!merged) return kept;
      const inserted = [];
      if (added)
        for (const [id, message] of changes) if (message !== REMOVED && !indexed().has(id)) inserted.push(message);
      return mergeById(kept, sortById(inserted));
    },
  };
}

const REMOVED = Symbol('removed');

/** Both lists ascending by id and without a common id; a list that is not in order is sorted whole. */
function mergeById(list, inserted) {
  if (!isAscending(list)) return sortById([...list, ...inserted]);
  const merged = new Array(list.length + inserted.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < list.length && j < inserted.length) merged[k++] = list[i].id <= inserted[j].id ? list[i++] : inserted[j++];
  while (i < list.length) merged[k++] = list[i++];
  while (j < inserted.length) merged[k++] = inserted[j++];
  return merged;
}

function isAscending(list) {
  for (let i = 1; i < list.length; i++) if (list[i - 1].id > list[i].id) return false;
  return true;
}

/** The texts of one alert: notification title and body, and the bubble toast's request. */
export function alertTexts(message, channels) {
  const urgent = message.level === 'urgent';
  const hasChannel = message.channel_id != null;
  const name = channelNameOf(channels, message.channel_id);
  // The notification service and the toast page lay these out too.
  const headline = displayText(message.title || FALLBACK_TITLE, LINE_TEXT_LENGTH);
  const title = (urgent ? URGENT_PREFIX : '') + (hasChannel ? `${name} · ` : '') + headline;
  const body = shownExcerpt(message.body, NOTIFICATION_BODY_LENGTH);
  const toast = { id: message.id, title: headline, channel: hasChannel ? name : '', urgent };
  return { urgent, title, body, toast };
}

/**
 * The alert for a new message: the sound, then (unless desktop alerts are off or the user is
 * looking at the main window) the bubble toast, falling back to a system notification.
 * `accountGeneration` changes when the account signs out or another signs in: an alert still
 * waiting for the host's answers then shows nothing more. A system notification carries
 * `accountTag`, so that a click on it once another account is in opens nothing.
 */
export function createMessageNotifier({
  alertSettings,
  hostApi,
  channels,
  accountGeneration = () => 0,
  accountTag = () => '',
}) {
  // Alerts of one burst ask at the same moment; they share the question while it is on its way.
  let activeQuery = null;
  function mainWindowActive() {
    if (activeQuery === null) {
      activeQuery = hostApi
        .mainWindowActive()
        .catch(() => false)
        .finally(() => {
          activeQuery = null;
        });
    }
    return activeQuery;
  }

  async function deliver(texts, id) {
    const generation = accountGeneration();
    const tag = accountTag();
    const active = await mainWindowActive();
    if (active === true || accountGeneration() !== generation) return;
    const toasted = await hostApi.showBubbleToast(texts.toast).catch(() => false);
    if (toasted === true || accountGeneration() !== generation) return;
    alertSettings.showSystemNotification(texts.title, texts.body || FALLBACK_BODY, id, tag);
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
