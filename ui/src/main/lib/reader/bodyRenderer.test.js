import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CACHED_HTML_LENGTH,
  CACHED_RENDERINGS,
  FRAME_HTML_LENGTH,
  RENDER_BUDGET_MS,
  SANITIZE_SLICE_MS,
  createBodyRenderer,
} from './bodyRenderer.js';
import { recordedObjectUrls, scriptedWorker } from '../../../testing/markdownWorkers.js';
import { deferred } from '../../../testing/deferred.js';

// The sanitiser and the text path are the page's; here they only have to be recognisable.
const sanitize = (html) => `sanitised:${html}`;
const plainBlocks = (body) => [`plain:${body}`];
const block = (html, join = '') => ({ html, join });
const markdown = (body) => ({ blocks: [block(sanitize(`<p>${body}</p>\n`))], plain: false });
const plain = (body) => ({ blocks: plainBlocks(body).map((html) => block(html)), plain: true });

let workers;
let warn;

function renderer(options = {}) {
  return createBodyRenderer({
    startWorker: () => {
      const worker = scriptedWorker();
      workers.push(worker);
      return worker;
    },
    sanitize,
    plainBlocks,
    nextFrame: () => Promise.resolve(),
    warn,
    ...options,
  });
}

/** Answers the last request of the first worker with the given chunks of HTML. */
const reply = (chunks, worker = workers[0]) =>
  worker.reply({ id: worker.requests.at(-1).id, chunks: chunks.map((html) => block(html)) });

beforeEach(() => {
  vi.useFakeTimers();
  workers = [];
  warn = vi.fn();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('a body the worker renders', () => {
  it('comes back sanitised, and a second render of it needs no worker', async () => {
    const { render } = renderer();
    const pending = render('正文');
    workers[0].answer();
    expect(await pending).toEqual(markdown('正文'));
    expect(await render('正文')).toEqual(markdown('正文'));
    expect(workers[0].requests).toHaveLength(1);
  });

  it('an empty body needs no worker at all', async () => {
    const { render } = renderer();
    expect(await render('')).toEqual({ blocks: [], plain: false });
    expect(workers).toHaveLength(0);
  });

  it('goes to the worker one at a time, in order, on the same worker', async () => {
    const { render } = renderer();
    const first = render('一');
    const second = render('二');
    expect(workers[0].requests.map((request) => request.body)).toEqual(['一']);
    workers[0].answer();
    expect(await first).toEqual(markdown('一'));
    expect(workers[0].requests.map((request) => request.body)).toEqual(['一', '二']);
    workers[0].answer();
    expect(await second).toEqual(markdown('二'));
    expect(workers).toHaveLength(1);
  });

  it('can be prepared for ahead of the first body, once', async () => {
    const { render, prepare } = renderer();
    prepare();
    prepare();
    expect(workers).toHaveLength(1);
    expect(workers[0].requests).toHaveLength(1);
    workers[0].answer();
    const pending = render('正文');
    expect(workers[0].requests.map((request) => request.body).at(-1)).toBe('正文');
    workers[0].answer();
    expect(await pending).toEqual(markdown('正文'));
  });

  it('is not ended one moment before the budget runs out', async () => {
    const { render } = renderer();
    const pending = render('正文');
    vi.advanceTimersByTime(RENDER_BUDGET_MS - 1);
    workers[0].answer();
    expect(await pending).toEqual(markdown('正文'));
    expect(workers[0].terminated).toBe(false);
  });
});

describe('a rendered body goes on screen a frame at a time', () => {
  const kilobytes = (count, mark) => mark.repeat(count * 1024);
  const chunks = ['一', '二', '三', '四', '五'].map((mark) => kilobytes(FRAME_HTML_LENGTH / 1024 / 2 + 1, mark));

  it.each([
    ['at most a frame of HTML per frame', () => 0, [2, 2, 1]],
    ['no more sanitising per frame than its slice', (calls) => calls * SANITIZE_SLICE_MS, [1, 1, 1, 1, 1]],
  ])('%s, the first before the answer is handled', async (_name, clock, runs) => {
    let reads = 0;
    const frames = [];
    const { render } = renderer({
      now: () => clock(reads++),
      nextFrame: () => {
        const frame = deferred();
        frames.push(frame);
        return frame.promise;
      },
    });
    const delivered = [];
    const pending = render('长文', { onBlocks: (blocks) => delivered.push(blocks) });
    reply(chunks);
    expect(delivered).toEqual([chunks.slice(0, runs[0]).map((html) => block(sanitize(html)))]);
    for (let frame = 0; frame < runs.length - 1; frame++) {
      frames[frame].resolve();
      await frames[frame].promise;
      await Promise.resolve();
    }
    expect(delivered.map((blocks) => blocks.length)).toEqual(runs);
    expect((await pending).blocks).toEqual(chunks.map((html) => block(sanitize(html))));
  });

  it('again from memory when the body is shown again, without sanitising it twice', async () => {
    const sanitizeSpy = vi.fn(sanitize);
    const { render } = renderer({ sanitize: sanitizeSpy });
    const first = render('长文');
    reply(chunks);
    await first;
    const delivered = [];
    const again = await render('长文', { onBlocks: (blocks) => delivered.push(blocks) });
    expect(again.blocks).toEqual(chunks.map((html) => block(sanitize(html))));
    expect(delivered.map((blocks) => blocks.length)).toEqual([2, 2, 1]);
    expect(sanitizeSpy).toHaveBeenCalledTimes(chunks.length);
  });
});

describe('a body the renderer fails on is shown as its own text', () => {
  it.each([
    [
      'marked throws',
      (worker) => worker.reply({ id: worker.requests[0].id, error: 'Maximum call stack size exceeded' }),
    ],
    ['the budget runs out', () => vi.advanceTimersByTime(RENDER_BUDGET_MS)],
    ['the worker script fails', (worker) => worker.fail('Uncaught SyntaxError')],
    ['the worker sends something else', (worker) => worker.reply({ id: worker.requests[0].id, html: '<p>x</p>' })],
  ])('when %s, and the next body renders as Markdown', async (_case, failure) => {
    const { render } = renderer();
    const failed = render('**失败**');
    const next = render('下一条');
    failure(workers[0]);
    expect(await failed).toEqual(plain('**失败**'));
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[reader\] /));
    const current = workers.at(-1);
    expect(current.requests.at(-1).body).toBe('下一条');
    current.answer();
    expect(await next).toEqual(markdown('下一条'));
    // Shown again, it is text at once: the failure is not tried a second time.
    expect(await render('**失败**')).toEqual(plain('**失败**'));
    expect(workers.flatMap((worker) => worker.requests)).toHaveLength(2);
  });

  it('a worker that runs over the budget is ended and replaced; its late answer counts for nothing', async () => {
    const { render } = renderer();
    const slow = render('慢');
    vi.advanceTimersByTime(RENDER_BUDGET_MS);
    expect(await slow).toEqual(plain('慢'));
    expect(workers[0].terminated).toBe(true);
    const next = render('快');
    expect(workers).toHaveLength(2);
    workers[0].answer(workers[0].requests[0]);
    workers[1].reply({ id: workers[0].requests[0].id, chunks: [block('<p>旧</p>')] });
    workers[1].answer();
    expect(await next).toEqual(markdown('快'));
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
    await first;
    expect(workers[0].requests.map((request) => request.body)).toEqual(['一']);
  });

  it('holds up the next one only until its worker is replaced', async () => {
    const { render } = renderer();
    const closed = new AbortController();
    const first = render('旧的消息', { signal: closed.signal });
    closed.abort();
    expect(workers[0].terminated).toBe(false);
    const next = render('新的消息');
    expect(await first).toBeNull();
    expect(workers[0].terminated).toBe(true);
    expect(workers[1].requests.map((request) => request.body)).toEqual(['新的消息']);
    workers[1].answer();
    expect(await next).toEqual(markdown('新的消息'));
  });

  it('that finishes alone is neither sanitised nor kept', async () => {
    const sanitizeSpy = vi.fn(sanitize);
    const { render } = renderer({ sanitize: sanitizeSpy });
    const closed = new AbortController();
    const pending = render('正文', { signal: closed.signal });
    closed.abort();
    workers[0].answer();
    expect(await pending).toBeNull();
    expect(sanitizeSpy).not.toHaveBeenCalled();
    render('正文');
    expect(workers[0].requests).toHaveLength(2);
  });

  it('stops going on screen at the next frame', async () => {
    const { render } = renderer();
    const closed = new AbortController();
    const delivered = [];
    const pending = render('长文', { signal: closed.signal, onBlocks: (blocks) => delivered.push(...blocks) });
    reply(Array.from({ length: 4 }, (_, k) => `${k}`.repeat(FRAME_HTML_LENGTH)));
    closed.abort();
    expect(await pending).toBeNull();
    expect(delivered).toHaveLength(1);
  });
});

describe('remembered renderings', () => {
  async function renderAll(render, bodies) {
    for (const body of bodies) {
      const pending = render(body);
      reply([body]);
      await pending;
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
  const picture = (number) =>
    `<p><img src="data:image/png;base64,LiftedN${number}E"></p>${'文'.repeat(FRAME_HTML_LENGTH)}`;

  it('is shown from an object URL that lives as long as its rendering is kept', async () => {
    const objectUrls = recordedObjectUrls();
    const { render } = renderer({ objectUrls });
    const pending = render('图');
    const one = lifted(1);
    workers[0].reply({ id: workers[0].requests[0].id, chunks: [block(picture(0))], lifted: one });
    const { blocks } = await pending;
    expect(blocks[0].html).toContain('<img src="blob:test/1">');
    expect(objectUrls.blobs.get('blob:test/1')).toBe(one.pictures[0]);
    for (let k = 0; k < CACHED_RENDERINGS - 1; k++) {
      const other = render(`正文 ${k}`);
      reply([`${k}`]);
      await other;
    }
    expect(objectUrls.blobs.has('blob:test/1')).toBe(true);
    const last = render('最后');
    reply(['最后']);
    await last;
    expect(objectUrls.blobs.size).toBe(0);
  });

  it('of a render dropped on its way to the screen lets its object URLs go', async () => {
    const objectUrls = recordedObjectUrls();
    const { render } = renderer({ objectUrls });
    const closed = new AbortController();
    const pending = render('两张图', { signal: closed.signal });
    workers[0].reply({
      id: workers[0].requests[0].id,
      chunks: [block(picture(0)), block(picture(1))],
      lifted: lifted(2),
    });
    expect(objectUrls.blobs.size).toBe(1);
    closed.abort();
    expect(await pending).toBeNull();
    expect(objectUrls.blobs.size).toBe(0);
  });
});
