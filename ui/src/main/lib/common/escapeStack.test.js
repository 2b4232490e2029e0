// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { createEscapeStack } from './escapeStack.js';

// A key typed into the page, as the views behind the dialogs (reader, header) listen for it.
function press(target, key) {
  const behind = vi.fn();
  target.addEventListener('keydown', behind);
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  target.removeEventListener('keydown', behind);
  return behind;
}

describe('Escape over stacked dialogs', () => {
  it('closes only the dialog opened last, then the one below, and hides the key from the views behind', () => {
    const target = window;
    const stack = createEscapeStack(target);
    const poster = vi.fn();
    const account = vi.fn();
    const releasePoster = stack.push(poster);
    const releaseAccount = stack.push(account);

    expect(press(target, 'Escape')).not.toHaveBeenCalled();
    expect(account).toHaveBeenCalledTimes(1);
    expect(poster).not.toHaveBeenCalled();

    releaseAccount();
    press(target, 'Escape');
    expect(poster).toHaveBeenCalledTimes(1);
    expect(account).toHaveBeenCalledTimes(1);

    releasePoster();
    expect(press(target, 'Escape')).toHaveBeenCalledTimes(1);
    expect(poster).toHaveBeenCalledTimes(1);
  });

  it('lets other keys through and tolerates a second release', () => {
    const target = window;
    const stack = createEscapeStack(target);
    const close = vi.fn();
    const release = stack.push(close);
    expect(press(target, 'Enter')).toHaveBeenCalledTimes(1);
    expect(close).not.toHaveBeenCalled();
    release();
    release();
    expect(press(target, 'Escape')).toHaveBeenCalledTimes(1);
  });
});
