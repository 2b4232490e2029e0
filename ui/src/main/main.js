import { createApp, nextTick, watch } from 'vue';
import './styles/index.css';
import App from './App.vue';
import { invoke } from '../bridge/channel.js';
import { installDragRegions, startDragging } from '../bridge/host.js';
import { audioPlayer } from './lib/audio/audioPlayer.js';
import { bootstrap } from './lib/start/bootstrap.js';
import { endStartMarks, markStartStep, measuredInvoke } from './lib/start/startMarks.js';
import { alertSettings } from './stores/alertSettings.js';
import { feedStore } from './stores/feedStore.js';
import { themeStore } from './stores/themeStore.js';

markStartStep('module evaluated');
// Hidden windows draw no frames, so the first title waits for the main window to be shown.
markStartStep(`page ${document.visibilityState}`);
document.addEventListener('visibilitychange', () => markStartStep(`page ${document.visibilityState}`));
installDragRegions(document, startDragging);

// End-to-end checks read what the page holds (the open message, the list, the last alert sound)
// rather than its markup, which the views are free to change.
Object.defineProperty(window, '__tesserinPage', { value: Object.freeze({ feedStore, alertSettings, audioPlayer }) });

// The start-up benchmark's mark: the first message title is about to be on screen.
const stopFirstTitleWatch = watch(
  () => feedStore.messageList.length > 0,
  (listed) => {
    if (!listed) return;
    stopFirstTitleWatch();
    markStartStep('first messages listed');
    nextTick(() =>
      requestAnimationFrame(() => {
        markStartStep('first-title');
        endStartMarks();
      }),
    );
  },
);

bootstrap({
  root: document.documentElement,
  userAgent: navigator.userAgent,
  invoke: measuredInvoke(invoke),
  themeStore,
  alertSettings,
  feedStore,
  mount: () => {
    markStartStep('root mounting');
    createApp(App).mount('#app');
    markStartStep('root mounted');
  },
});
