import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../../../testing/deferred.js';
import { SIGN_OUT_LABEL, SIGN_OUT_WAITING_LABEL, createAccountChanges, signOutItemOf } from './accountChange.js';

describe('the sign-out item', () => {
  it.each([
    [false, { label: SIGN_OUT_LABEL, disabled: false }],
    [true, { label: SIGN_OUT_WAITING_LABEL, disabled: true }],
  ])('waiting %s reads %j', (waiting, item) => {
    expect(signOutItemOf(waiting)).toEqual(item);
  });

  it('says that it saves the account change', () => {
    expect(SIGN_OUT_WAITING_LABEL).toBe('正在保存账号修改…');
  });
});

describe('a sign-out while a login-name change is on its way', () => {
  it.each([
    ['answered', (change) => change.resolve()],
    ['failed', (change) => change.reject(new Error('请求超时'))],
  ])('waits, then runs once, when the change is %s', async (_, settle) => {
    const changes = createAccountChanges();
    const change = deferred();
    changes.track(change.promise).catch(() => {});
    const signedOut = deferred();
    const signOut = vi.fn(() => signedOut.promise);
    const fromMenu = changes.signOutAfterChanges(signOut);
    const fromTray = changes.signOutAfterChanges(signOut);
    await Promise.resolve();
    expect(changes.state).toEqual({ changing: true, signOutWaiting: true });
    expect(signOut).not.toHaveBeenCalled();
    settle(change);
    await vi.waitFor(() => expect(signOut).toHaveBeenCalledTimes(1));
    expect(changes.state).toEqual({ changing: false, signOutWaiting: false });
    // Asked again while the sign-out itself runs: still the one sign-out.
    const again = changes.signOutAfterChanges(signOut);
    signedOut.resolve('out');
    await expect(Promise.all([fromMenu, fromTray, again])).resolves.toEqual(['out', 'out', 'out']);
    expect(signOut).toHaveBeenCalledTimes(1);
  });

  it('waits for every change on its way', async () => {
    const changes = createAccountChanges();
    const [first, second] = [deferred(), deferred()];
    changes.track(first.promise);
    changes.track(second.promise);
    const signOut = vi.fn(async () => {});
    const signingOut = changes.signOutAfterChanges(signOut);
    first.resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(signOut).not.toHaveBeenCalled();
    expect(changes.state.signOutWaiting).toBe(true);
    second.resolve();
    await signingOut;
    expect(signOut).toHaveBeenCalledTimes(1);
  });

  it('with no change on its way, signs out at once, each time it is asked', async () => {
    const changes = createAccountChanges();
    const signOut = vi.fn(async () => {});
    await changes.signOutAfterChanges(signOut);
    await changes.signOutAfterChanges(signOut);
    expect(signOut).toHaveBeenCalledTimes(2);
    expect(changes.state.signOutWaiting).toBe(false);
  });
});
