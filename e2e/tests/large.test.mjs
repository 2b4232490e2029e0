// Large replies end to end, against the real program and the service stand-in: a history page of 50
// messages of about 1 MiB each loads whole and can be searched, the same kind of page written with
// every character escaped loads whole, a newest page holding three inline pictures of 700 KB
// loads and scrolling still reaches every older page, and messages listed without their long
// bodies show and find what those bodies hold.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeFrom, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { control } from '../lib/service.mjs';
import { readingMinutes, stripMarkdown } from '../../ui/src/main/lib/common/helpers.js';

const PAGE_SIZE = 50;
// A message body of about one live event's size, leaving room for the rest of its event.
const LARGE_BODY_BYTES = 1_000_000;
const ESCAPED_BODY_BYTES = 40_000;
const PICTURE_CHARS = 700_000;
const SEEDED_OLDEST = 1001;
// Holds a newest page back for far longer than a check of the page takes.
const NEWEST_PAGE_STALL_MS = 10_000;
// Pages of tens of megabytes take a while to cross the bridge and to render.
const LOAD_TIMEOUT_MS = 120000;

async function signIn(session) {
  let page = await pageAt(session, '/index.html');
  await invokeFrom(page, 'login', { server: session.serviceUrl, username: 'demo', password: 'demo123' });
  await page.reload();
  page = await pageAt(session, '/index.html');
  return page;
}

const cardIds = (page) => page.$$eval('.feed-card', (cards) => cards.map((card) => Number(card.dataset.messageId)));

async function waitForCards(session, page, what, ids) {
  await waitFor(
    what,
    async () => {
      const shown = new Set(await cardIds(page));
      return ids.every((id) => shown.has(id));
    },
    {
      timeout: LOAD_TIMEOUT_MS,
      interval: 500,
      describe: async () => `cards: ${(await cardIds(page)).length}\n--- program log ---\n${logTail(session.logPath)}`,
    },
  );
}

/** A session of its own for the tests of the enclosing block (`.session` once started). */
function ownSession() {
  const own = {};
  before(async () => {
    own.session = await startSession();
  });
  after(async () => {
    if (own.session) await stopSession(own.session);
  });
  return own;
}

/**
 * Publishes generated messages while the program is signed out (so that they reach the page as
 * history, not as live events), signs in and waits until all of them are listed.
 */
async function publishThenSignIn(session, what, generated) {
  const { ids } = await control(session, 'publish-generated', generated);
  const page = await signIn(session);
  await waitForCards(session, page, what, ids);
  return { ids, page };
}

describe('pages of large messages', () => {
  const own = ownSession();
  let page;

  test('a history page of 50 messages of about 1 MiB each is listed whole, and search finds them', async () => {
    let ids;
    ({ ids, page } = await publishThenSignIn(own.session, 'all 50 large messages', {
      count: PAGE_SIZE,
      body_bytes: LARGE_BODY_BYTES,
      title: '长文',
      channel_id: 2,
    }));
    assert.equal(await page.$('.feed-error'), null);
    // The page was not the one to parse it: the bridge's answer worker did, without failing.
    const workers = page.workers().map((worker) => worker.url());
    assert.ok(
      workers.some((url) => url.includes('/assets/answerWorker')),
      workers.join(' | '),
    );
    assert.doesNotMatch(logTail(own.session.logPath, 100_000), /应答解析线程/);

    await page.fill('.global-search input', '市场综述');
    await page.press('.global-search input', 'Enter');
    await waitFor('the search heading', async () => (await page.textContent('.feed-head h1')) === '搜索：市场综述', {
      timeout: LOAD_TIMEOUT_MS,
    });
    await waitForCards(own.session, page, 'every large message among the results', ids);
    const titles = await page.$$eval('.feed-card .card-title', (all) => all.map((title) => title.textContent));
    assert.equal(titles.length, PAGE_SIZE);
    assert.ok(
      titles.every((title) => title.startsWith('长文')),
      titles.join(' | '),
    );
    await page.click('.search-reset');
    await waitFor('the search cleared', async () => (await page.textContent('.feed-head h1')) === '全部资讯');
  });

  test('the same kind of page written with every character escaped (4 MB) is listed whole', async () => {
    await invokeFrom(page, 'logout');
    await control(own.session, 'config', { json_ascii: true });
    let ids;
    ({ ids, page } = await publishThenSignIn(own.session, 'all 50 escaped messages', {
      count: PAGE_SIZE,
      body_bytes: ESCAPED_BODY_BYTES,
      title: '转义长文',
      channel_id: 3,
    }));
    const title = await page.textContent(`.feed-card[data-message-id="${ids[0]}"] .card-title`);
    assert.equal(title.trim(), '转义长文 1');
  });
});

describe('a newest page with large inline pictures', () => {
  const own = ownSession();

  test('three 700 KB pictures in the newest page: it loads, and scrolling reaches every older page', async () => {
    await control(own.session, 'publish-generated', {
      count: 3,
      picture_chars: PICTURE_CHARS,
      body_bytes: 200,
      title: '插图快讯',
      channel_id: 1,
    });
    const { page } = await publishThenSignIn(own.session, 'the newest page with its pictures', {
      count: PAGE_SIZE - 3,
      body_bytes: 500,
      title: '短讯',
      channel_id: 1,
    });
    const pictures = await page.$$('.feed-card .card-title:has-text("插图快讯")');
    assert.equal(pictures.length, 3);

    const seeded = Array.from({ length: 60 }, (_, i) => SEEDED_OLDEST + i);
    await waitFor(
      'every older page by scrolling',
      async () => {
        await page.$eval('.feed-pane', (pane) => pane.scrollTo(0, pane.scrollHeight));
        const shown = new Set(await cardIds(page));
        return seeded.every((id) => shown.has(id));
      },
      { timeout: LOAD_TIMEOUT_MS, interval: 500, describe: async () => `cards: ${(await cardIds(page)).length}` },
    );
    assert.equal((await cardIds(page)).length, PAGE_SIZE + seeded.length);
  });
});

describe('messages listed without their long bodies', () => {
  const own = ownSession();

  test('their cards, the search box and the reader show what the bodies hold', async () => {
    const picture = `![行情图](data:image/png;base64,${'iVBORw0KGgoAAAANSUhEUg'.repeat(32_000)})`;
    const bodies = ['沪深', '港股', '美股'].map(
      (market, n) =>
        `${picture}\n\n## ${market}**收盘**点评\n\n${`${market}市场今日[震荡](https://x.test/${n})走高，_成交_放大。`.repeat(400)}` +
        `\n\n独有段落${n}：${market}的结论。`,
    );
    const ids = [];
    for (const [n, body] of bodies.entries())
      ids.push((await control(own.session, 'publish', { title: `行情长文 ${n}`, body, channel_id: 1 })).id);
    const page = await signIn(own.session);
    await waitForCards(own.session, page, 'the three long messages', ids);

    // Listed without the bodies, as cards that read as from them.
    const listedBodies = await page.evaluate(
      (wanted) => window.__tesserinPage.feedStore.messageList.filter((m) => wanted.includes(m.id)).map((m) => m.body),
      ids,
    );
    assert.deepEqual(listedBodies, [undefined, undefined, undefined]);
    for (const [n, id] of ids.entries()) {
      const card = `.feed-card[data-message-id="${id}"]`;
      assert.equal(await page.textContent(`${card} .card-excerpt`), stripMarkdown(bodies[n]).slice(0, 140));
      await waitFor('the reading time', async () =>
        (await page.textContent(`${card} .read-time`)).includes(`约 ${readingMinutes(bodies[n])} 分钟`),
      );
    }

    // The search box finds the one body that holds a phrase, and only it.
    await page.fill('.global-search input', '独有段落1');
    await waitFor('only the card whose body holds the phrase', async () => {
      const shown = await cardIds(page);
      return shown.length === 1 && shown[0] === ids[1];
    });
    await page.fill('.global-search input', '');
    await waitFor('the list back', async () => (await cardIds(page)).length > 3);

    // The reader shows the whole body.
    await page.click(`.feed-card[data-message-id="${ids[2]}"]`);
    await waitFor('the whole body in the reader', async () =>
      ((await page.textContent('.reader-panel .markdown-body').catch(() => '')) ?? '').includes(
        '独有段落2：美股的结论。',
      ),
    );

    // A search typed before the plain texts are in says it is searching, never that nothing matches.
    // Another channel first, so that none of the three texts is kept; then their own channel again,
    // whose cached cards show at once while its newest page (and the texts after it) is held back.
    await page.evaluate(() => window.__tesserinPage.feedStore.selectChannel(2));
    await control(own.session, 'fault', { path: '/api/messages', stall_ms: NEWEST_PAGE_STALL_MS, times: 1 });
    await page.evaluate(() => {
      window.__tesserinPage.feedStore.selectChannel(1);
    });
    await waitForCards(own.session, page, 'the cached long messages', ids);
    // One character: it only filters what is loaded. Only the second body holds it.
    await page.fill('.global-search input', '港');
    const below = () =>
      page.evaluate(() => ({
        tips: [...document.querySelectorAll('.feed-tip')].map((tip) => tip.textContent.trim()),
        empty: document.querySelector('.empty-card')?.textContent ?? null,
        count: document.querySelector('.feed-count')?.textContent.trim(),
      }));
    await waitFor('the searching tip', async () => (await below()).tips.includes('正在搜索已加载的资讯…'));
    assert.deepEqual(await below(), { tips: ['正在搜索已加载的资讯…'], empty: null, count: '搜索中…' });
    await waitFor(
      'the one card whose body holds it',
      async () => {
        const shown = await cardIds(page);
        return shown.length === 1 && shown[0] === ids[1] && (await below()).count === '1 篇内容';
      },
      { timeout: LOAD_TIMEOUT_MS },
    );
    assert.equal((await below()).empty, null);
  });
});
