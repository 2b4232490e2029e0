// One account change at a time. From the click that changes the login name until its answer (or
// its failure: the host gives up on a request after 60 s), the account stays signed in: a
// sign-out asked meanwhile, from the user menu or the tray, waits for the answer and then goes
// on, and the menu says that it waits. The host holds the same rule for any sign-out or sign-in
// it is asked for; this keeps the page from tearing the workspace down before the answer.
import { reactive } from 'vue';

export const SIGN_OUT_LABEL = '退出登录';
export const SIGN_OUT_WAITING_LABEL = '正在保存账号修改…';

/** What the user menu's sign-out item reads, and whether it can be clicked. */
export function signOutItemOf(signOutWaiting) {
  return signOutWaiting
    ? { label: SIGN_OUT_WAITING_LABEL, disabled: true }
    : { label: SIGN_OUT_LABEL, disabled: false };
}

export function createAccountChanges() {
  const state = reactive({ changing: false, signOutWaiting: false });
  const inFlight = new Set();
  // The sign-out that waits for the changes, then runs; any other asked meanwhile is this one.
  let signingOut = null;

  /** A login-name change on its way; answers `promise`. */
  function track(promise) {
    const settled = Promise.resolve(promise).then(
      () => {},
      () => {},
    );
    inFlight.add(settled);
    state.changing = true;
    settled.then(() => {
      inFlight.delete(settled);
      state.changing = inFlight.size > 0;
    });
    return promise;
  }

  async function changesAnswered() {
    while (inFlight.size > 0) await Promise.all([...inFlight]);
  }

  /** Runs `signOut` now, or once every change on its way has its answer. */
  function signOutAfterChanges(signOut) {
    if (signingOut !== null) return signingOut;
    if (inFlight.size === 0) return signOut();
    state.signOutWaiting = true;
    signingOut = changesAnswered()
      .finally(() => {
        state.signOutWaiting = false;
      })
      .then(() => signOut())
      .finally(() => {
        signingOut = null;
      });
    return signingOut;
  }

  return { state, track, signOutAfterChanges };
}
