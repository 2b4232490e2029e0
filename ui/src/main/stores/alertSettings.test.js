import { describe, expect, it, vi } from 'vitest';
import { createAlertSettings, normalizeSoundChoice } from './alertSettings.js';

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return { items, getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)) };
}

// Records every node the beep builds, with the times it was scheduled at.
class FakeAudioContext {
  static made = [];
  constructor() {
    this.state = 'suspended';
    this.currentTime = 10;
    this.destination = {};
    this.resume = vi.fn(() => Promise.resolve());
    this.oscillators = [];
    FakeAudioContext.made.push(this);
  }
  createOscillator() {
    const osc = {
      frequency: { setValueAtTime: vi.fn() },
      connect: vi.fn(),
      start: vi.fn(),
      stop: vi.fn(),
    };
    this.oscillators.push(osc);
    return osc;
  }
  createGain() {
    return {
      gain: { setValueAtTime: vi.fn(), exponentialRampToValueAtTime: vi.fn() },
      connect: vi.fn(),
    };
  }
}

function setup({ storage = memoryStorage(), now = () => 1_000_000 } = {}) {
  FakeAudioContext.made = [];
  const voices = [];
  const invoke = vi.fn(() => Promise.resolve(null));
  const facilities = {
    isPermissionGranted: vi.fn(async () => false),
    requestPermission: vi.fn(async () => 'granted'),
    sendNotification: vi.fn(async () => null),
    onNotificationAction: vi.fn(async () => () => {}),
  };
  const settings = createAlertSettings({
    storage,
    invoke,
    facilities,
    audioContextClass: () => FakeAudioContext,
    makeVoice: (src) => {
      const voice = { src, volume: 1, play: vi.fn(() => Promise.reject(new Error('refused'))) };
      voices.push(voice);
      return voice;
    },
    voiceUrls: { boy: '/boy.mp3', girl: '/girl.mp3' },
    now,
  });
  return { settings, storage, invoke, facilities, voices };
}

const beeps = () => FakeAudioContext.made.flatMap((c) => c.oscillators);
const frequencies = () => beeps().map((o) => o.frequency.setValueAtTime.mock.calls[0][0]);

describe('switches', () => {
  it.each([
    [{}, true, true],
    [{ 'lorvex:notify': '0', 'lorvex:sound': '1' }, false, true],
    [{ 'lorvex:notify': 'yes', 'lorvex:sound': '0' }, true, false],
  ])('read from storage %j', (stored, notify, sound) => {
    const { settings } = setup({ storage: memoryStorage(stored) });
    expect([settings.notifyEnabled, settings.soundEnabled]).toEqual([notify, sound]);
  });

  it('setters write "1" or "0" at once', () => {
    const { settings, storage } = setup();
    settings.setNotifyEnabled(false);
    settings.setSoundEnabled(true);
    expect(Object.fromEntries(storage.items)).toEqual({ 'lorvex:notify': '0', 'lorvex:sound': '1' });
  });

  it('a storage that refuses writes keeps the switch changed for this page', () => {
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { settings } = setup({ storage });
    settings.setSoundEnabled(false);
    expect(settings.soundEnabled).toBe(false);
  });

  it.each([
    ['boy', 'boy'],
    ['girl', 'girl'],
    ['system', 'system'],
    ['BOY', 'system'],
    [null, 'system'],
  ])('normalizeSoundChoice(%j) → %j', (choice, expected) => {
    expect(normalizeSoundChoice(choice)).toBe(expected);
  });

  it('chooseSound keeps the choice and sends the text unchanged, ignoring a failure', async () => {
    const { settings, invoke } = setup();
    invoke.mockRejectedValueOnce('写入失败');
    settings.chooseSound('robot');
    await Promise.resolve();
    expect(settings.soundChoice).toBe('system');
    settings.chooseSound('girl');
    await Promise.resolve();
    expect(settings.soundChoice).toBe('girl');
    expect(invoke.mock.calls).toEqual([
      ['set_sound_choice', { choice: 'robot' }],
      ['set_sound_choice', { choice: 'girl' }],
    ]);
  });
});

describe('alert sound', () => {
  it('normal beep: one 880 Hz tone from 20 ms, stopping 160 ms later; the context is resumed and reused', () => {
    const { settings } = setup();
    settings.playAlertSound(false);
    const [context] = FakeAudioContext.made;
    expect(context.resume).toHaveBeenCalled();
    const [osc] = beeps();
    expect(frequencies()).toEqual([880]);
    expect(osc.start.mock.calls[0][0]).toBeCloseTo(10.02);
    expect(osc.stop.mock.calls[0][0]).toBeCloseTo(10.18);
    settings.previewSound('system');
    expect(FakeAudioContext.made).toHaveLength(1);
  });

  it('urgent beep: 740, 560 and 740 Hz, 180 ms apart', () => {
    const { settings } = setup();
    settings.playAlertSound(true);
    expect(frequencies()).toEqual([740, 560, 740]);
    expect(beeps().map((o) => o.start.mock.calls[0][0] - 10)).toEqual([
      expect.closeTo(0.02),
      expect.closeTo(0.2),
      expect.closeTo(0.38),
    ]);
  });

  it.each([
    ['boy', '/boy.mp3'],
    ['girl', '/girl.mp3'],
  ])('the %s voice plays for urgent messages too, at volume 0.9, a refusal ignored', async (choice, src) => {
    const { settings, voices } = setup();
    settings.applySoundChoice(choice);
    settings.playAlertSound(true);
    await Promise.resolve();
    expect(voices.map((v) => [v.src, v.volume])).toEqual([[src, 0.9]]);
    expect(beeps()).toEqual([]);
  });

  it('throttles sounds to one per 800 ms; a preview neither waits nor delays', () => {
    let now = 1_000_000;
    const { settings, voices } = setup({ now: () => now });
    settings.applySoundChoice('girl');
    settings.playAlertSound(false);
    now += 500;
    settings.previewSound();
    settings.playAlertSound(false);
    now += 299;
    settings.playAlertSound(false);
    now += 1;
    settings.playAlertSound(false);
    expect(voices).toHaveLength(3); // first alert, preview, the one at 800 ms
    expect(settings.lastAlertAt).toBe(now);
  });

  it('plays nothing with the sound off, except a preview', () => {
    const { settings } = setup({ storage: memoryStorage({ 'lorvex:sound': '0' }) });
    settings.playAlertSound(true);
    expect(beeps()).toEqual([]);
    settings.previewSound('system');
    expect(frequencies()).toEqual([880]);
    expect(settings.lastAlertAt).toBe(0);
  });

  it('stays silent without audio synthesis', () => {
    const settings = createAlertSettings({ storage: memoryStorage(), audioContextClass: () => null });
    expect(() => settings.playAlertSound(false)).not.toThrow();
  });
});

describe('system notifications', () => {
  it('are sent with the message id and its account as extra data, only while desktop alerts are on', async () => {
    const { settings, facilities } = setup();
    settings.showSystemNotification('标题', '正文', 42, 'life/1');
    settings.setNotifyEnabled(false);
    settings.showSystemNotification('标题', '正文', 43, 'life/1');
    await Promise.resolve();
    await Promise.resolve();
    expect(facilities.sendNotification.mock.calls).toEqual([
      [{ title: '标题', body: '正文', extra: { messageId: 42, account: 'life/1' } }],
    ]);
  });

  it('asks for permission only when it is not granted, swallowing failures', async () => {
    const { settings, facilities } = setup();
    await settings.ensureNotificationPermission();
    expect(facilities.requestPermission).toHaveBeenCalledTimes(1);
    facilities.isPermissionGranted.mockResolvedValueOnce(true);
    await settings.ensureNotificationPermission();
    expect(facilities.requestPermission).toHaveBeenCalledTimes(1);
    facilities.isPermissionGranted.mockRejectedValueOnce('bridge down');
    await expect(settings.ensureNotificationPermission()).resolves.toBeUndefined();
  });

  it.each([
    [{ messageId: 42, account: 'life/1' }, [42, 'life/1']],
    [{ messageId: '42' }, [42, undefined]],
    [{ messageId: 0 }, []],
    [{ messageId: -3 }, []],
    [{ messageId: 'x' }, []],
    [null, []],
    [undefined, []],
  ])('a click with extra %j reaches the handler as %j', async (extra, expected) => {
    const { settings, facilities } = setup();
    const handler = vi.fn();
    await settings.onNotificationClick(handler);
    facilities.onNotificationAction.mock.calls[0][0](extra);
    expect(handler.mock.calls.flat()).toEqual(expected);
  });
});
