import { describe, expect, it } from 'vitest';
import { createAudioPlayer } from './audioPlayer.js';

// A media element stand-in that fires the events a real one would for the calls the player makes.
class FakeMedia extends EventTarget {
  constructor({ refusePlay = false } = {}) {
    super();
    this.paused = true;
    this.currentTime = 0;
    this.duration = NaN;
    this.volume = 1;
    this.muted = false;
    this.src = '';
    this.refusePlay = refusePlay;
    this.loads = 0;
  }
  play() {
    if (this.refusePlay) return Promise.reject(new Error('NotAllowedError'));
    this.paused = false;
    this.dispatchEvent(new Event('play'));
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
  removeAttribute(name) {
    if (name === 'src') this.src = '';
  }
  load() {
    this.loads += 1;
  }
  progress(time, duration) {
    this.duration = duration;
    this.dispatchEvent(new Event('durationchange'));
    this.currentTime = time;
    this.dispatchEvent(new Event('timeupdate'));
  }
}

function setup(options) {
  const media = new FakeMedia(options);
  const player = createAudioPlayer(() => media);
  return { media, player };
}

const A = { id: 'a1', name: 'a.mp3', size: 1000 };
const B = { id: 'b2', name: 'b.mp3', size: 2000 };

describe('audioPlayer', () => {
  it('starts with metadata preload at volume 0.8', () => {
    const { media, player } = setup();
    expect([media.preload, media.volume, player.volumeLevel, player.progressPercent]).toEqual([
      'metadata',
      0.8,
      0.8,
      0,
    ]);
  });

  it('the same track twice pauses and resumes instead of restarting', () => {
    const { media, player } = setup();
    player.playTrack(A, 'http://s/a.mp3', '标题');
    media.progress(30, 120);
    player.playTrack(A, 'http://s/a.mp3', '标题');
    expect(player.isPlaying).toBe(false);
    player.playTrack(A, 'http://s/a.mp3', '标题');
    expect(player.isPlaying).toBe(true);
    expect(player.positionSeconds).toBe(30);
    expect(player.progressPercent).toBe(25);
  });

  it('another track replaces the current one from 0 and clears the background mark', () => {
    const { media, player } = setup();
    player.playTrack(A, 'http://s/a.mp3', '甲');
    media.progress(30, 120);
    player.keepPlayingInBackground();
    player.playTrack(B, 'http://s/b.mp3', '乙');
    expect(player.currentTrack).toEqual({ id: 'b2', title: '乙', name: 'b.mp3', size: 2000, src: 'http://s/b.mp3' });
    expect([player.positionSeconds, player.durationSeconds, player.backgroundTrackId]).toEqual([0, 0, null]);
    expect(media.src).toBe('http://s/b.mp3');
    expect(player.isCurrentTrack('b2')).toBe(true);
    expect(player.isCurrentTrack('a1')).toBe(false);
  });

  it('a refused play leaves the track loaded and paused', async () => {
    const { player } = setup({ refusePlay: true });
    player.playTrack(A, 'http://s/a.mp3', '甲');
    await Promise.resolve();
    expect(player.isPlaying).toBe(false);
    expect(player.currentTrack.id).toBe('a1');
  });

  it.each([
    [0, 0, true],
    [0.3, 0.3, false],
    [1, 1, false],
    [-2, 0, true],
    [7, 1, false],
  ])('setVolume(%j) → %j, muted %s', (value, level, muted) => {
    const { media, player } = setup();
    player.setVolume(value);
    expect([player.volumeLevel, media.volume, media.muted]).toEqual([level, level, muted]);
  });

  it('seeks only with a known duration, clamped to the track', () => {
    const { media, player } = setup();
    player.seekTo(0.5);
    player.playTrack(A, 'x', 't');
    player.seekTo(0.5);
    expect(media.currentTime).toBe(0);
    media.progress(0, 200);
    player.seekTo(1.5);
    expect(media.currentTime).toBe(200);
    player.seekTo(0.25);
    expect(media.currentTime).toBe(50);
  });

  it('at the end the track stays loaded at 0; stopAudio forgets it', () => {
    const { media, player } = setup();
    player.playTrack(A, 'x', 't');
    media.progress(119, 120);
    media.dispatchEvent(new Event('ended'));
    expect([player.isPlaying, player.positionSeconds, player.currentTrack?.id]).toEqual([false, 0, 'a1']);
    player.stopAudio();
    expect([player.currentTrack, player.isPlaying, player.durationSeconds, media.src, media.loads]).toEqual([
      null,
      false,
      0,
      '',
      1,
    ]);
    player.togglePlay();
    expect(media.paused).toBe(true);
  });

  it.each([
    ['playing, same track', (p) => p, 'a1', true],
    ['paused', (p, m) => m.pause(), 'a1', false],
    ['another message’s audio', (p) => p, 'b2', false],
    ['an absent id', (p) => p, undefined, false],
    ['an empty id', (p) => p, '', false],
    ['after keep-playing', (p) => p.keepPlayingInBackground(), 'a1', false],
  ])('shouldConfirmClose: %s → %s', (_, act, id, expected) => {
    const { media, player } = setup();
    player.playTrack(A, 'x', 't');
    act(player, media);
    expect(player.shouldConfirmClose(id)).toBe(expected);
  });

  it('an element error stops playing but keeps the track', () => {
    const { media, player } = setup();
    player.playTrack(A, 'x', 't');
    media.dispatchEvent(new Event('error'));
    expect([player.isPlaying, player.currentTrack?.id]).toEqual([false, 'a1']);
  });
});
