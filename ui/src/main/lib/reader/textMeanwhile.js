// The body's text, shown in its view while its rendering is on its way, until the rendering's first
// node replaces it. It goes on screen as any text of a body does, a block at a time as the parser
// reads it, with a long inline payload in it as a short mark. Should the body end as its text after
// all (marked failed on it, or ran out of time), text already on screen that holds no such mark is
// the body's own showing: it stays where it is, scrolled as the reader left it, rather than going on
// screen a second time.

import { ABORTED } from './slices.js';
import { readablePayloads } from './longPayloads.js';

/** The outcome of a run of the text that threw; a log line has said why. */
export const FAILED = Symbol('failed');

const messageOf = (error) => error?.message ?? String(error);

/**
 * @typedef {object} TextMeanwhile
 * @property {(delayMs: number) => void} after shows the text once `delayMs` has passed
 * @property {() => Promise<void> | undefined} start shows the text now; resolves once its start has
 *   been drawn (or will not be)
 * @property {() => Promise<void> | undefined} beforeWide what comes before a wide node that would be
 *   the first of the body on screen: the text, unless it is drawn already or the body's own showing
 *   has begun
 * @property {(html: string) => Promise<true | ABORTED | FAILED> | null} adopt when the text on screen
 *   is `html`, makes it the body's own showing and answers how its run ends; null otherwise
 * @property {() => void} stop no text goes on screen from now on that has not begun to
 */

/**
 * @param {import('./bodyView.js').ViewOwner} owner
 * @param {string} body
 * @param {object} options the renderer's
 * @returns {TextMeanwhile}
 */
export function createTextMeanwhile(owner, body, { runSteps, mountSteps, plainHtml, timers, nextFrame, now, warn }) {
  let timer = null;
  // {showing, html, outcome, drawn} once the text has been started.
  let started = null;
  let drawn = false;

  // The page's own timer, not the renderer's: the frame is drawn whatever the renderer's clock says.
  const frameDrawn = () => nextFrame().then(() => new Promise((resolve) => setTimeout(resolve, 0)));

  function run() {
    const showing = owner.showing(true, { meanwhile: true });
    const html = plainHtml(readablePayloads(body));
    let onScreen;
    const firstOnScreen = new Promise((resolve) => (onScreen = resolve));
    const outcome = runSteps(
      (weighed) => mountSteps(weighed, html, true),
      (node) => {
        if (showing.put(node)) onScreen();
      },
      { signal: showing.signal, begun: now() },
    )
      .then(
        (value) => (value === ABORTED ? ABORTED : true),
        (error) => {
          warn(`[reader] 正文文本预览出错：${messageOf(error)}`);
          showing.end();
          return FAILED;
        },
      )
      .finally(() => onScreen());
    return {
      showing,
      html,
      outcome,
      drawn: firstOnScreen.then(frameDrawn).then(() => {
        drawn = true;
      }),
    };
  }

  function start() {
    timers.clearTimeout(timer);
    if (started === null && !owner.settled && !owner.signal.aborted) started = run();
    return started?.drawn;
  }

  return {
    after(delayMs) {
      timer = timers.setTimeout(start, delayMs);
    },
    start,
    beforeWide: () => (owner.settled || drawn ? undefined : start()),
    adopt(html) {
      if (started === null || started.html !== html || !started.showing.promote()) return null;
      return started.outcome;
    },
    stop() {
      timers.clearTimeout(timer);
    },
  };
}
