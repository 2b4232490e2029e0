// A view that shows bodies (the reader's article) and who may write into it.
//   - Each body shown in a view owns it from its claim until the next claim of the view, or its own
//     release: a claim empties the view and ends what an earlier owner still had going there.
//   - An owner shows its body in one showing or more (the body's text meanwhile, then its own
//     rendering, or a fallback when a step fails), one writing at a time: a showing's first write
//     replaces the one before it, and the text meanwhile never begins once the body's own showing
//     has.
//   - A showing writes only while it is current and its run goes on: once it is ended, replaced,
//     or its owner has let go of the view, a write of it (a late slice, a frame asked for earlier,
//     a callback) changes nothing and aborts the showing's signal, so that its run stops as well.
// The check sits at each write, not where the work starts, so no path of a run that is over can
// reach the view, whichever path that is.

/** The owner of each view, by its element. */
const owners = new WeakMap();

/**
 * @typedef {object} Showing
 * @property {AbortSignal} signal aborts once the showing can write no more
 * @property {() => boolean} begin makes the showing the view's current one (emptying the view) if it
 *   may still write; answers whether it may
 * @property {(node: Node) => boolean} put appends a node to the view, if the showing may still write
 * @property {(text: string) => boolean} putText makes the view hold just `text`, if the showing may
 *   still write
 * @property {() => boolean} promote makes the body's text meanwhile the body's own showing, if it
 *   may still write; answers whether it may
 * @property {() => void} end the showing writes no more
 *
 * @typedef {object} ViewOwner
 * @property {AbortSignal} signal aborts once the owner has let go of the view, or lost it
 * @property {(plain: boolean, options?: {meanwhile?: boolean}) => Showing} showing a new showing of
 *   the body: its text (`plain`, shown with its line breaks kept) or its rendering; `meanwhile`
 *   marks the text shown while the rendering is on its way
 * @property {() => void} release lets go of the view: everything of the owner stops writing
 * @property {boolean} settled whether the body's own showing has begun
 */

/**
 * Claims the view of `target` for one body: empties it, and ends what its earlier owner had going.
 * @param {Element} target
 * @param {object} [options]
 * @param {AbortSignal} [options.signal] the owner lets go once it aborts
 * @param {(plain: boolean) => void} [options.onPlain] learns whether what the owner's showings put
 *   in the view is the body's own text, each time that changes
 * @returns {ViewOwner}
 */
export function claimView(target, { signal, onPlain = () => {} } = {}) {
  owners.get(target)?.release();
  const life = new AbortController();
  let shownPlain = null;
  let current = null;
  // The body's own showing has begun: the text meanwhile may not any more.
  let settled = false;

  function release() {
    if (owners.get(target) === owner) owners.delete(target);
    signal?.removeEventListener('abort', release);
    life.abort();
  }

  function showing(plain, { meanwhile = false } = {}) {
    const run = new AbortController();
    let begun = false;
    const end = () => {
      life.signal.removeEventListener('abort', end);
      run.abort();
    };
    life.signal.addEventListener('abort', end, { once: true });
    if (life.signal.aborted) end();

    const writable = () => {
      if (run.signal.aborted) return false;
      if (begun) return current === self;
      return !meanwhile || !settled;
    };
    const self = {
      signal: run.signal,
      begin() {
        if (!writable()) {
          end();
          return false;
        }
        if (begun) return true;
        begun = true;
        if (!meanwhile) settled = true;
        current?.end();
        current = self;
        target.replaceChildren();
        if (plain !== shownPlain) onPlain((shownPlain = plain));
        return true;
      },
      put(node) {
        if (!self.begin()) return false;
        target.append(node);
        return true;
      },
      putText(text) {
        if (!self.begin()) return false;
        target.textContent = text;
        return true;
      },
      promote() {
        if (!writable()) return false;
        meanwhile = false;
        if (begun) settled = true;
        return true;
      },
      end,
    };
    return self;
  }

  const owner = {
    signal: life.signal,
    showing,
    release,
    get settled() {
      return settled;
    },
  };
  owners.set(target, owner);
  if (signal?.aborted) release();
  else signal?.addEventListener('abort', release, { once: true });
  target.replaceChildren();
  return owner;
}

/** Empties the view of `target` and ends whatever was going on in it. */
export function clearView(target) {
  claimView(target).release();
}
