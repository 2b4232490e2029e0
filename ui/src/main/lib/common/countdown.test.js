import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { codeButtonLabel, createCountdown } from './countdown.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Seconds shown after each of the first ticks.
function trace(countdown, ticks) {
  const seen = [countdown.seconds.value];
  for (let i = 0; i < ticks; i++) {
    vi.advanceTimersByTime(1000);
    seen.push(countdown.seconds.value);
  }
  return seen;
}

describe('createCountdown', () => {
  it.each([
    [3, [3, 2, 1, 0, 0]],
    [1, [1, 0, 0]],
    [0, [1, 0, 0]], // never less than one second
    [-5, [1, 0, 0]],
  ])('starting at %i shows %j second by second', (start, expected) => {
    const countdown = createCountdown();
    countdown.start(start);
    expect(trace(countdown, expected.length - 1)).toEqual(expected);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('does not move between ticks', () => {
    const countdown = createCountdown();
    countdown.start(60);
    vi.advanceTimersByTime(999);
    expect(countdown.seconds.value).toBe(60);
    vi.advanceTimersByTime(1);
    expect(countdown.seconds.value).toBe(59);
  });

  it('stop clears the ticker and shows zero', () => {
    const countdown = createCountdown();
    countdown.start(60);
    vi.advanceTimersByTime(5000);
    countdown.stop();
    expect(countdown.seconds.value).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(5000);
    expect(countdown.seconds.value).toBe(0);
  });

  it('a restart replaces the running ticker instead of adding a second one', () => {
    const countdown = createCountdown();
    countdown.start(10);
    vi.advanceTimersByTime(3000);
    countdown.start(5);
    expect(vi.getTimerCount()).toBe(1);
    expect(trace(countdown, 2)).toEqual([5, 4, 3]);
  });
});

describe('codeButtonLabel', () => {
  it.each([
    [59, '59s'],
    [1, '1s'],
    [0, '获取验证码'],
    [-1, '获取验证码'],
  ])('%i → %s', (seconds, label) => {
    expect(codeButtonLabel(seconds)).toBe(label);
  });
});
