// Page-wide alert settings and players: the desktop-alert and sound switches (kept in web storage),
// the sound choice (kept by the host), the throttled alert sound, the synthesized beep, the two voice
// announcements, and the system notifications with their clicks.
import { markRaw, reactive } from 'vue';
import { invoke as bridgeInvoke } from '../../bridge/channel.js';
import { isPermissionGranted, onNotificationAction, requestPermission, sendNotification } from '../../bridge/host.js';
import { pageStorage, readItem, writeItem } from '../lib/common/webStorage.js';

export const NOTIFY_KEY = 'lorvex:notify';
export const SOUND_KEY = 'lorvex:sound';
export const ALERT_THROTTLE_MS = 800;

const BOY_VOICE_URL = new URL('../../assets/generated/newmessagesboy.mp3', import.meta.url).href;
const GIRL_VOICE_URL = new URL('../../assets/generated/newmessagesgirl.mp3', import.meta.url).href;
const VOICE_VOLUME = 0.9;

// The beep, in seconds on the audio context's clock.
const BEEP_LEAD_S = 0.02;
const BEEP_TONE_SPACING_S = 0.18;
const BEEP_ATTACK_S = 0.02;
const BEEP_RELEASE_AT_S = 0.14;
const BEEP_STOP_AT_S = 0.16;
const BEEP_PEAK_GAIN = 0.16;
const BEEP_FLOOR_GAIN = 0.0001;
const NORMAL_TONES = [880];
const URGENT_TONES = [740, 560, 740];

export const soundOptions = Object.freeze([
  Object.freeze({ value: 'system', label: '系统默认' }),
  Object.freeze({ value: 'boy', label: '男声' }),
  Object.freeze({ value: 'girl', label: '女声' }),
]);

const defaultFacilities = { isPermissionGranted, requestPermission, sendNotification, onNotificationAction };

function defaultAudioContextClass() {
  return globalThis.AudioContext ?? globalThis.webkitAudioContext ?? null;
}

function defaultMakeVoice(src) {
  return typeof Audio === 'function' ? new Audio(src) : null;
}

export function normalizeSoundChoice(choice) {
  return soundOptions.some((option) => option.value === choice) ? choice : 'system';
}

export function createAlertSettings({
  storage = pageStorage(),
  invoke = bridgeInvoke,
  facilities = defaultFacilities,
  audioContextClass = defaultAudioContextClass,
  makeVoice = defaultMakeVoice,
  voiceUrls = { boy: BOY_VOICE_URL, girl: GIRL_VOICE_URL },
  now = () => Date.now(),
} = {}) {
  const settings = reactive({
    notifyEnabled: readItem(storage, NOTIFY_KEY) !== '0',
    soundEnabled: readItem(storage, SOUND_KEY) !== '0',
    soundChoice: 'system',
    soundOptions,
    audioContext: null,
    lastAlertAt: 0,
    ALERT_THROTTLE_MS,
    setNotifyEnabled,
    setSoundEnabled,
    normalizeSoundChoice,
    applySoundChoice,
    chooseSound,
    previewSound,
    playAlertSound,
    playSound,
    playBeep,
    playVoice,
    showSystemNotification,
    ensureNotificationPermission,
    onNotificationClick,
  });

  function setNotifyEnabled(on) {
    settings.notifyEnabled = Boolean(on);
    writeItem(storage, NOTIFY_KEY, on ? '1' : '0');
  }

  function setSoundEnabled(on) {
    settings.soundEnabled = Boolean(on);
    writeItem(storage, SOUND_KEY, on ? '1' : '0');
  }

  function applySoundChoice(choice) {
    settings.soundChoice = normalizeSoundChoice(choice);
  }

  function chooseSound(choice) {
    applySoundChoice(choice);
    Promise.resolve()
      .then(() => invoke('set_sound_choice', { choice }))
      .catch(() => {});
  }

  function previewSound(choice = settings.soundChoice) {
    playSound(choice, false);
  }

  function playAlertSound(urgent) {
    if (!settings.soundEnabled) return;
    const at = now();
    if (at - settings.lastAlertAt < ALERT_THROTTLE_MS) return;
    settings.lastAlertAt = at;
    playSound(settings.soundChoice, urgent);
  }

  function playSound(choice, urgent) {
    if (choice === 'system') playBeep(urgent);
    else playVoice(choice);
  }

  function playBeep(urgent) {
    try {
      const AudioContextClass = audioContextClass();
      if (!AudioContextClass) return;
      if (!settings.audioContext) settings.audioContext = markRaw(new AudioContextClass());
      const context = settings.audioContext;
      if (context.state === 'suspended') context.resume()?.catch?.(() => {});
      const start = context.currentTime + BEEP_LEAD_S;
      (urgent ? URGENT_TONES : NORMAL_TONES).forEach((frequency, k) => {
        const begin = start + BEEP_TONE_SPACING_S * k;
        const oscillator = context.createOscillator();
        const gain = context.createGain();
        oscillator.type = 'sine';
        oscillator.frequency.setValueAtTime(frequency, begin);
        oscillator.connect(gain);
        gain.connect(context.destination);
        gain.gain.setValueAtTime(BEEP_FLOOR_GAIN, begin);
        gain.gain.exponentialRampToValueAtTime(BEEP_PEAK_GAIN, begin + BEEP_ATTACK_S);
        gain.gain.exponentialRampToValueAtTime(BEEP_FLOOR_GAIN, begin + BEEP_RELEASE_AT_S);
        oscillator.start(begin);
        oscillator.stop(begin + BEEP_STOP_AT_S);
      });
    } catch {
      /* no sound is better than a broken alert */
    }
  }

  function playVoice(choice) {
    try {
      const voice = makeVoice(choice === 'boy' ? voiceUrls.boy : voiceUrls.girl);
      if (!voice) return;
      voice.volume = VOICE_VOLUME;
      const started = voice.play();
      if (started && typeof started.catch === 'function') started.catch(() => {});
    } catch {
      /* refused or unsupported: silent */
    }
  }

  /** `account` marks whose message it is; a click reports it back with the id. */
  function showSystemNotification(title, body, messageId, account) {
    if (!settings.notifyEnabled) return;
    Promise.resolve()
      .then(() => facilities.sendNotification({ title, body, extra: { messageId, account } }))
      .catch(() => {});
  }

  async function ensureNotificationPermission() {
    try {
      if (!(await facilities.isPermissionGranted())) await facilities.requestPermission();
    } catch {
      /* alerts fall back to silence */
    }
  }

  async function onNotificationClick(handler) {
    try {
      await facilities.onNotificationAction((extra) => {
        const data = extra ?? {};
        const id = Number(data.messageId);
        if (Number.isFinite(id) && id > 0) handler(id, data.account);
      });
    } catch {
      /* clicks are not reported */
    }
  }

  return settings;
}

export const alertSettings = createAlertSettings();
