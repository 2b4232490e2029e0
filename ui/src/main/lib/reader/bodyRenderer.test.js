import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CACHED_HTML_LENGTH, CACHED_RENDERINGS, PROVISIONAL_DELAY_MS, createBodyRenderer } from './bodyRenderer.js';
import { ABORTED } from './slicedHtml.js';
import { recordedObjectUrls, scriptedWorker } from '../../../testing/markdownWorkers.js';
import { deferred } from '../../../testing/deferred.js';

// The sanitiser and the text path are the page's; here they only have to be recognisable.
function* sanitizeSteps(html) {
  yield 0;
  return `sanitised:${html}`;
}
const plainHtml = (body) => `plain:${body}`;
const markdown = (body) => ({ html: `sanitised:<p>${body}</p>\n`, plain: false });
const plain = (body) => ({ html: plainHtml(body), plain: true });

let workers;
let warn;
let frames;

/** Runs the steps, a frame between two of them; the test resolves the frames it holds. */
async function runSteps(steps, signal) {
  for (;;) {
    if (signal?.aborted) return ABORTED;
    const { value, done } = steps.next();
    if (done) return value;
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

function renderer(options = {}) {
  return createBodyRenderer({
    startWorker: () => {
      const worker = scriptedWorker();
      workers.push(worker);
      return worker;
    },
    sanitizeSteps,
    runSteps,
    plainHtml,
    warn,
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
  it('comes back sanitised, and a second render of it needs neither worker nor sanitiser', async () => {
    const steps = vi.fn(sanitizeSteps);
    const { render } = renderer({ sanitizeSteps: steps });
    const pending = render('正文');
    workers[0].answer();
    expect(await settled(pending)).toEqual(markdown('正文'));
    expect(await render('正文')).toEqual(markdown('正文'));
    expect(workers[0].requests).toHaveLength(1);
    expect(steps).toHaveBeenCalledTimes(1);
  });

  it('an empty body needs no worker at all', async () => {
    const { render } = renderer();
    expect(await render('')).toEqual({ html: '', plain: false });
    expect(workers).toHaveLength(0);
  });

  it('goes to the worker one at a time, in order, on the same worker', async () => {
    const { render } = renderer();
    const first = render('一');
    const second = render('二');
    expect(workers[0].requests.map((request) => request.body)).toEqual(['一']);
    workers[0].answer();
    expect(workers[0].requests.map((request) => request.body)).toEqual(['一', '二']);
    workers[0].answer();
    expect(await settled(first)).toEqual(markdown('一'));
    expect(await settled(second)).toEqual(markdown('二'));
    expect(workers).toHaveLength(1);
  });

  it('finds its worker started ahead of it, and can be prepared for once', async () => {
    const { render, start, prepare } = renderer();
    start();
    expect(workers).toHaveLength(1);
    expect(workers[0].requests).toHaveLength(0);
    prepare();
    prepare();
    expect(workers[0].requests).toHaveLength(1);
    workers[0].answer();
    const pending = render('正文');
    expect(workers[0].requests.at(-1).body).toBe('正文');
    workers[0].answer();
    expect(await settled(pending)).toEqual(markdown('正文'));
    expect(workers).toHaveLength(1);
  });
});

describe('a body marked is slow on', () => {
  it('is shown as its text meanwhile, then as its Markdown however long marked takes', async () => {
    const { render } = renderer();
    const waiting = vi.fn();
    const pending = render('慢', { onWaiting: waiting });
    vi.advanceTimersByTime(PROVISIONAL_DELAY_MS - 1);
    expect(waiting).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(waiting).toHaveBeenCalledWith(plain('慢'));
    vi.advanceTimersByTime(10 * 60_000);
    expect(workers[0].terminated).toBe(false);
    workers[0].answer();
    expect(await settled(pending)).toEqual(markdown('慢'));
    expect(waiting).toHaveBeenCalledTimes(1);
  });

  it('that answers in time is never shown as text', async () => {
    const { render } = renderer();
    const waiting = vi.fn();
    const pending = render('快', { onWaiting: waiting });
    workers[0].answer();
    await settled(pending);
    vi.advanceTimersByTime(PROVISIONAL_DELAY_MS);
    expect(waiting).not.toHaveBeenCalled();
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
      'the sanitiser throws',
      (worker) => worker.answer(worker.requests[0]),
      {
        // eslint-disable-next-line require-yield
        sanitizeSteps: function* (html) {
          if (html.includes('失败')) throw new Error('the tree kept changing');
          return `sanitised:${html}`;
        },
      },
    ],
  ])('when %s, and the next body renders as Markdown', async (_case, failure, options) => {
    const { render } = renderer(options);
    const failed = render('**失败**');
    const next = render('下一条');
    failure(workers[0]);
    expect(await settled(failed)).toEqual(plain('**失败**'));
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[reader\] /));
    const current = workers.at(-1);
    expect(current.requests.at(-1).body).toBe('下一条');
    current.answer();
    expect(await settled(next)).toEqual(markdown('下一条'));
    // Shown again, it is text at once: the failure is not tried a second time.
    expect(await render('**失败**')).toEqual(plain('**失败**'));
    expect(workers.flatMap((worker) => worker.requests)).toHaveLength(2);
  });

  it('when no worker can be started', async () => {
    const { render } = renderer({
      startWorker: () => {
        throw new Error('Worker is not defined');
      },
    });
    expect(await render('正文')).toEqual(plain('正文'));
    expect(warn).toHaveBeenCalledWith('[reader] 无法启动正文渲染：Worker is not defined');
  });
});

describe('a render nobody waits for any more', () => {
  it('is dropped before it starts', async () => {
    const { render } = renderer();
    const first = render('一');
    const dropped = new AbortController();
    const second = render('二', { signal: dropped.signal });
    dropped.abort();
    expect(await second).toBeNull();
    workers[0].answer();
    await settled(first);
    expect(workers[0].requests.map((request) => request.body)).toEqual(['一']);
  });

  it('holds up the next one only until its worker is replaced; the late answer counts for nothing', async () => {
    const { render } = renderer();
    const closed = new AbortController();
    const first = render('旧的消息', { signal: closed.signal, onWaiting: () => expect.unreachable() });
    closed.abort();
    expect(workers[0].terminated).toBe(false);
    const next = render('新的消息');
    expect(await first).toBeNull();
    expect(workers[0].terminated).toBe(true);
    expect(workers[1].requests.map((request) => request.body)).toEqual(['新的消息']);
    workers[0].answer(workers[0].requests[0]);
    workers[1].reply({ id: workers[0].requests[0].id, html: '<p>旧</p>' });
    vi.advanceTimersByTime(PROVISIONAL_DELAY_MS);
    workers[1].answer();
    expect(await settled(next)).toEqual(markdown('新的消息'));
  });

  it('that finishes alone is neither sanitised nor kept', async () => {
    const steps = vi.fn(sanitizeSteps);
    const { render } = renderer({ sanitizeSteps: steps });
    const closed = new AbortController();
    const pending = render('正文', { signal: closed.signal });
    closed.abort();
    workers[0].answer();
    expect(await pending).toBeNull();
    expect(steps).not.toHaveBeenCalled();
    render('正文');
    expect(workers[0].requests).toHaveLength(2);
  });

  it('stops being sanitised at its next slice, and is not kept', async () => {
    const { render } = renderer();
    const closed = new AbortController();
    const pending = render('正文', { signal: closed.signal });
    workers[0].answer();
    closed.abort();
    expect(await settled(pending)).toBeNull();
    render('正文');
    expect(workers[0].requests).toHaveLength(2);
  });
});

describe('remembered renderings', () => {
  async function renderAll(render, bodies) {
    for (const body of bodies) {
      const pending = render(body);
      reply(body);
      await settled(pending);
    }
  }

  const asked = () => workers[0].requests.map((request) => request.body);

  it(`keeps the ${CACHED_RENDERINGS} last read, the least recently read going first`, async () => {
    const { render } = renderer();
    const bodies = Array.from({ length: CACHED_RENDERINGS }, (_, k) => `正文 ${k}`);
    await renderAll(render, bodies);
    await render(bodies[0]);
    await renderAll(render, ['再一条']);
    render(bodies[0]);
    render(bodies[1]);
    expect(asked()).toEqual([...bodies, '再一条', bodies[1]]);
  });

  it('keeps no more HTML than its bound, however few the bodies', async () => {
    const { render } = renderer();
    const large = (mark) => mark.repeat(CACHED_HTML_LENGTH / 2);
    await renderAll(render, [large('甲'), large('乙')]);
    await render(large('乙'));
    render(large('甲'));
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
    const { render } = renderer({ objectUrls });
    const pending = render('图');
    const one = lifted(1);
    reply(pictures(1), workers[0], one);
    const { html } = await settled(pending);
    expect(html).toContain('<img src="blob:test/1">');
    expect(objectUrls.blobs.get('blob:test/1')).toBe(one.pictures[0]);
    for (let k = 0; k < CACHED_RENDERINGS - 1; k++) {
      const other = render(`正文 ${k}`);
      reply(`${k}`);
      await settled(other);
    }
    expect(objectUrls.blobs.has('blob:test/1')).toBe(true);
    const last = render('最后');
    reply('最后');
    await settled(last);
    expect(objectUrls.blobs.size).toBe(0);
  });

  it('of a render dropped on its way to the screen leaves no object URL behind', async () => {
    const objectUrls = recordedObjectUrls();
    const { render } = renderer({ objectUrls });
    const closed = new AbortController();
    const pending = render('两张图', { signal: closed.signal });
    reply(pictures(2), workers[0], lifted(2));
    closed.abort();
    expect(await settled(pending)).toBeNull();
    expect(objectUrls.blobs.size).toBe(0);
  });
});
