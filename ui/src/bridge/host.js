// Page-side clients of the shell's own facilities: notifications, opener, version, updater and
// window dragging. They go over the same bridge as the commands, under names with the "host:" prefix,
// which the shell checks against the window's grants.
import { invoke as bridgeInvoke, listen as bridgeListen } from './channel.js';

export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';

/**
 * @param {{invoke: Function, listen: Function}} bridge
 * @param {() => string | undefined} readPagePermission the page's own notification permission
 */
export function createHostFacilities(bridge, readPagePermission = pageNotificationPermission) {
  const { invoke, listen } = bridge;

  async function isPermissionGranted() {
    const permission = readPagePermission();
    if (permission !== 'default') return permission === 'granted';
    return (await invoke('host:notification.permission_state', {})) === 'granted';
  }

  function requestPermission() {
    return invoke('host:notification.request_permission', {});
  }

  function sendNotification({ title, body, extra }) {
    return invoke('host:notification.notify', { title, body, extra: extra ?? {} });
  }

  /** The handler receives the extra data of the clicked notification. */
  function onNotificationAction(handler) {
    return listen('host:notification-action', (record) => handler(record.payload));
  }

  function openUrl(url) {
    return invoke('host:opener.open_url', { url });
  }

  function getVersion() {
    return invoke('host:app.version', {});
  }

  function startDragging() {
    return invoke('host:window.start_dragging', {});
  }

  async function checkUpdate({ timeout } = {}) {
    const found = await invoke('host:updater.check', timeout == null ? {} : { timeout_ms: timeout });
    return found ? makeUpdate(found) : null;
  }

  function makeUpdate(found) {
    const rid = found.rid;
    return {
      rid,
      available: true,
      version: found.version,
      date: found.date ?? undefined,
      body: found.body ?? undefined,
      currentVersion: found.current_version,
      /** onEvent receives {event:'Started',data:{contentLength}}, {event:'Progress',data:{chunkLength}}, {event:'Finished'}. */
      async downloadAndInstall(onEvent) {
        // Progress events are emitted while the call runs, so the subscription must exist first.
        const unlisten = await listen('host:updater-progress', (record) => {
          if (onEvent) onEvent(progressEvent(record.payload));
        });
        try {
          await invoke('host:updater.download_and_install', { rid });
        } finally {
          unlisten();
        }
      },
      close() {
        return invoke('host:resources.close', { rid });
      },
    };
  }

  return {
    isPermissionGranted,
    requestPermission,
    sendNotification,
    onNotificationAction,
    openUrl,
    getVersion,
    startDragging,
    checkUpdate,
  };
}

export function progressEvent(payload) {
  switch (payload?.event) {
    case 'Started':
      return { event: 'Started', data: { contentLength: payload.content_length ?? undefined } };
    case 'Progress':
      return { event: 'Progress', data: { chunkLength: payload.chunk_length } };
    default:
      return { event: 'Finished' };
  }
}

function pageNotificationPermission() {
  return typeof Notification === 'undefined' ? 'default' : Notification.permission;
}

/**
 * A press drags the window only when its target itself carries the drag-region attribute, so text,
 * fields and buttons inside a region keep their own behaviour.
 */
export function isDragRegionPress(event) {
  if (event.button !== 0) return false;
  const target = event.target;
  if (!target || typeof target.getAttribute !== 'function') return false;
  const value = target.getAttribute(DRAG_REGION_ATTRIBUTE);
  return value !== null && value !== 'false';
}

/** Installs the drag-region handling on a document; returns the function that removes it. */
export function installDragRegions(doc, startDragging) {
  const onMouseDown = (event) => {
    if (!isDragRegionPress(event)) return;
    event.preventDefault();
    startDragging().catch(() => {});
  };
  doc.addEventListener('mousedown', onMouseDown);
  return () => doc.removeEventListener('mousedown', onMouseDown);
}

const facilities = createHostFacilities({ invoke: bridgeInvoke, listen: bridgeListen });

export const {
  isPermissionGranted,
  requestPermission,
  sendNotification,
  onNotificationAction,
  openUrl,
  getVersion,
  startDragging,
  checkUpdate,
} = facilities;
