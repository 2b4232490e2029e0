import { invoke, listen } from '../bridge/channel.js';
import { toastView } from './logic.js';

const card = document.getElementById('toast');
const tag = document.getElementById('tag');
const title = document.getElementById('title');
let currentId = 0;

function show(payload) {
  const view = toastView(payload);
  currentId = view.id;
  tag.textContent = view.tag;
  title.textContent = view.title;
  card.classList.toggle('urgent', view.urgent);
  // Restart the entrance even when a newer toast replaces one still on screen: reading the width
  // forces a layout between removing and re-adding the class.
  card.classList.remove('in');
  void card.offsetWidth;
  card.classList.add('in');
}

async function start() {
  try {
    const pending = await invoke('bubble_toast_payload');
    if (pending) show(pending);
  } catch {
    // Nothing pending to show; the next toast event brings the card up.
  }
  await listen('bubble:toast', (record) => show(record.payload));
  card.addEventListener('click', () => {
    if (currentId !== 0) invoke('open_bubble_toast', { id: currentId }).catch(() => {});
  });
}

start().catch((error) => console.error('[toast]', error));
