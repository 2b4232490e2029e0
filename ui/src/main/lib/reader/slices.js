// How the steps that put a body on screen share the page with everything else on it:
//   - the steps run in slices, each a task of its own that ends after `sliceMs`, so that the page
//     takes input and draws its frames between them (a slice that puts a wide node on screen runs
//     `sliceMs` on after it: see runInSlices);
//   - what a step puts on screen goes there at once while the coming frame has room for it: about
//     `frameWeight` of what went on screen since the last frame (the first, `firstFrameWeight`: a
//     screenful, drawn as soon as it is there). What has no room waits, in order, for a frame with
//     room, and goes in at its start; the steps go on meanwhile instead of waiting for it;
//   - a frame lays out again all that is on screen beside what is new to it (tens of thousands of
//     paragraphs side by side make the article itself wide): a frame after the first has room for
//     `frameGrowth` times what is on screen, `frameWeight` at least, and gets nothing new until
//     that much waits for it or the steps are done. What the frames lay out then sums to a few
//     times the body, rather than to its square over many frames of a slice's worth each;
//   - a wide node (heavier than `wideWeight` and than a frame's room: a paragraph of a hundred
//     thousand lines, a table of ten thousand rows) is laid out whole however it goes in, so it
//     has a frame of its own, after one that shows what came before it; what follows it has that
//     frame's room, as in any other, rather than a frame more to wait for. Before a wide node that would be the first on screen
//     comes `beforeWide`, which may put something else there to be drawn first: the wide node
//     goes on screen once that is drawn;
//   - the run ends once the steps are done and their last node is on screen: a body whose steps
//     put all of it while there was room waits for no frame at all.

/** Marks a run of slices that stopped because nobody waits for it any more. */
export const ABORTED = Symbol('aborted');

/**
 * @typedef {(node: Node, weight: number) => void} WeighedPut puts a node on screen; `weight` is
 *   what it holds (slicedHtml.js, weightOf)
 * @typedef {object} SliceOptions
 * @property {() => Promise<void>} nextTask resolves in a task of its own
 * @property {() => Promise<void>} nextFrame resolves at the start of the next frame, before that
 *   frame lays out the page
 * @property {() => number} now
 * @property {number} sliceMs
 * @property {number} [frameWeight]
 * @property {number} [firstFrameWeight]
 * @property {number} [wideWeight]
 * @property {number} [frameGrowth] a frame after the first waits for and takes this many times
 *   what is on screen; 0 (the default) holds nothing back
 * @property {() => Promise<void> | void} [beforeWide] puts something on screen before a wide first
 *   node, resolving once that is drawn; or answers nothing, and the wide node goes on at once
 * @property {AbortSignal} [signal]
 * @property {number} [begun] when the task that runs the first slice began its work (`now()`), when
 *   that was before the run: the first slice ends `sliceMs` after it, as any other
 */

/**
 * Puts nodes on screen frame by frame, as the header says. `drained()` resolves true once nothing
 * waits any more, false when `signal` aborted first (what waited is dropped).
 * @param {(node: Node) => void} put
 * @param {SliceOptions} options
 */
function framedScreen(put, { nextFrame, frameWeight, firstFrameWeight, wideWeight, frameGrowth, beforeWide, signal }) {
  // What waits for a frame, [node, weight] in order, from `head` on, and what it weighs.
  let waiting = [];
  let head = 0;
  let waitingWeight = 0;
  // What went on screen since the last frame began, and whether a wide node did: the coming frame
  // lays it out.
  let used = 0;
  let wideUsed = false;
  let room = firstFrameWeight;
  // What is on screen in all, and whether a frame has begun since the first node went there.
  let shown = 0;
  let framed = false;
  // Once the steps are done, nothing waits for more to come.
  let ending = false;
  let frameAsked = false;
  // A wide node that would be the first on screen waits for what comes before it.
  let held = false;
  let anyPut = false;
  // Whether a step put a wide node since the last call of takeWide().
  let widePut = false;
  // Whether the coming frame has no room left, and whether the steps have been told so.
  let full = false;
  let filled = false;
  let failure = null;
  let settle = null;
  // The run is over: a frame asked for before puts nothing more.
  let closed = false;

  const idle = () => head === waiting.length && !held;
  const isWide = (weight) => weight > Math.max(wideWeight, room);
  // Blank text (of weight 0) lays out nothing: it goes with whatever frame comes.
  const fits = (weight) => weight === 0 || (isWide(weight) ? used === 0 && !wideUsed : used < room);
  // A frame after the first that has nothing new to lay out yet gets what waits only once it
  // weighs `frameGrowth` times what is on screen, or once the steps are done.
  const holdsBack = () => framed && !ending && used === 0 && !wideUsed && waitingWeight < frameGrowth * shown;

  function putNow(node, weight) {
    put(node);
    anyPut = true;
    shown += weight;
    if (isWide(weight)) {
      wideUsed = true;
      widePut = true;
    } else used += weight;
    if (used >= room) fill();
    askFrame();
  }

  function fill() {
    if (full) return;
    full = true;
    filled = true;
  }

  function finish() {
    if (settle === null) return;
    if (failure !== null) settle.reject(failure);
    else if (signal?.aborted) settle.resolve(false);
    else if (idle()) settle.resolve(true);
    else return;
    settle = null;
  }

  function fail(error) {
    failure ??= error;
    finish();
  }

  function drop() {
    waiting = [];
    head = 0;
    waitingWeight = 0;
    finish();
  }

  /** Puts what waits while the coming frame has room; false when a put threw (the run failed). */
  function putWaiting() {
    try {
      if (holdsBack()) return true;
      while (!held && head < waiting.length && fits(waiting[head][1])) {
        const [node, weight] = waiting[head];
        waiting[head++] = null;
        waitingWeight -= weight;
        putNow(node, weight);
      }
      return true;
    } catch (error) {
      fail(error);
      return false;
    }
  }

  /** Puts what waits as the coming frame allows; what it has no room for waits for a later one. */
  function release() {
    if (!putWaiting() || head === waiting.length) return;
    if (held || !holdsBack()) {
      fill();
      askFrame();
    }
  }

  function onFrame() {
    frameAsked = false;
    if (closed) return;
    if (signal?.aborted) return drop();
    if (!putWaiting()) return;
    widePut = false;
    // What goes on screen from now on is the next frame's to lay out.
    used = 0;
    wideUsed = false;
    framed = true;
    room = Math.max(frameWeight, frameGrowth * shown);
    full = false;
    if (head === waiting.length) {
      waiting = [];
      head = 0;
      finish();
    } else if (held || !holdsBack()) askFrame();
  }

  function askFrame() {
    if (frameAsked) return;
    frameAsked = true;
    nextFrame().then(onFrame, fail);
  }

  function wait(node, weight) {
    waiting.push([node, weight]);
    waitingWeight += weight;
  }

  signal?.addEventListener('abort', drop, { once: true });

  return {
    /** @type {WeighedPut} */
    put(node, weight) {
      if (idle() && weight > wideWeight && !anyPut) {
        const before = beforeWide();
        if (before) {
          held = true;
          wait(node, weight);
          release();
          Promise.resolve(before)
            .catch(() => {})
            .then(() => {
              held = false;
              if (closed) return;
              // What went on screen meanwhile is drawn: the wide node has the coming frame.
              if (signal?.aborted) return drop();
              release();
              widePut = false;
              if (idle()) finish();
            });
          return;
        }
      }
      if (idle() && fits(weight) && !holdsBack()) return putNow(node, weight);
      wait(node, weight);
      release();
    },
    /** Whether the coming frame's room ran out since the last call: the page should draw it now. */
    takeFilled() {
      const was = filled;
      filled = false;
      return was;
    },
    /** Whether a step put a wide node since the last call. */
    takeWide() {
      const was = widePut;
      widePut = false;
      return was;
    },
    /** Throws what a put in a frame threw. */
    check() {
      if (failure !== null) throw failure;
    },
    /** Resolves once all that the steps put is on screen; called once the steps are done. */
    drained() {
      ending = true;
      release();
      return new Promise((resolve, reject) => {
        settle = { resolve, reject };
        finish();
      });
    },
    /** The run is over, however it ended: what still waits never goes on screen. */
    done() {
      closed = true;
      waiting = [];
      head = 0;
      signal?.removeEventListener('abort', drop);
    },
  };
}

/**
 * Runs the steps that `makeSteps` gives, handing them a put that goes through the frames as the
 * header says, in slices. Answers the steps' value once all they put is on screen, or ABORTED once
 * `signal` has aborted. What a step or a put throws rejects the run.
 * @param {(put: WeighedPut) => Generator<number, any>} makeSteps steps that yield after each unit
 *   of work
 * @param {(node: Node) => void} put appends a node to what is on screen
 * @param {SliceOptions} options
 */
export async function runInSlices(
  makeSteps,
  put,
  {
    nextTask,
    nextFrame,
    now,
    sliceMs,
    frameWeight = Infinity,
    firstFrameWeight = frameWeight,
    wideWeight = Infinity,
    frameGrowth = 0,
    beforeWide = () => {},
    signal,
    begun = now(),
  },
) {
  const screen = framedScreen(put, {
    nextFrame,
    frameWeight,
    firstFrameWeight,
    wideWeight,
    frameGrowth,
    beforeWide,
    signal,
  });
  const steps = makeSteps(screen.put);
  try {
    let started = begun;
    for (;;) {
      if (signal?.aborted) {
        steps.return();
        return ABORTED;
      }
      screen.check();
      const { value, done } = steps.next();
      if (done) return (await screen.drained()) ? value : ABORTED;
      // Inserting a wide node holds the page for as long as that takes, whatever is left of the
      // slice: the slice runs on after it, so that what little may follow it (the blank text that
      // ends a body) goes on screen with it, and the run ends, before the frame that lays it out
      // rather than in a slice after that frame and whatever the page does next.
      if (screen.takeWide()) started = now();
      // A frame that is full is drawn before the steps go on.
      if (screen.takeFilled() || now() - started >= sliceMs) {
        await nextTask();
        started = now();
      }
    }
  } finally {
    screen.done();
  }
}
