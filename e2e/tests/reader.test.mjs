// Message bodies in the reader drawer, end to end against the real program and the service stand-in:
// a news digest written without blank lines and a picture of nearly a megabyte inlined in the body
// are shown as Markdown; bodies marked fails on (one too deep for its stack, one it cannot finish in
// its time budget) end as their own text while the page goes on answering, and the next body is
// rendered as Markdown again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { demoSettings, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { control } from '../lib/service.mjs';

const DIGEST_LINES = 120;
// A picture whose base64 fills nearly all of one stream event (the stream takes up to 1 MiB).
const PICTURE_SIDE = 496;
// Past the renderer's time budget and the worker's replacement, with room for a loaded machine.
const RENDER_TIMEOUT_MS = 20000;

let session;
let page;

const describe = () => `--- program log ---\n${logTail(session.logPath)}`;

before(async () => {
  session = await startSession({ settings: (url) => demoSettings(url) });
  page = await pageAt(session, '/index.html');
  await page.waitForSelector('.app-shell .feed-card', { timeout: 20000 });
});

after(async () => {
  if (session) await stopSession(session);
});

async function publishAndOpen(title, body) {
  const message = await control(session, 'publish', { title, body, channel_id: 1 });
  await page.waitForSelector(`.feed-card[data-message-id="${message.id}"]`, { timeout: 15000 });
  await page.click(`.feed-card[data-message-id="${message.id}"]`);
  await waitFor('the reader title', async () => (await page.textContent('.reader-panel .reader-title')) === title, {
    describe,
  });
  return message;
}

/** Waits until the open reader's body is shown in full; answers what it holds. */
async function shownBody() {
  await page.waitForSelector('.reader-panel .markdown-body[aria-busy="false"]', { timeout: RENDER_TIMEOUT_MS });
  return page.$eval('.reader-panel .markdown-body', (body) => ({
    plain: body.classList.contains('plain-text'),
    text: body.textContent,
    strong: [...body.querySelectorAll('strong')].map((element) => element.textContent),
    links: [...body.querySelectorAll('a')].map((link) => link.getAttribute('href')),
    tags: [...new Set([...body.querySelectorAll('.markdown-block *')].map((element) => element.tagName))].sort(),
  }));
}

async function closeReader() {
  await page.keyboard.press('Escape');
  await page.waitForSelector('.reader-overlay', { state: 'detached' });
}

test('a 120-line news digest without blank lines is shown as Markdown', async () => {
  const lines = Array.from(
    { length: DIGEST_LINES },
    (_, k) => `**要闻${k}** 第 ${k} 条摘要。[原文](https://news.test/a/${k}) · [评论](https://news.test/c/${k})`,
  );
  await publishAndOpen('今日要闻汇总', lines.join('\n'));
  const shown = await shownBody();
  assert.equal(shown.plain, false);
  assert.deepEqual(
    shown.strong,
    lines.map((_, k) => `要闻${k}`),
  );
  assert.deepEqual(
    shown.links,
    lines.flatMap((_, k) => [`https://news.test/a/${k}`, `https://news.test/c/${k}`]),
  );
  assert.ok(!shown.text.includes('**'), 'no literal emphasis marks');
  await closeReader();
});

test('a picture of nearly a megabyte inlined in the body is shown', async () => {
  // Noise does not compress: its base64 is nearly a megabyte.
  const size = `${PICTURE_SIDE}x${PICTURE_SIDE}`;
  const png = execFileSync('convert', ['-size', size, 'xc:', '+noise', 'Random', '-depth', '8', 'png:-']);
  await publishAndOpen(
    '现场图片',
    `# 现场\n\n![现场](data:image/png;base64,${png.toString('base64')})\n\n图片之后的文字。`,
  );
  const shown = await shownBody();
  assert.deepEqual(shown.tags, ['H1', 'IMG', 'P']);
  const picture = await waitFor(
    'the picture decoded',
    () =>
      page.$eval('.markdown-body img', (img) =>
        img.complete && img.naturalWidth > 0 ? { width: img.naturalWidth, alt: img.alt } : null,
      ),
    { describe },
  );
  assert.deepEqual(picture, { width: PICTURE_SIDE, alt: '现场' });
  await closeReader();
});

test('a body too deep for marked is shown as its own text', async () => {
  const body = `${'>'.repeat(3000)}\n<b>粗</b> & 第二行`;
  await publishAndOpen('嵌套引用', body);
  const shown = await shownBody();
  assert.equal(shown.plain, true);
  assert.equal(shown.text, body);
  assert.deepEqual(shown.tags, ['P']);
  await closeReader();
});

test('a body marked cannot finish in time ends as text, the page answering meanwhile', async () => {
  const body = '*a _'.repeat(16 * 1024);
  await publishAndOpen('强调炸弹', body);
  // Had marked held the page's thread, this would be answered only once the body was done.
  assert.equal(await page.getAttribute('.reader-panel .markdown-body', 'aria-busy'), 'true');
  const shown = await shownBody();
  assert.equal(shown.plain, true);
  assert.equal(shown.text, body);
  await closeReader();

  await publishAndOpen('随后的资讯', '**照常**显示');
  const next = await shownBody();
  assert.deepEqual({ plain: next.plain, strong: next.strong }, { plain: false, strong: ['照常'] });
  await closeReader();
});
