import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CACHED_HTML_LENGTH,
  CACHED_RENDERINGS,
  LONG_FIRST_BLOCK,
  PROVISIONAL_DELAY_MS,
  createBodyRenderer,
  startsWithLongBlock,
} from './bodyRenderer.js';
import { ABORTED } from './slices.js';
import { TIME_LIMIT_MS } from './markdownQueue.js';
import { recordedObjectUrls, scriptedWorker } from '../../../testing/markdownWorkers.js';
import { deferred } from '../../../testing/deferred.js';

// The sanitiser, the screen and the text path are the page's; here they only have to be
// recognisable. A target records what went on screen.
function* sanitizeSteps(put, html, restore) {
  yield 0;
  const sanitized = `sanitised:${restore(html)}`;
  put(sanitized);
  return sanitized;
}
function* mountSteps(put, html) {
  yield 0;
  put(html);
}
const plainHtml = (body) => `plain:${body}`;
const markdown = (body) => `sanitised:<p>${body}</p>\n`;
const plain = (body) => plainHtml(body);
const newTarget = () => ({
  shown: '',
  replaceChildren() {
    this.shown = '';
  },
  append(text) {
    this.shown += text;
  },
  set textContent(text) {
    this.shown = `one text:${text}`;
  },
});

let workers;
let warn;
let frames;

// What fake steps yield before they put a node the runner takes for wide.
const WIDE = Symbol('wide');

/** Runs the steps, a frame between two of them; the test resolves the frames it holds. */
async function runSteps(makeSteps, put, { signal, beforeWide = () => {} }) {
  const steps = makeSteps(put);
  for (;;) {
    if (signal?.aborted) return ABORTED;
    const { value, done } = steps.next();
    if (done) return value;
    if (value === WIDE) await beforeWide();
    const frame = deferred();
    frames.push(frame);
    await frame.promise;
  }
}

/** Resolves every frame asked for until nothing asks for one any more. */
async function allFrames() {
  for (let round = 0; round < 20; round++) {
    while (frames.length) frames.shift().resolve();
    await vi.advanceTimersByTimeAsync(0);
  }
}

function renderBodies(options = {}) {
  return createBodyRenderer({
    startWorker: () => {
      const worker = scriptedWorker();
      workers.push(worker);
      return worker;
    },
    sanitizeSteps,
    sanitizeWhole: (html) => `whole:${html}`,
    mountSteps,
    runSteps,
    plainHtml,
    warn,
    nextFrame: () => {
      const frame = deferred();
      frames.push(frame);
      return frame.promise;
    },
    ...options,
  });
}

/** Answers the last request of a worker with marked's HTML `html`. */
const reply = (html, worker = workers[0], lifted = null) =>
  worker.reply({ id: worker.requests.at(-1).id, html, lifted });

/** Waits for a render, letting its slices run. */
async function settled(pending) {
  await allFrames();
  return pending;
}

/**
 * Shows a body in a new target; `shown()` waits for the render and answers what it put on screen,
 * or null when it was dropped first.
 */
function showIn(renderer, body, options = {}) {
  const target = newTarget();
  const plainFlags = [];
  const pending = renderer.show(body, target, { onPlain: (flag) => plainFlags.push(flag), ...options });
  return {
    target,
    plainFlags,
    shown: async () => ((await settled(pending)) ? target.shown : null),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  workers = [];
  frames = [];
  warn = vi.fn();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a body the worker renders', () => {
  it('goes on screen sanitised, and a second time needs neither worker nor sanitiser', async () => {
    const steps = vi.fn(sanitizeSteps);
    const renderer = renderBodies({ sanitizeSteps: steps });
    const first = showIn(renderer, '正文');
    workers[0].answer();
    expect(await first.shown()).toBe(markdown('正文'));
    expect(first.plainFlags).toEqual([false]);
    expect(await showIn(renderer, '正文').shown()).toBe(markdown('正文'));
    expect(workers[0].requests).toHaveLength(1);
    expect(steps).toHaveBeenCalledTimes(1);
  });

  it('whose HTML is not worth dividing is sanitised in one run, and kept', async () => {
    const steps = vi.fn(sanitizeSteps);
    const worthDividing = vi.fn(() => false);
    const renderer = renderBodies({ sanitizeSteps: steps, worthDividing });
    const first = showIn(renderer, '短');
    workers[0].answer();
    expect(await first.shown()).toBe('whole:<p>短</p>\n');
    expect(worthDividing).toHaveBeenCalledWith('<p>短</p>\n');
    expect(steps).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    expect(await showIn(renderer, '短').shown()).toBe('whole:<p>短</p>\n');
    expect(workers[0].requests).toHaveLength(1);
  });

  it.each([
    ['longer than short HTML, counts its one run of the sanitiser and taking in the answer', 0, 5],
    ['as short as short HTML, has its steps go on in the same task', 64, 85],
  ])('%s towards the first slice of its steps', async (_, shortHtmlLength, firstSliceBegun) => {
    let clock = 0;
    const begun = [];
    const renderer = renderBodies({
      now: () => clock,
      shortHtmlLength,
      worthDividing: () => false,
      sanitizeWhole: (html) => {
        clock += 80;
        return `whole:${html}`;
      },
      runSteps: (makeSteps, put, options) => {
        begun.push(options.begun);
        return runSteps(makeSteps, put, options);
      },
    });
    const body = showIn(renderer, '短');
    clock = 5;
    workers[0].answer();
    expect(await body.shown()).toBe('whole:<p>短</p>\n');
    expect(begun).toEqual([firstSliceBegun]);
  });

  it('an empty body needs no worker at all', async () => {
    expect(await showIn(renderBodies(), '').shown()).toBe('');
    expect(workers).toHaveLength(0);
  });

  it('goes to the worker one at a time, in order, on the same worker', async () => {
    const renderer = renderBodies();
    const first = showIn(renderer, '一');
    const second = showIn(renderer, '二');
    expect(workers[0].requests.map((request) => request.body)).toEqual(['一']);
    workers[0].answer();
    expect(workers[0].requests.map((request) => request.body)).toEqual(['一', '二']);
    workers[0].answer();
    expect(await first.shown()).toBe(markdown('一'));
    expect(await second.shown()).toBe(markdown('二'));
    expect(workers).toHaveLength(1);
  });

  it('finds its worker started ahead of it, and can be prepared for once', async () => {
    const renderer = renderBodies();
    renderer.start();
    expect(workers).toHaveLength(1);
    expect(workers[0].requests).toHaveLength(0);
    renderer.prepare(newTarget());
    renderer.prepare(newTarget());
    expect(workers[0].requests).toHaveLength(1);
    workers[0].answer();
    const body = showIn(renderer, '正文');
    expect(workers[0].requests.at(-1).body).toBe('正文');
    workers[0].answer();
    expect(await body.shown()).toBe(markdown('正文'));
    expect(workers).toHaveLength(1);
  });
});

describe('a body marked is slow on', () => {
  it('is shown as its text meanwhile, then as its Markdown when marked answers within its time limit', async () => {
    const body = showIn(renderBodies(), '慢');
    await vi.advanceTimersByTimeAsync(PROVISIONAL_DELAY_MS - 1);
    expect(body.target.shown).toBe('');
    await vi.advanceTimersByTimeAsync(1);
    await allFrames();
    expect(body.target.shown).toBe(plain('慢'));
    await vi.advanceTimersByTimeAsync(TIME_LIMIT_MS - PROVISIONAL_DELAY_MS - 1);
    expect(workers[0].terminated).toBe(false);
    workers[0].answer();
    expect(await body.shown()).toBe(markdown('慢'));
    expect(body.plainFlags).toEqual([true, false]);
  });

  const PAYLOAD = 'QUJD'.repeat(2048);
  it.each([
    ['stays as the text on screen', '慢', [plain('慢')]],
    [
      'shows a long inline payload whole in place of its short mark',
      `现场：![图](data:image/png;base64,${PAYLOAD})`,
      [plain('现场：![图](［内嵌图片 image/png，约 6 KB］)'), plain(`现场：![图](data:image/png;base64,${PAYLOAD})`)],
    ],
  ])('that marked has not finished within its time limit %s; marked stops there', async (_name, text, mounted) => {
    const mounts = vi.fn(mountSteps);
    const renderer = renderBodies({ mountSteps: mounts });
    const body = showIn(renderer, text);
    await vi.advanceTimersByTimeAsync(PROVISIONAL_DELAY_MS);
    await allFrames();
    await vi.advanceTimersByTimeAsync(TIME_LIMIT_MS - PROVISIONAL_DELAY_MS);
    expect(await body.shown()).toBe(mounted.at(-1));
    expect(mounts.mock.calls.map(([, html]) => html)).toEqual(mounted);
    expect(body.plainFlags).toEqual([true]);
    expect(workers[0].terminated).toBe(true);
    expect(warn).toHaveBeenCalledWith(
      `[reader] 正文的 Markdown 渲染超过 ${TIME_LIMIT_MS / 1000} 秒仍未完成，已停止，正文按文本显示`,
    );
    // A new worker is ready for the next body; this one is kept as its text.
    expect(workers[1].terminated).toBe(false);
    expect(await showIn(renderer, text).shown()).toBe(mounted.at(-1));
    expect(workers[1].requests).toHaveLength(0);
  });

  it('has its text mounted as text, a block as soon as it is read, and its Markdown as any HTML', async () => {
    const mounts = vi.fn(mountSteps);
    const body = showIn(renderBodies({ mountSteps: mounts, worthDividing: () => false }), '慢');
    await vi.advanceTimersByTimeAsync(PROVISIONAL_DELAY_MS);
    await allFrames();
    workers[0].answer();
    expect(await body.shown()).toBe('whole:<p>慢</p>\n');
    expect(mounts.mock.calls.map(([, html, asText]) => [html, asText])).toEqual([
      [plain('慢'), true],
      ['whole:<p>慢</p>\n', false],
    ]);
  });

  it('shows a long inline payload in its text meanwhile as a short mark', async () => {
    const payload = 'QUJD'.repeat(2048);
    const body = showIn(renderBodies(), `现场：![图](data:image/png;base64,${payload}) 以上。`);
    await vi.advanceTimersByTimeAsync(PROVISIONAL_DELAY_MS);
    await allFrames();
    expect(body.target.shown).toBe(plain('现场：![图](［内嵌图片 image/png，约 6 KB］) 以上。'));
    workers[0].answer();
    expect(await body.shown()).toMatch(/^sanitised:<p>现场：<img src="blob:[^"]+" alt="图"> 以上。<\/p>/);
    expect(body.plainFlags).toEqual([true, false]);
  });

  it.each([
    [
      'while the sanitiser has put nothing on screen',
      function* (put, html) {
        for (let step = 0; step < 3; step++) yield 0;
        put(html);
        return html;
      },
      PROVISIONAL_DELAY_MS,
    ],
    [
      'before a wide element that would be the first on screen',
      function* (put, html) {
        yield WIDE;
        put(html);
        return html;
      },
      0,
    ],
  ])('is shown as its text %s, until its Markdown replaces it', async (_case, sanitizeSteps, wait) => {
    const body = showIn(renderBodies({ sanitizeSteps }), '宽');
    workers[0].answer();
    await vi.advanceTimersByTimeAsync(wait);
    // The text's own step; the sanitiser's are still waiting for theirs.
    frames.pop().resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(body.target.shown).toBe(plain('宽'));
    expect(await body.shown()).toBe('<p>宽</p>\n');
    expect(body.plainFlags).toEqual([true, false]);
  });

  it('whose first block is long is shown as its text at once; its wide first element then needs no wait', async () => {
    const text = '长'.repeat(LONG_FIRST_BLOCK);
    // What the renderer answers the runner before the wide element: something to wait for, or nothing.
    const waits = [];
    const renderer = renderBodies({
      *sanitizeSteps(put, html) {
        yield WIDE;
        put(html);
        return html;
      },
      runSteps: (makeSteps, put, options) =>
        runSteps(makeSteps, put, {
          ...options,
          beforeWide: () => {
            const wait = options.beforeWide();
            waits.push(wait);
            return wait;
          },
        }),
    });
    const body = showIn(renderer, text);
    await allFrames();
    // On screen and drawn before marked has answered: the wide element has nothing to wait for.
    expect(body.target.shown).toBe(plain(text));
    workers[0].answer();
    expect(await body.shown()).toBe(`<p>${text}</p>\n`);
    expect(waits).toEqual([undefined]);
    expect(body.plainFlags).toEqual([true, false]);
  });

  it('whose first block is long is with marked before its text goes on screen', async () => {
    const renderer = renderBodies({
      *mountSteps(put, html) {
        put(html);
      },
    });
    const target = newTarget();
    const append = target.append;
    let askedBeforeText = null;
    target.append = function (text) {
      askedBeforeText ??= (workers[0]?.requests.length ?? 0) > 0;
      append.call(this, text);
    };
    const pending = renderer.show('长'.repeat(LONG_FIRST_BLOCK), target);
    expect(askedBeforeText).toBe(true);
    workers[0].answer();
    expect(await settled(pending)).toBe(true);
  });

  it.each([
    ['a short body', '短文', false],
    ['one long block', '长'.repeat(LONG_FIRST_BLOCK), true],
    ['a short first block', `开头\n\n${'长'.repeat(LONG_FIRST_BLOCK)}`, false],
    ['a short first block, its lines ended by CR LF', `开头\r\n\r\n${'长'.repeat(LONG_FIRST_BLOCK)}`, false],
    ['a first block ended by a line of spaces', `开头\n  \n${'长'.repeat(LONG_FIRST_BLOCK)}`, false],
    ['a blank line only after a long first block', `${'长'.repeat(LONG_FIRST_BLOCK)}\n\n结尾`, true],
    // A news digest of 120 lines without blank lines is one paragraph, but no wide one.
    [
      'a digest',
      Array.from(
        { length: 120 },
        (_, k) => `**${k}. 标题** 摘要${'文字'.repeat(50)}[原文](https://news.test/${k})`,
      ).join('\n'),
      false,
    ],
    ['32 KB of short lines', '> 行\n'.repeat(8 * 1024), true],
    ['32 KB of emphasis', '**词** '.repeat(4681), true],
  ])('starts with a long block or not: %s', (_name, text, long) => {
    expect(startsWithLongBlock(text)).toBe(long);
  });

  it('that answers in time is never shown as text', async () => {
    const body = showIn(renderBodies(), '快');
    workers[0].answer();
    await body.shown();
    await vi.advanceTimersByTimeAsync(PROVISIONAL_DELAY_MS);
    expect(body.target.shown).toBe(markdown('快'));
    expect(body.plainFlags).toEqual([false]);
  });
});

/** Sanitising steps that put part of a body on screen and throw when its HTML holds `word`. */
const throwingOn = (word) =>
  function* (put, html, restore) {
    put('part of it');
    restore(html);
    yield 0;
    if (html.includes(word)) throw new Error('the tree kept changing');
    put(html);
    return html;
  };

describe('a body the divided sanitiser throws on', () => {
  it('is sanitised in one run over its whole HTML, put on screen in slices and kept', async () => {
    const mount = vi.fn(mountSteps);
    const renderer = renderBodies({ sanitizeSteps: throwingOn('失败'), mountSteps: mount });
    const failed = showIn(renderer, '**失败**');
    workers[0].answer();
    const whole = 'whole:<p><strong>失败</strong></p>\n';
    expect(await failed.shown()).toBe(whole);
    expect(failed.plainFlags).toEqual([false]);
    expect(mount).toHaveBeenCalledWith(expect.any(Function), whole, false);
    expect(warn).toHaveBeenCalledWith('[reader] 正文分段净化出错，改为整体净化：the tree kept changing');
    expect(await showIn(renderer, '**失败**').shown()).toBe(whole);
    expect(workers[0].requests).toHaveLength(1);
  });

  it('gets its pictures back in that run, and none of the divided run stays', async () => {
    const objectUrls = recordedObjectUrls();
    const created = vi.fn(objectUrls.create);
    const renderer = renderBodies({ objectUrls: { ...objectUrls, create: created }, sanitizeSteps: throwingOn('img') });
    const body = showIn(renderer, '图');
    const lifted = {
      marker: 'LiftedN',
      payloads: ['QUJD'],
      pictures: [new Blob(['ABC'], { type: 'image/png' })],
    };
    reply('<p><img src="data:image/png;base64,LiftedN0E"></p>', workers[0], lifted);
    expect(await body.shown()).toBe('whole:<p><img src="blob:test/1"></p>');
    expect(created).toHaveBeenCalledTimes(2);
    expect([...objectUrls.blobs.keys()]).toEqual(['blob:test/1']);
  });
});

describe('a body the renderer fails on is shown as its own text', () => {
  it.each([
    [
      'marked throws',
      (worker) => worker.reply({ id: worker.requests[0].id, error: 'Maximum call stack size exceeded' }),
      {},
    ],
    ['the worker script fails', (worker) => worker.fail('Uncaught SyntaxError'), {}],
    ['the worker sends something else', (worker) => worker.reply({ id: worker.requests[0].id, chunks: [] }), {}],
    [
      'the sanitiser throws part way, and again in one run',
      (worker) => worker.answer(worker.requests[0]),
      {
        sanitizeSteps: throwingOn('失败'),
        sanitizeWhole: (html) => {
          if (html.includes('失败')) throw new Error('no document');
          return html;
        },
      },
    ],
  ])('when %s, and the next body renders as Markdown', async (_case, failure, options) => {
    const renderer = renderBodies(options);
    const failed = showIn(renderer, '**失败**');
    const next = showIn(renderer, '下一条');
    failure(workers[0]);
    expect(await failed.shown()).toBe(plain('**失败**'));
    expect(failed.plainFlags.at(-1)).toBe(true);
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[reader\] /));
    const current = workers.at(-1);
    expect(current.requests.at(-1).body).toBe('下一条');
    current.answer();
    expect(await next.shown()).toContain('下一条');
    // Shown again, it is text at once: the failure is not tried a second time.
    expect(await showIn(renderer, '**失败**').shown()).toBe(plain('**失败**'));
    expect(workers.flatMap((worker) => worker.requests)).toHaveLength(2);
  });

  const failingMount = (failsOn) =>
    function* (put, html) {
      yield 0;
      if (failsOn.test(html)) throw new Error('HierarchyRequestError');
      put(html);
    };

  it.each([
    [
      'the divided run fails, and the mount of the whole run',
      { sanitizeSteps: throwingOn('失败'), mountSteps: failingMount(/^whole:/) },
      plain('**失败**'),
    ],
    ['the mount of its text fails', { mountSteps: failingMount(/^plain:/) }, 'one text:**失败**', 'fail'],
    [
      'every step fails',
      {
        sanitizeSteps: throwingOn('失败'),
        sanitizeWhole: () => {
          throw new Error('no document');
        },
        mountSteps: failingMount(/./),
      },
      'one text:**失败**',
    ],
  ])('when %s', async (_case, options, expected, failure = 'answer') => {
    const renderer = renderBodies(options);
    const failed = showIn(renderer, '**失败**');
    if (failure === 'answer') workers[0].answer();
    else workers[0].fail('Uncaught SyntaxError');
    expect(await failed.shown()).toBe(expected);
    expect(failed.plainFlags.at(-1)).toBe(true);
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[reader\] /));
  });

  it('when a kept rendering cannot be put on screen again', async () => {
    let failing = false;
    const renderer = renderBodies({
      mountSteps: function* (put, html) {
        yield 0;
        if (failing && html.startsWith('sanitised:')) throw new Error('HierarchyRequestError');
        put(html);
      },
    });
    const first = showIn(renderer, '正文');
    workers[0].answer();
    await first.shown();
    failing = true;
    expect(await showIn(renderer, '正文').shown()).toBe(plain('正文'));
    expect(warn).toHaveBeenCalledWith('[reader] 正文显示出错，改为按文本显示：HierarchyRequestError');
  });

  it('when no worker can be started', async () => {
    const renderer = renderBodies({
      startWorker: () => {
        throw new Error('Worker is not defined');
      },
    });
    expect(await showIn(renderer, '正文').shown()).toBe(plain('正文'));
    expect(warn).toHaveBeenCalledWith('[reader] 无法启动正文渲染：Worker is not defined');
  });
});

describe('a render nobody waits for any more', () => {
  it('is dropped before it starts', async () => {
    const renderer = renderBodies();
    const first = showIn(renderer, '一');
    const dropped = new AbortController();
    const second = showIn(renderer, '二', { signal: dropped.signal });
    dropped.abort();
    expect(await second.shown()).toBeNull();
    workers[0].answer();
    await first.shown();
    expect(workers[0].requests.map((request) => request.body)).toEqual(['一']);
  });

  it('ends its worker at once, a new one taking the next body; a late answer counts for nothing', async () => {
    const renderer = renderBodies();
    const closed = new AbortController();
    const first = showIn(renderer, '旧的消息', { signal: closed.signal });
    closed.abort();
    expect(workers[0].terminated).toBe(true);
    expect(workers[1].terminated).toBe(false);
    expect(await first.shown()).toBeNull();
    const next = showIn(renderer, '新的消息');
    expect(workers[1].requests.map((request) => request.body)).toEqual(['新的消息']);
    workers[0].answer(workers[0].requests[0]);
    workers[1].reply({ id: workers[0].requests[0].id, html: '<p>旧</p>' });
    workers[1].answer();
    expect(await next.shown()).toBe(markdown('新的消息'));
    await vi.advanceTimersByTimeAsync(PROVISIONAL_DELAY_MS);
    expect(first.target.shown).toBe('');
  });

  it('that finishes alone is neither sanitised nor kept', async () => {
    const steps = vi.fn(sanitizeSteps);
    const renderer = renderBodies({ sanitizeSteps: steps });
    const closed = new AbortController();
    const body = showIn(renderer, '正文', { signal: closed.signal });
    closed.abort();
    workers[0].answer(workers[0].requests[0]);
    expect(await body.shown()).toBeNull();
    expect(steps).not.toHaveBeenCalled();
    showIn(renderer, '正文');
    expect(workers[1].requests).toHaveLength(1);
  });

  it('stops going on screen at its next slice, and is not kept', async () => {
    const renderer = renderBodies();
    const closed = new AbortController();
    const body = showIn(renderer, '正文', { signal: closed.signal });
    workers[0].answer();
    closed.abort();
    expect(await body.shown()).toBeNull();
    expect(body.target.shown).toBe('');
    showIn(renderer, '正文');
    expect(workers[0].requests).toHaveLength(2);
  });
});

describe('remembered renderings', () => {
  async function showAll(renderer, bodies) {
    for (const body of bodies) {
      const shown = showIn(renderer, body);
      reply(body);
      await shown.shown();
    }
  }

  const asked = () => workers[0].requests.map((request) => request.body);

  it(`keeps the ${CACHED_RENDERINGS} last read, the least recently read going first`, async () => {
    const renderer = renderBodies();
    const bodies = Array.from({ length: CACHED_RENDERINGS }, (_, k) => `正文 ${k}`);
    await showAll(renderer, bodies);
    await showIn(renderer, bodies[0]).shown();
    await showAll(renderer, ['再一条']);
    showIn(renderer, bodies[0]);
    showIn(renderer, bodies[1]);
    expect(asked()).toEqual([...bodies, '再一条', bodies[1]]);
  });

  it('are kept while a view holds the renderer, and all forgotten when the last one lets go', async () => {
    const objectUrls = recordedObjectUrls();
    const renderer = renderBodies({ objectUrls });
    const reader = renderer.hold();
    const closing = renderer.hold();
    const picture = showIn(renderer, '图');
    reply('<p><img src="data:image/png;base64,LiftedN0E"></p>', workers[0], {
      marker: 'LiftedN',
      payloads: ['QUJD'],
      pictures: [new Blob(['ABC'], { type: 'image/png' })],
    });
    await picture.shown();
    await showAll(renderer, ['正文']);
    closing();
    closing();
    await showIn(renderer, '正文').shown();
    expect(asked()).toEqual(['图', '正文']);
    reader();
    expect(objectUrls.blobs.size).toBe(0);
    showIn(renderer, '正文');
    showIn(renderer, '图');
    expect(asked()).toEqual(['图', '正文', '正文']);
  });

  it('keeps no more HTML than its bound, however few the bodies', async () => {
    const renderer = renderBodies();
    const large = (mark) => mark.repeat(CACHED_HTML_LENGTH / 2);
    await showAll(renderer, [large('甲'), large('乙')]);
    await showIn(renderer, large('乙')).shown();
    showIn(renderer, large('甲'));
    expect(asked()).toEqual([large('甲'), large('乙'), large('甲')]);
  });
});

describe('a picture lifted out of a body', () => {
  const lifted = (count) => ({
    marker: 'LiftedN',
    payloads: Array.from({ length: count }, () => 'QUJD'),
    pictures: Array.from({ length: count }, () => new Blob(['ABC'], { type: 'image/png' })),
  });
  const pictures = (count) =>
    Array.from({ length: count }, (_, number) => `<p><img src="data:image/png;base64,LiftedN${number}E"></p>`).join('');

  it('is shown from an object URL that lives as long as its rendering is kept', async () => {
    const objectUrls = recordedObjectUrls();
    const renderer = renderBodies({ objectUrls });
    const body = showIn(renderer, '图');
    const one = lifted(1);
    reply(pictures(1), workers[0], one);
    expect(await body.shown()).toContain('<img src="blob:test/1">');
    expect(objectUrls.blobs.get('blob:test/1')).toBe(one.pictures[0]);
    for (let k = 0; k < CACHED_RENDERINGS - 1; k++) {
      const other = showIn(renderer, `正文 ${k}`);
      reply(`${k}`);
      await other.shown();
    }
    expect(objectUrls.blobs.has('blob:test/1')).toBe(true);
    const last = showIn(renderer, '最后');
    reply('最后');
    await last.shown();
    expect(objectUrls.blobs.size).toBe(0);
  });

  it('of a render dropped on its way to the screen leaves no object URL behind', async () => {
    const objectUrls = recordedObjectUrls();
    const renderer = renderBodies({
      objectUrls,
      sanitizeSteps: function* (_put, html, restore) {
        const first = restore(html.slice(0, html.indexOf('</p>') + 4));
        yield 0;
        return first + restore(html.slice(first.length));
      },
    });
    const closed = new AbortController();
    const body = showIn(renderer, '两张图', { signal: closed.signal });
    reply(pictures(2), workers[0], lifted(2));
    await vi.advanceTimersByTimeAsync(0);
    expect(objectUrls.blobs.size).toBe(1);
    closed.abort();
    expect(await body.shown()).toBeNull();
    expect(objectUrls.blobs.size).toBe(0);
  });
});
