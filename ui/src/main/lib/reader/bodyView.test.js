// @vitest-environment jsdom
// One body per view: whatever an earlier body, or a run that ended, still has going when the view
// moves on, none of it reaches the view. The renderer here is the page's, with its real slices,
// parser steps and sanitiser; the page's tasks and frames come when the test lets them, in the
// orders that used to let a late write through.
import { describe, expect, it } from 'vitest';
import { createMarkdownSanitizer, createPageBodyRenderer } from './markdown.js';
import { PROVISIONAL_DELAY_MS } from './bodyRenderer.js';
import { createMarkdownParser } from './markdownParser.js';
import { sanitizeInSlices } from './slicedHtml.js';
import { recordedObjectUrls, scriptedWorker, wholeParser } from '../../../testing/markdownWorkers.js';
import { testClock } from '../../../testing/testClock.js';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * The page's tasks and frames, each waiting until the test lets it come; the renderer's clock
 * moves past a slice at every reading, so that each step of a run is a task of its own.
 */
function scriptedPage() {
  const tasks = [];
  const frames = [];
  const clock = testClock();
  let elapsed = 0;
  const page = {
    workers: [],
    objectUrls: recordedObjectUrls(),
    nextTask: () => new Promise((resolve) => tasks.push(resolve)),
    nextFrame: () => new Promise((resolve) => frames.push(resolve)),
    now: () => (elapsed += 30),
    timers: clock.timers,
    /** Fires the renderer's timer for showing a body's text meanwhile. */
    async textTimer() {
      clock.reach(PROVISIONAL_DELAY_MS);
      await settle();
    },
    async task() {
      tasks.shift()?.();
      await settle();
    },
    async frame() {
      frames.shift()?.();
      await settle();
    },
    /** Lets every task and frame come, in the order given, until none is asked for any more. */
    async drain(order) {
      while (tasks.length + frames.length > 0) {
        if (order === 'frames first' && frames.length > 0) await page.frame();
        else if (tasks.length > 0) await page.task();
        else await page.frame();
      }
    },
  };
  return page;
}

function renderer(page, options = {}) {
  return createPageBodyRenderer(
    window,
    () => {
      const worker = scriptedWorker();
      page.workers.push(worker);
      return worker;
    },
    {
      openParser: wholeParser(window),
      objectUrls: page.objectUrls,
      nextFrame: page.nextFrame,
      nextTask: page.nextTask,
      now: page.now,
      timers: page.timers,
      warn: () => {},
      ...options,
    },
  );
}

/** What one run of marked and the sanitiser over the whole body, inserted at once, shows. */
function oneRun(body) {
  const holder = document.createElement('article');
  holder.innerHTML = createMarkdownSanitizer(window).sanitize(createMarkdownParser().parse(body));
  return holder.innerHTML;
}

const paragraphs = (count, length, word = '文') =>
  Array.from({ length: count }, (_, k) => `${k} ${word.repeat(length)}`).join('\n\n');
// Its text goes on screen a block at a time, over many tasks and frames.
const LONG_TEXT = paragraphs(12, 6000, '长');
const KEPT = '## 留下的\n\n正文**要点**';

describe('switching bodies in a view', () => {
  it.each([
    ['a kept body', KEPT, 'tasks first'],
    ['a kept body', KEPT, 'frames first'],
    ['an empty body', '', 'tasks first'],
    ['an empty body', '', 'frames first'],
  ])(
    'while the text of a long one goes on screen meanwhile, to %s (%s), ends with exactly that body',
    async (_name, next, order) => {
      const page = scriptedPage();
      const bodies = renderer(page);
      // The next body is kept from an earlier showing elsewhere.
      const earlier = bodies.show(KEPT, document.createElement('article'));
      page.workers[0].answer();
      await settle();
      await page.drain(order);
      expect(await earlier).toBe(true);

      const view = document.createElement('article');
      const long = new AbortController();
      const first = bodies.show(LONG_TEXT, view, { signal: long.signal });
      await page.textTimer();
      await page.task();
      await page.frame();
      expect(view.textContent.length).toBeGreaterThan(0);
      expect(view.textContent.length).toBeLessThan(LONG_TEXT.length);
      // marked answers: the long body's Markdown run is on its way too, beside its text.
      page.workers[0].answer();
      await settle();

      long.abort();
      const second = bodies.show(next, view);
      await page.drain(order);
      expect(await first).toBe(false);
      expect(await second).toBe(true);
      expect(view.innerHTML).toBe(oneRun(next));
    },
  );

  it.each([
    ['another body shown there, with nothing aborted first', (bodies, view) => bodies.show('', view), 'tasks first'],
    ['clearing the view', (bodies, view) => bodies.clear(view), 'frames first'],
  ])('left by %s, ends with nothing of the body before, whose worker stops', async (_name, leave, order) => {
    const page = scriptedPage();
    const bodies = renderer(page);
    const view = document.createElement('article');
    const first = bodies.show(LONG_TEXT, view);
    await page.textTimer();
    await page.task();
    expect(view.textContent.length).toBeGreaterThan(0);
    leave(bodies, view);
    await page.drain(order);
    expect(await first).toBe(false);
    expect(view.innerHTML).toBe('');
    // Nothing waits for marked's answer any more: its work was ended.
    expect(page.workers[0].terminated).toBe(true);
  });
});

describe('a divided run that fails with a frame already asked for', () => {
  const picture = `data:image/png;base64,${'QUJD'.repeat(1100)}`;
  // Paragraphs enough to fill the first frame and have more wait for the next, each with a picture.
  const body = Array.from({ length: 40 }, (_, k) => `${k} ${'段'.repeat(3000)} ![图${k}](${picture})`).join('\n\n');

  it('leaves only the one run that takes over in the view, its pictures all live', async () => {
    const page = scriptedPage();
    const { sanitizeNode } = createMarkdownSanitizer(window);
    const openParser = wholeParser(window);
    let putsBeforeFailing = 0;
    const bodies = renderer(page, {
      worthDividing: () => true,
      // The page's divided run, failing once a frame's worth is on screen and more waits.
      sanitizeSteps: function* (put, html, restore) {
        const counting = (node, weight) => {
          put(node, weight);
          if (++putsBeforeFailing === 24) throw new Error('the tree kept changing');
        };
        return yield* sanitizeInSlices(counting, html, { sanitizeNode, openParser, restore });
      },
    });
    const view = document.createElement('article');
    const shown = bodies.show(body, view);
    page.workers[0].answer();
    await settle();
    // The frame the failed run asked for comes only after the run that takes over has begun.
    await page.drain('tasks first');
    expect(await shown).toBe(true);
    expect(putsBeforeFailing).toBe(24);
    const pictures = [...view.querySelectorAll('img')].map((image) => image.getAttribute('src'));
    expect(pictures).toHaveLength(40);
    for (const address of pictures) expect(page.objectUrls.blobs.has(address)).toBe(true);
    // The same tree as one run, but for the pictures' addresses, which are object URLs here.
    const addressesAsWritten = view.innerHTML.replace(/blob:test\/\d+/g, picture);
    expect(addressesAsWritten).toBe(oneRun(body));
  });
});
