// Work started for one account may answer after that account has signed out or another has
// signed in: the host then serves the next account, and its answers must neither change what the
// page shows for the next one nor lead to requests made on the departed one's behalf. Every piece
// of account-level work takes a mark when it starts and asks, after each await, whether the mark
// still holds. Signing out and every sign-in move the generation, so all marks taken before fail.
//
// A channel switch or a search is no change of account: those overtake each other through the
// feed store's own list generation, and leave account-level work (the channel list, the profile)
// running.

/** Thrown (or answered) in place of an answer that came for an account no longer signed in. */
export const ACCOUNT_LEFT = Symbol('account left');

// Which page life a tag was taken in: a notification can outlive the page that showed it, and a
// generation alone starts again at 0 in the next one.
const pageLife = () => globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;

export function createAccountGuard() {
  let generation = 0;
  const life = pageLife();

  /** The account now in; whatever a mark taken before asks from now on, it is told no. */
  function move() {
    generation += 1;
    return generation;
  }

  /**
   * A mark of the account signed in now: `holds()` is true while it is still that one. `answer`
   * awaits a host answer on its behalf and fails with ACCOUNT_LEFT when it came too late.
   */
  function mark() {
    const taken = generation;
    const holds = () => taken === generation;
    return {
      generation: taken,
      holds,
      async answer(promise) {
        let value;
        try {
          value = await promise;
        } catch (error) {
          if (!holds()) throw ACCOUNT_LEFT;
          throw error;
        }
        if (!holds()) throw ACCOUNT_LEFT;
        return value;
      },
    };
  }

  return {
    get generation() {
      return generation;
    },
    /** The account signed in now, as a text that outlives this page unchanged. */
    get tag() {
      return `${life}/${generation}`;
    },
    move,
    mark,
  };
}

/** Whether a failure is only the news that its account has gone: nothing is shown for it. */
export const accountLeft = (error) => error === ACCOUNT_LEFT;

/** A mark for work that no account change concerns: it always holds. */
export const STAYING_MARK = Object.freeze({
  generation: 0,
  holds: () => true,
  answer: (promise) => Promise.resolve(promise),
});
