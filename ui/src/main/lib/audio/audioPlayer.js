// The page's one player for message attachments. The reader and the sidebar's now-playing bar both
// drive it, so an attachment can play on while other messages are read, and only one plays at a time.
import { markRaw, reactive } from 'vue';

const INITIAL_VOLUME = 0.8;

function createMediaElement() {
  return typeof Audio === 'function' ? new Audio() : null;
}

// A refused play (no user interaction yet, a broken source) leaves the player paused; nothing retries.
function tryPlay(element) {
  try {
    const started = element.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch {
    /* refused */
  }
}

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

/** @param {() => HTMLMediaElement | null} makeElement */
export function createAudioPlayer(makeElement = createMediaElement) {
  const element = makeElement();
  if (element) {
    element.preload = 'metadata';
    element.volume = INITIAL_VOLUME;
  }

  const player = reactive({
    audioElement: element ? markRaw(element) : null,
    currentTrack: null,
    isPlaying: false,
    positionSeconds: 0,
    durationSeconds: 0,
    volumeLevel: INITIAL_VOLUME,
    backgroundTrackId: null,
    get progressPercent() {
      return this.durationSeconds > 0 ? Math.min(100, (this.positionSeconds / this.durationSeconds) * 100) : 0;
    },
    isCurrentTrack,
    playTrack,
    togglePlay,
    seekTo,
    setVolume,
    stopAudio,
    shouldConfirmClose,
    keepPlayingInBackground,
  });

  if (element) {
    element.addEventListener('timeupdate', () => {
      player.positionSeconds = element.currentTime;
    });
    element.addEventListener('durationchange', () => {
      player.durationSeconds = Number.isFinite(element.duration) ? element.duration : 0;
    });
    element.addEventListener('play', () => {
      player.isPlaying = true;
    });
    element.addEventListener('pause', () => {
      player.isPlaying = false;
    });
    element.addEventListener('ended', () => {
      player.isPlaying = false;
      player.positionSeconds = 0;
    });
    element.addEventListener('error', () => {
      player.isPlaying = false;
    });
  }

  function isCurrentTrack(audioId) {
    return player.currentTrack !== null && player.currentTrack.id === audioId;
  }

  function playTrack(audio, src, title) {
    if (player.currentTrack && player.currentTrack.id === audio?.id) {
      togglePlay();
      return;
    }
    player.currentTrack = { id: audio?.id, title, name: audio?.name, size: audio?.size, src };
    player.positionSeconds = 0;
    player.durationSeconds = 0;
    player.backgroundTrackId = null;
    if (!element) return;
    element.src = src;
    tryPlay(element);
  }

  function togglePlay() {
    if (!player.currentTrack || !element) return;
    if (element.paused) tryPlay(element);
    else element.pause();
  }

  function seekTo(fraction) {
    if (!player.currentTrack || !element || !(player.durationSeconds > 0)) return;
    const clamped = clamp(Number(fraction) || 0, 0, 1);
    element.currentTime = clamped * player.durationSeconds;
  }

  function setVolume(value) {
    player.volumeLevel = clamp(Number(value) || 0, 0, 1);
    if (!element) return;
    element.volume = player.volumeLevel;
    element.muted = player.volumeLevel === 0;
  }

  function stopAudio() {
    if (element) {
      element.pause();
      element.removeAttribute('src');
      element.load();
    }
    player.currentTrack = null;
    player.isPlaying = false;
    player.positionSeconds = 0;
    player.durationSeconds = 0;
    player.backgroundTrackId = null;
  }

  function shouldConfirmClose(audioId) {
    return (
      player.isPlaying &&
      player.currentTrack !== null &&
      audioId != null &&
      audioId !== '' &&
      audioId === player.currentTrack.id &&
      player.backgroundTrackId !== audioId
    );
  }

  function keepPlayingInBackground() {
    if (player.currentTrack) player.backgroundTrackId = player.currentTrack.id;
  }

  return player;
}

export const audioPlayer = createAudioPlayer();
