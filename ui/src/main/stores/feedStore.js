// The main page's central store: session, channels, the loaded messages and the filters over them,
// paging, search, the per-user reading lists, unread counts, the live-push switch and the toasts.
// Every sequence that loads the workspace runs here; views read the members and call the operations.
import { computed, reactive, shallowRef, watch } from 'vue';
import { errorText as describeError } from '../../bridge/channel.js';
import { hostApi as realHostApi, listenStreamEvent, listenStreamState } from '../hostApi.js';
import { audioPlayer } from '../lib/audio/audioPlayer.js';
import { dedupeById, parseTime, sortById, stripMarkdown, unreadKey, weekStartKey } from '../lib/common/helpers.js';
import { createMessageNotifier, createStreamEventHandler } from '../lib/feed/streamEvents.js';
import { createEventIntake } from '../lib/feed/eventIntake.js';
import { orderSavedToast } from '../lib/feed/sidebarLogic.js';
import { cleanMessageList } from '../lib/feed/messageShape.js';
import { fromBriefAnswer, isBrief } from '../lib/common/messageText.js';
import { createLongBodies } from '../lib/feed/longBodies.js';
import { SEARCH_READING, searchProgressOf, searchSettled } from '../lib/feed/searchProgress.js';
import {
  createHoleFill,
  fillHole,
  holeBelow,
  mergeNewestPage,
  newestIdOf,
  setAsideBelow,
} from '../lib/feed/newestPage.js';
import { pageStorage } from '../lib/common/webStorage.js';
import { accountLeft, createAccountGuard } from '../lib/account/accountGuard.js';
import { accountIdOf, accountRenameOf } from '../lib/account/accountIdentity.js';
import { countOf, createReadingLists, listKey } from '../lib/account/readingLists.js';
import { createAccountChanges } from '../lib/account/accountChange.js';
import { alertSettings } from './alertSettings.js';

export const PAGE_SIZE = 50;
export const LOCAL_HISTORY_LIMIT = 100;
export const TOAST_LIFETIME_MS = 2600;
export const READING_TICK_MS = 10_000;
export const READING_TICK_SECONDS = 10;
const STATS_SAVE_EVERY_SECONDS = 60;
export const LOAD_ALL_MAX_ROUNDS = 50;
export const TIMELINE_LENGTH = 40;
// The host's answer to a sign-in that another sign-in or a sign-out overtook: it applied nothing,
// and the program is signed in (or out) as the other one made it.
export const SIGN_IN_OVERTAKEN = '等待期间已有其他登录或退出，本次登录未生效';
// Shown once a page life when the reading lists cannot be written to web storage, even with the
// oldest read marks cut to make room; later saves go on trying.
export const LISTS_NOT_STORED = '收藏与阅读记录无法保存在本机：本地存储已满或不可用';

/**
 * @param {object} deps
 * @param {object} deps.hostApi the host-command methods
 * @param {{listenStreamEvent: Function, listenStreamState: Function}} deps.listeners
 * @param {Storage | null} deps.storage the page's web storage
 * @param {{stopAudio: Function}} deps.player the shared attachment player
 * @param {(store: object) => Function} deps.makeNotifier builds the alert for a fresh message
 * @param {boolean} deps.reportBadge whether to report the unread count to the bubble
 * @param {object} deps.intakeOptions how stream events are gathered into batches (tests step it by hand)
 */
export function createFeedStore({
  hostApi,
  listeners,
  storage = pageStorage(),
  player = { stopAudio() {} },
  makeNotifier = () => () => {},
  reportBadge = true,
  intakeOptions = {},
}) {
  let requestGeneration = 0;
  let streamSubscribed = false;
  let readingTimer = null;
  // Stream events belong to the account that was signed in when the stream sent them. Once a
  // sign-out or a sign-in starts, whatever is still on its way from the host or queued here is the
  // old account's: it is refused until this page starts the stream again for the account now in.
  let acceptingEvents = true;
  // Answers to what was asked for an account that has since left are dropped, whatever list is
  // shown (lib/account/accountGuard.js).
  const account = createAccountGuard();
  const readingLists = createReadingLists({ storage });
  // Whether this page life has told the person that their lists cannot be stored.
  let listsNotStoredShown = false;
  // Login-name changes on their way, which a sign-out waits for.
  const accountChanges = createAccountChanges();
  // Filling a hole below the newest page goes on after the load that found it has returned.
  let holeFill = Promise.resolve();
  let openHole = null; // {generation, hole} while it is being filled

  // The channels, the loaded messages and the id sets are plain values behind one reference each:
  // thousands of records need no proxies, since every change assigns a new list or set (never in place).
  const store = reactive({
    session: null,
    sessionKnown: false,
    channelList: shallowRef([]),
    channelOrder: [],
    messageList: shallowRef([]),
    selectedChannelId: null,
    openMessageId: null,
    localSearch: '',
    serverQuery: '',
    loading: false,
    loadingOlder: false,
    hasMore: true,
    streamState: 'offline',
    pushEnabled: true,
    errorText: '',
    unreadByChannel: {},
    laterIds: shallowRef(new Set()),
    savedIds: shallowRef(new Set()),
    readIds: shallowRef(new Set()),
    libraryFilter: null,
    unreadOnly: false,
    weekStats: { week: weekStartKey(), readCount: 0, seconds: 0 },
    toasts: [],
    accountOpen: false,
    loadingAll: false,
    // A sign-out waits for a login-name change on its way.
    signOutWaiting: computed(() => accountChanges.state.signOutWaiting),
    // A "mark all read" waits for the search to finish reading.
    markingAll: false,
    // Not reactive: only the store's own requests read it.
    get requestGeneration() {
      return requestGeneration;
    },
    // Not reactive: alerts on their way ask it whether their account is still the one signed in.
    get accountGeneration() {
      return account.generation;
    },
    // Not reactive: carried by a system notification, so that a click on it after another account
    // signed in opens nothing.
    get accountTag() {
      return account.tag;
    },
  });

  Object.assign(store, {
    orderedChannels: computed(orderedChannels),
    serverUrl: computed(() => store.session?.server_url ?? ''),
    activeMessage: computed(() => {
      const id = store.openMessageId;
      return store.messageList.find((m) => m.id === id) ?? null;
    }),
    unreadCount: computed(() => {
      const read = store.readIds;
      return store.messageList.reduce((n, m) => n + (read.has(m.id) ? 0 : 1), 0);
    }),
    urgentMessage: computed(() => {
      const read = store.readIds;
      return store.messageList.findLast((m) => m.level === 'urgent' && !read.has(m.id)) ?? null;
    }),
    timeline: computed(() => store.messageList.slice(-TIMELINE_LENGTH).reverse()),
    visibleMessages: computed(visibleMessages),
    searchProgress: computed(searchProgress),
    readMinutes: computed(() => Math.round(store.weekStats.seconds / 60)),
    todayCount: computed(todayCount),
  });

  // The bodies that brief list answers leave out: their plain texts for the search, the whole
  // body for the reader.
  const longBodies = createLongBodies({ hostApi });

  const { handleStreamEvent, handleStreamEvents, noteListed, moveAccountRecord } = createStreamEventHandler(store, {
    notifyMessage: makeNotifier(store),
  });
  const streamIntake = createEventIntake(handleStreamEvents, intakeOptions);

  function takeStreamEvent(event) {
    if (acceptingEvents) streamIntake.take(event);
  }

  /** Signing out or in: everything still on its way for the account that was in is let go. */
  function leaveAccount() {
    acceptingEvents = false;
    account.move();
    streamIntake.clear();
    longBodies.reset();
    return account.mark();
  }

  function startStream() {
    acceptingEvents = true;
    return hostApi.startStream();
  }

  Object.assign(store, {
    loadSession,
    signIn,
    signInWithSession,
    signOut,
    trackAccountChange: accountChanges.track,
    accountRenamed,
    followAccountName,
    listAccount,
    loadWorkspace,
    selectChannel,
    toggleLibraryFilter,
    toggleUnreadOnly,
    searchServer,
    clearSearch,
    loadOlder,
    loadAllResults,
    reloadNewest,
    togglePush,
    openMessage,
    closeMessage,
    bodyOf,
    markRead,
    markAllRead,
    toggleLater,
    toggleSaved,
    applyChannelOrder,
    moveChannel,
    saveChannelOrder,
    setAccountOpen,
    showToast,
    handleStreamEvent,
    handleStreamEvents,
    /** A mark of the account signed in now, for views that await the host on its behalf. */
    accountMark: () => account.mark(),
    // Private steps, reachable for the page's own tests and tools.
    whenHoleFilled: () => holeFill,
    userKey,
    loadUserLists,
    saveUserLists,
  });

  // ---- computed values

  function orderedChannels() {
    if (store.channelOrder.length === 0) return store.channelList;
    const position = new Map(store.channelOrder.map((id, index) => [id, index]));
    return [...store.channelList].sort((a, b) => {
      const pa = position.get(a.id);
      const pb = position.get(b.id);
      if (pa !== undefined && pb !== undefined) return pa - pb;
      if (pa !== undefined) return -1;
      if (pb !== undefined) return 1;
      return (a.sort_order ?? 0) - (b.sort_order ?? 0) || a.id - b.id;
    });
  }

  // The library and unread filters: what the search text then narrows.
  const narrowedMessages = computed(() => {
    let list = store.messageList;
    if (store.libraryFilter === 'later') {
      const later = store.laterIds;
      list = list.filter((m) => later.has(m.id));
    } else if (store.libraryFilter === 'saved') {
      const saved = store.savedIds;
      list = list.filter((m) => saved.has(m.id));
    }
    if (store.unreadOnly) {
      const read = store.readIds;
      list = list.filter((m) => !read.has(m.id));
    }
    return list;
  });

  function visibleMessages() {
    let list = narrowedMessages.value;
    const needle = searchNeedle();
    if (needle) {
      // Filtered again as the plain texts of left-out bodies come in.
      longBodies.version.value;
      list = list.filter((m) => (isBrief(m) ? longBodies.briefMatches(m, needle) : searchTextOf(m).includes(needle)));
    }
    return list;
  }

  function searchProgress() {
    longBodies.version.value;
    return searchProgressOf(narrowedMessages.value, searchNeedle(), longBodies);
  }

  // What a search's result belongs to: a new list (always emptied first), another text or filter.
  function searchView() {
    return [requestGeneration, searchNeedle(), store.libraryFilter, store.unreadOnly].join('\n');
  }

  function searchNeedle() {
    return (store.localSearch.trim() || store.serverQuery).trim().toLowerCase();
  }

  // Records are never changed in place, so each one's searchable text is made once, not at every
  // keystroke or live message.
  const searchText = new WeakMap();
  function searchTextOf(message) {
    let text = searchText.get(message);
    if (text === undefined) {
      text = `${message.title ?? ''} ${stripMarkdown(message.body)}`.toLowerCase();
      searchText.set(message, text);
    }
    return text;
  }

  // Records are never changed in place, so each one's calendar day is read once, not at every recount.
  const dayOfMessage = new WeakMap();
  const dayNumber = (date) => date.getFullYear() * 10_000 + date.getMonth() * 100 + date.getDate();
  function localDayOf(message) {
    let day = dayOfMessage.get(message);
    if (day === undefined) {
      const date = parseTime(message.created_at);
      day = date ? dayNumber(date) : null;
      dayOfMessage.set(message, day);
    }
    return day;
  }

  function todayCount() {
    const today = dayNumber(new Date());
    return store.messageList.reduce((n, m) => n + (localDayOf(m) === today ? 1 : 0), 0);
  }

  // ---- list requests

  // The list's generation together with the account it is for: an answer that either has
  // overtaken is dropped whole.
  function listMark() {
    return { list: requestGeneration, account: account.mark() };
  }

  function nextGeneration() {
    requestGeneration += 1;
    store.loading = false;
    store.loadingOlder = false;
    return listMark();
  }

  const isCurrent = (generation) => generation.list === requestGeneration && generation.account.holds();
  const historyQuery = () => (store.serverQuery === '' ? null : store.serverQuery);
  // Lists are asked for brief: a body of more than a list's worth stays with the host until the
  // message is opened (common/messageText.js).
  const listOf = (answer) => cleanMessageList(answer).map(fromBriefAnswer);

  /** `list` as the one the page shows; the plain texts its left-out bodies need are asked for. */
  function showList(list) {
    store.messageList = list;
    longBodies.follow(list);
  }

  /**
   * A page of messages about to join the list: under a search text, whatever the search reads of
   * the two is fetched first, so that the list is shown filtered as it will stay.
   */
  async function readyToList(page) {
    if (searchNeedle() !== '') await longBodies.fetch([...store.messageList, ...page]);
    return page;
  }

  /** The channel list of the account `mark` was taken for; a channel choice does not overtake it. */
  async function loadChannels(mark) {
    try {
      store.channelList = await mark.answer(hostApi.channels());
    } catch (error) {
      if (!accountLeft(error)) store.errorText = describeError(error);
    }
  }

  /** Answers the newest cached id it listed (null when none), for the newest page to meet. */
  async function loadLocalHistory(generation) {
    // Nothing is read for an account that has gone: the cache open now is the next one's.
    if (!generation.account.holds()) return null;
    try {
      const list = await hostApi.localHistory({
        channel: store.selectedChannelId,
        limit: LOCAL_HISTORY_LIMIT,
        brief: true,
      });
      if (!isCurrent(generation)) return null;
      showList(listOf(list));
      noteListed(store.messageList);
      return newestIdOf(store.messageList);
    } catch (error) {
      if (isCurrent(generation)) store.errorText = describeError(error);
      return null;
    }
  }

  async function loadNewest(generation, cachedNewestId = null) {
    // A list already overtaken (its cached page came back after a newer choice) must not touch the
    // flags of the list now shown: a spinner set here would never be cleared.
    if (!isCurrent(generation)) return;
    store.loading = true;
    store.errorText = '';
    let hole = null;
    try {
      const answer = await hostApi.history({
        channel: store.selectedChannelId,
        q: historyQuery(),
        limit: PAGE_SIZE,
        brief: true,
      });
      const page = await readyToList(listOf(answer));
      if (isCurrent(generation)) {
        const full = answer.length >= PAGE_SIZE;
        listPage(page);
        store.hasMore = full;
        hole = holeBelow(page, { cachedNewestId, full });
      }
    } catch (error) {
      if (isCurrent(generation)) store.errorText = describeError(error);
    }
    if (isCurrent(generation)) store.loading = false;
    // Not awaited: the newest page and the cached cards are shown meanwhile, and the live stream
    // starts at once.
    if (hole !== null) holeFill = fillHoleBelow(generation, hole, cachedNewestId);
  }

  function listPage(page) {
    showList(mergeNewestPage(store.messageList, page));
    noteListed(page);
  }

  function listOlder(older) {
    showList(sortById(dedupeById([...older, ...store.messageList])));
    noteListed(older);
  }

  async function fillHoleBelow(generation, before, cachedNewestId) {
    const channel = store.selectedChannelId;
    const hole = createHoleFill({
      before,
      cachedNewestId,
      pageSize: PAGE_SIZE,
      // Nothing more is asked for a list that has moved on, least of all of another account's service.
      askOlder: async (below) =>
        isCurrent(generation)
          ? listOf(await hostApi.history({ channel, before: below, q: historyQuery(), limit: PAGE_SIZE, brief: true }))
          : [],
      merge: (page) => {
        if (!isCurrent(generation)) return false;
        listPage(page);
        return true;
      },
      report: (error) => {
        if (isCurrent(generation)) store.errorText = describeError(error);
      },
    });
    // Scrolling down meanwhile goes on with this fill rather than below the cached cards.
    openHole = { generation, hole };
    const edge = await fillHole(hole);
    if (openHole?.hole === hole) openHole = null;
    if (edge !== null && isCurrent(generation)) showList(setAsideBelow(store.messageList, edge));
  }

  /**
   * The cached messages, then (after `between`) the newest page. The plain texts that the cached
   * list needs for the search wait for the newest page: they would take the same event loop and
   * background threads in the host, and the page is what the user waits for.
   */
  async function cachedThenNewest(generation, between = async () => {}) {
    let newestIn;
    longBodies.after(new Promise((resolve) => (newestIn = resolve)));
    try {
      const cachedNewestId = await loadLocalHistory(generation);
      if (!generation.account.holds()) return;
      await between();
      await loadNewest(generation, cachedNewestId);
    } finally {
      newestIn();
    }
  }

  async function loadOlder() {
    if (store.loadingOlder || !store.hasMore || store.messageList.length === 0) return;
    const generation = listMark();
    store.loadingOlder = true;
    try {
      const filling = openHole !== null && isCurrent(openHole.generation) && openHole.hole.open;
      // While a hole is filled, the next older messages are those below its edge, not those
      // below the cached cards listed under it.
      if (filling) await openHole.hole.next();
      else await pageOlder(generation);
    } catch (error) {
      if (isCurrent(generation)) store.errorText = describeError(error);
    }
    if (isCurrent(generation)) store.loadingOlder = false;
  }

  async function pageOlder(generation) {
    const answer = await hostApi.history({
      channel: store.selectedChannelId,
      before: store.messageList[0].id,
      q: historyQuery(),
      limit: PAGE_SIZE,
      brief: true,
    });
    const older = await readyToList(listOf(answer));
    if (!isCurrent(generation)) return;
    listOlder(older);
    if (answer.length >= PAGE_SIZE) store.hasMore = true;
    else if (store.serverQuery !== '') store.hasMore = false;
    else await pageOlderFromCache(generation);
  }

  /**
   * The service holds nothing older: what the cache still holds below the list is the rest of
   * the history (messages the service has let go, cards set aside while a hole was filled). The
   * history ends only when neither has more.
   */
  async function pageOlderFromCache(generation) {
    const answer = await hostApi.localHistory({
      channel: store.selectedChannelId,
      before: store.messageList[0].id,
      limit: PAGE_SIZE,
      brief: true,
    });
    const older = await readyToList(listOf(answer));
    if (!isCurrent(generation)) return;
    listOlder(older);
    store.hasMore = answer.length >= PAGE_SIZE;
  }

  async function subscribeStream() {
    if (streamSubscribed) return;
    streamSubscribed = true;
    await listeners.listenStreamEvent(takeStreamEvent);
    await listeners.listenStreamState((payload) => {
      store.streamState = payload?.state;
    });
  }

  // ---- workspace sequences

  async function loadWorkspace() {
    const mark = account.mark();
    const generation = nextGeneration();
    Object.assign(store, {
      selectedChannelId: null,
      openMessageId: null,
      libraryFilter: null,
      unreadOnly: false,
      localSearch: '',
      serverQuery: '',
      messageList: [],
      hasMore: true,
      errorText: '',
    });
    longBodies.reset();
    loadUserLists();
    await loadChannels(mark);
    if (!mark.holds()) return;
    await cachedThenNewest(generation, subscribeStream);
    // The stream is started for the account that is in, never for one that has gone meanwhile.
    if (mark.holds() && store.pushEnabled) startStream().catch(() => {});
  }

  /** The workspace of the account `mark` was taken for, and the window's workspace layout. */
  async function enterWorkspaceFor(mark) {
    await loadWorkspace();
    if (mark.holds()) await hostApi.enterWorkspace().catch(() => {});
  }

  async function loadSession() {
    const mark = account.mark();
    try {
      store.session = await mark.answer(hostApi.getSession());
      if (store.session?.logged_in === true) await enterWorkspaceFor(mark);
    } catch (error) {
      if (!accountLeft(error)) store.errorText = describeError(error);
    } finally {
      store.sessionKnown = true;
    }
  }

  async function signIn(server, username, password) {
    const mark = leaveAccount();
    let session;
    try {
      session = await mark.answer(hostApi.login(server, username, password));
    } catch (error) {
      // A sign-out (or another sign-in) came first: this answer is for nobody now.
      if (accountLeft(error)) return;
      if (describeError(error) === SIGN_IN_OVERTAKEN) {
        await followHostSession(mark);
        return;
      }
      throw error;
    }
    store.session = session;
    await enterWorkspaceFor(mark);
  }

  /**
   * The host let a sign-in go for another one the page has not heard of yet (a QR code confirmed
   * meanwhile): the page shows whatever the host is signed in as, and no error over it.
   */
  async function followHostSession(mark) {
    let session;
    try {
      session = await mark.answer(hostApi.getSession());
    } catch {
      return;
    }
    if (session?.logged_in !== true) return;
    store.session = session;
    await enterWorkspaceFor(mark);
  }

  async function signInWithSession(session) {
    const mark = leaveAccount();
    store.session = session;
    await enterWorkspaceFor(mark);
  }

  /** Signs out, once a login-name change on its way has its answer; one sign-out at a time meanwhile. */
  function signOut() {
    return accountChanges.signOutAfterChanges(signOutNow);
  }

  async function signOutNow() {
    leaveAccount();
    await hostApi.stopStream().catch(() => {});
    // The reading time of the last open message belongs to the account that is signing out, also
    // when it is renamed while the host signs it out.
    const leaving = listAccount();
    try {
      store.session = await hostApi.logout();
    } catch {
      // Still signed in, but what was on its way for the account has been let go: no spinner
      // may wait for it.
      nextGeneration();
      return;
    }
    stopReadingTimer(leaving);
    Object.assign(store, {
      messageList: [],
      channelList: [],
      openMessageId: null,
      selectedChannelId: null,
      libraryFilter: null,
      unreadOnly: false,
      accountOpen: false,
      streamState: 'offline',
      laterIds: new Set(),
      savedIds: new Set(),
      readIds: new Set(),
    });
    longBodies.reset();
    store.weekStats.readCount = 0;
    store.weekStats.seconds = 0;
    for (const key of Object.keys(store.unreadByChannel)) delete store.unreadByChannel[key];
    player.stopAudio();
    await hostApi.leaveWorkspace().catch(() => {});
  }

  async function selectChannel(channel) {
    if (channel === store.selectedChannelId && store.libraryFilter === null) return;
    const generation = nextGeneration();
    Object.assign(store, {
      selectedChannelId: channel,
      libraryFilter: null,
      localSearch: '',
      serverQuery: '',
      unreadOnly: false,
      messageList: [],
      hasMore: true,
    });
    delete store.unreadByChannel[unreadKey(channel)];
    await cachedThenNewest(generation);
  }

  function toggleLibraryFilter(kind) {
    store.libraryFilter = store.libraryFilter === kind ? null : kind;
    store.unreadOnly = false;
  }

  function toggleUnreadOnly() {
    store.unreadOnly = !store.unreadOnly;
  }

  async function searchServer(query) {
    store.serverQuery = String(query ?? '').trim();
    if (store.serverQuery === '') return;
    const generation = nextGeneration();
    Object.assign(store, {
      libraryFilter: null,
      selectedChannelId: null,
      unreadOnly: false,
      messageList: [],
      hasMore: true,
    });
    await loadNewest(generation);
  }

  async function clearSearch() {
    const generation = nextGeneration();
    Object.assign(store, { localSearch: '', serverQuery: '', messageList: [], hasMore: true });
    await loadNewest(generation);
  }

  async function loadAllResults() {
    if (store.serverQuery === '' || store.loadingAll) return;
    const mark = account.mark();
    store.loadingAll = true;
    try {
      for (let rounds = 0; store.hasMore && rounds < LOAD_ALL_MAX_ROUNDS && mark.holds(); rounds++) {
        const before = store.messageList.length;
        await loadOlder();
        if (store.messageList.length === before) break;
      }
      if (mark.holds()) showToast(`已加载 ${store.messageList.length} 条搜索结果`);
    } finally {
      store.loadingAll = false;
    }
  }

  async function reloadNewest() {
    const generation = nextGeneration();
    store.messageList = [];
    store.hasMore = true;
    await loadNewest(generation);
  }

  async function togglePush() {
    store.pushEnabled = !store.pushEnabled;
    if (store.pushEnabled) {
      await startStream().catch(() => {});
      showToast('已开启桌面实时推送');
    } else {
      await hostApi.stopStream().catch(() => {});
      store.streamState = 'offline';
      showToast('已暂停桌面实时推送');
    }
  }

  // ---- reading

  function openMessage(id) {
    store.openMessageId = id;
    markRead(id);
    startReadingTimer();
  }

  function closeMessage() {
    store.openMessageId = null;
    stopReadingTimer();
  }

  /** The whole body of a loaded message; fails with a text to show when it cannot be had. */
  function bodyOf(message) {
    return isBrief(message) ? longBodies.bodyOf(message) : Promise.resolve(message?.body ?? '');
  }

  function lowerUnread(message) {
    const key = unreadKey(message.channel_id);
    store.unreadByChannel[key] = Math.max(0, (store.unreadByChannel[key] ?? 0) - 1);
  }

  function markRead(id) {
    if (store.readIds.has(id)) return;
    store.readIds = new Set([...store.readIds, id]);
    store.weekStats.readCount += 1;
    const message = store.messageList.find((m) => m.id === id);
    if (message) lowerUnread(message);
    saveUserLists();
  }

  /**
   * Marks the search's whole result: while the search still reads, once it has read everything (a
   * click on a part would leave the rest unread), and not at all when the view is left meanwhile.
   * A search that could not read some text has ended too: the cards it lists are marked, and the
   * failure stays the one line under the list rather than a toast at every click.
   */
  async function markAllRead() {
    if (store.markingAll) return;
    if (store.searchProgress.phase === SEARCH_READING) {
      store.markingAll = true;
      let progress;
      try {
        progress = await searchSettled(() => store.searchProgress, searchView);
      } finally {
        store.markingAll = false;
      }
      if (progress === null) return;
    }
    markVisibleRead();
  }

  function markVisibleRead() {
    const list = store.visibleMessages;
    if (list.length === 0) {
      showToast('当前列表没有可标记的资讯');
      return;
    }
    const read = new Set(store.readIds);
    let count = 0;
    for (const message of list) {
      if (read.has(message.id)) continue;
      read.add(message.id);
      count += 1;
      lowerUnread(message);
    }
    if (count === 0) {
      showToast('当前列表已全部已读');
      return;
    }
    store.readIds = read;
    store.weekStats.readCount += count;
    saveUserLists();
    showToast(`已标记 ${count} 条为已读`);
  }

  function toggled(set, id) {
    const copy = new Set(set);
    const added = !copy.delete(id);
    if (added) copy.add(id);
    return { copy, added };
  }

  function toggleLater(id) {
    const { copy, added } = toggled(store.laterIds, id);
    store.laterIds = copy;
    saveUserLists();
    showToast(added ? '已加入「稍后阅读」队列' : '已从稍后阅读移除');
  }

  function toggleSaved(id) {
    const { copy, added } = toggled(store.savedIds, id);
    store.savedIds = copy;
    saveUserLists();
    showToast(added ? '已添加至「我的收藏」' : '已取消收藏');
  }

  function startReadingTimer() {
    stopReadingTimer();
    readingTimer = setInterval(() => {
      store.weekStats.seconds += READING_TICK_SECONDS;
      if (store.weekStats.seconds % STATS_SAVE_EVERY_SECONDS === 0) saveUserLists();
    }, READING_TICK_MS);
  }

  function stopReadingTimer(owner) {
    if (readingTimer === null) return;
    clearInterval(readingTimer);
    readingTimer = null;
    saveUserLists(owner);
  }

  // ---- per-account web storage (lib/account/readingLists.js)

  /** The account the session is signed in to, as the reading lists know it. */
  function listAccount(session = store.session) {
    return readingLists.accountOf(session);
  }

  function userKey(kind, session = store.session) {
    return listKey(kind, accountIdOf(session));
  }

  function loadUserLists() {
    const { later, saved, read, stats } = readingLists.load(listAccount());
    store.laterIds = new Set(later);
    store.savedIds = new Set(saved);
    store.readIds = new Set(read);
    if (stats === null) return;
    const week = weekStartKey();
    const sameWeek = stats.week === week;
    store.weekStats.week = week;
    store.weekStats.readCount = sameWeek ? countOf(stats.readCount) : 0;
    store.weekStats.seconds = sameWeek ? countOf(stats.seconds) : 0;
  }

  function saveUserLists(owner = listAccount()) {
    const { stored, cut } = readingLists.save(owner, {
      later: store.laterIds,
      saved: store.savedIds,
      read: store.readIds,
      stats: store.weekStats,
    });
    dropReadMarks(cut);
    if (!stored) listsNotStored();
  }

  /** The oldest read marks, cut to make room in web storage, are no longer held either. */
  function dropReadMarks(cut) {
    if (cut.length === 0) return;
    const gone = new Set(cut);
    store.readIds = new Set([...store.readIds].filter((id) => !gone.has(id)));
  }

  function listsNotStored() {
    if (listsNotStoredShown) return;
    listsNotStoredShown = true;
    showToast(LISTS_NOT_STORED);
  }

  /** Whether the page shows `owner`, under whatever name the host runs it. */
  function shows(owner) {
    return store.session?.logged_in === true && readingLists.sameAccount(listAccount(), owner);
  }

  /**
   * The host's `app:account-renamed`: its disk now holds the new name of an account, signed in or
   * not, so its next start runs the account as that name. Whatever the new name held here is
   * somebody else's (the host sets its cache file aside): the lists under it go aside, shown to
   * nobody. The account's lists and alert record move to the new name at once, before anything
   * else can write under the old one; when the page shows the account, the lists in hand are
   * written first and stay in hand (nothing the storage could not take is dropped), and the
   * session shows the new name.
   */
  function accountRenamed(payload) {
    const rename = accountRenameOf(payload);
    if (rename === null) return Promise.resolve();
    const shownSession = store.session?.logged_in === true ? store.session : null;
    const move = readingLists.renameOf(rename.stored, rename.to, shownSession);
    if (move.shown) saveUserLists(move.account);
    const { from, to, stored, cut } = readingLists.rename(move.account, rename.to);
    // Nothing changed on disk: the session keeps the name the host runs the account under.
    if (from === to) return Promise.resolve();
    if (move.recordFrom !== null) moveAccountRecord(move.recordFrom, to);
    if (!move.shown) return Promise.resolve();
    store.session = { ...store.session, username: rename.to };
    dropReadMarks(cut);
    if (!stored) listsNotStored();
    return Promise.resolve();
  }

  /**
   * The host runs `owner` (the account a login-name change was asked for) under `username` now,
   * exactly as sent, and the session shows it when the page shows that account. Nothing moves
   * here: when the host could not write the name down, its next start runs the account under the
   * old one, so the lists stay under that until its `app:account-renamed`, and meanwhile the new
   * name reaches them there.
   */
  function followAccountName(owner, username) {
    if (!owner) return;
    const shown = shows(owner);
    readingLists.alias(owner, username);
    if (!shown) return;
    // Alerts are memory only: the ids already taken go with the name shown, at once.
    const next = { ...store.session, username };
    moveAccountRecord(accountIdOf(store.session), accountIdOf(next));
    store.session = next;
  }

  // ---- channel order, dialogs, toasts

  function applyChannelOrder(list) {
    store.channelOrder = Array.isArray(list) ? list.filter((id) => Number.isInteger(id)) : [];
  }

  function moveChannel(draggedId, targetId) {
    if (draggedId === targetId) return;
    const ids = store.orderedChannels.map((channel) => channel.id);
    const from = ids.indexOf(draggedId);
    const to = ids.indexOf(targetId);
    if (from < 0 || to < 0) return;
    ids.splice(from, 1);
    ids.splice(to, 0, draggedId);
    store.channelOrder = ids;
  }

  async function saveChannelOrder() {
    try {
      await hostApi.setChannelOrder(store.orderedChannels.map((channel) => channel.id));
      showToast(orderSavedToast(''));
    } catch (error) {
      showToast(orderSavedToast(describeError(error)));
    }
  }

  function setAccountOpen(open) {
    store.accountOpen = Boolean(open);
  }

  function showToast(text) {
    const id = Date.now() + Math.random();
    store.toasts = [...store.toasts, { id, text }];
    setTimeout(() => {
      store.toasts = store.toasts.filter((toast) => toast.id !== id);
    }, TOAST_LIFETIME_MS);
  }

  if (reportBadge) {
    watch(
      () => store.unreadCount,
      (count) => {
        Promise.resolve()
          .then(() => hostApi.setBubbleBadge(count))
          .catch(() => {});
      },
      { immediate: true },
    );
  }

  return store;
}

export const feedStore = createFeedStore({
  hostApi: realHostApi,
  listeners: { listenStreamEvent, listenStreamState },
  player: audioPlayer,
  makeNotifier: (store) =>
    createMessageNotifier({
      alertSettings,
      hostApi: realHostApi,
      channels: () => store.channelList,
      accountGeneration: () => store.accountGeneration,
      accountTag: () => store.accountTag,
    }),
});
