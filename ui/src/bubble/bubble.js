import { invoke, listen } from '../bridge/channel.js';
import { startDragging } from '../bridge/host.js';
import { resolveUrl } from '../shared/url.js';
import { badgeView, createPointerTracker } from './logic.js';

const avatar = document.getElementById('avatar');
const initial = document.getElementById('initial');
const badge = document.getElementById('badge');

function applyBadge(count) {
  const view = badgeView(count);
  if (view.visible) badge.textContent = view.text;
  badge.hidden = !view.visible;
}

function applyProfile(profile) {
  initial.textContent = profile?.initial ?? 'T';
  const src = resolveUrl(profile?.avatar_url, profile?.server_url ?? '');
  if (!src) return;
  avatar.addEventListener('load', () => {
    avatar.hidden = false;
    initial.hidden = true;
  });
  avatar.src = src;
}

const pointer = createPointerTracker({
  startDrag: () => startDragging().catch(() => {}),
  click: () => invoke('show_main_window').catch(() => {}),
});

document.addEventListener('dragstart', (event) => event.preventDefault());
window.addEventListener('mousedown', (event) => {
  if (pointer.down(event)) event.preventDefault();
});
window.addEventListener('mousemove', (event) => pointer.move(event));
window.addEventListener('mouseup', (event) => pointer.up(event));
window.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  invoke('show_bubble_menu').catch(() => {});
});

async function start() {
  try {
    applyProfile(await invoke('bubble_profile'));
    applyBadge(await invoke('bubble_badge'));
  } catch {
    // The bubble still works without a profile or a stored count; the next count event fills the badge.
  }
  await listen('bubble:badge', (record) => applyBadge(record.payload));
}

start().catch((error) => console.error('[bubble]', error));
