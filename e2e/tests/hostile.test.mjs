// Message bodies of hostile shape, end to end against the real program and the service stand-in: a
// live body of 150 KB of unclosed picture brackets must leave the page free to list the next live
// message at once, to start again with that body in its cache, and to show it in the reader, all of
// its text, whether marked takes it in its stride or the reader falls back to the text itself. A
// title of one letter under 100,000 combining marks likewise, shown with at most 30 of them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeFrom, logTail, pageAt, sleep, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { control } from '../lib/service.mjs';

const HOSTILE_TITLE = '括号炸弹';
const HOSTILE_BODY = '!['.repeat(75 * 1024);
const MARKS_TITLE = `Z${'\u0301'.repeat(100_000)}`;
const MARKS_SHOWN = `Z${'\u0301'.repeat(30)}`;
// The harness's usual patience for something the page should do at once.
const AT_ONCE_MS = 15000;

let session;
let page;
let hostile;

const describe = () => `--- program log ---\n${logTail(session.logPath)}`;
const cardIds = () => page.$$eval('.feed-card', (cards) => cards.map((card) => Number(card.dataset.messageId)));

/**
 * Waits for `probe` as `waitFor` does, but a frozen page answers no evaluation until it thaws, so a
 * probe still unanswered at the deadline counts as a miss instead of a late success.
 */
function waitUnfrozen(what, probe) {
  const deadline = Date.now() + AT_ONCE_MS;
  const answered = () => Promise.race([probe(), sleep(Math.max(0, deadline - Date.now())).then(() => false)]);
  return waitFor(what, answered, { timeout: AT_ONCE_MS, describe });
}

before(async () => {
  session = await startSession();
  page = await pageAt(session, '/index.html');
  await invokeFrom(page, 'login', { server: session.serviceUrl, username: 'demo', password: 'demo123' });
  await page.reload();
  page = await pageAt(session, '/index.html');
  await page.waitForSelector('.app-shell .feed-card', { timeout: 20000 });
});

after(async () => {
  if (session) await stopSession(session);
});

test('a live body of 150 KB of "![" leaves the feed listing the next live message at once', async () => {
  hostile = await control(session, 'publish', { title: HOSTILE_TITLE, body: HOSTILE_BODY, channel_id: 1 });
  const next = await control(session, 'publish', { title: '括号之后的快讯', body: '正文照常。', channel_id: 1 });
  await waitUnfrozen('the next live message on top', async () => (await cardIds())[0] === next.id);
  assert.equal((await cardIds())[1], hostile.id);
  const excerpt = await page.textContent(`.feed-card[data-message-id="${hostile.id}"] .card-excerpt`);
  assert.equal(excerpt, '!['.repeat(70));
  await waitUnfrozen('the timeline item of the next message', () => page.$(`.flash-item[data-flash-id="${next.id}"]`));
});

test('the page starts again with the hostile body in its cache', async () => {
  await page.reload();
  page = await pageAt(session, '/index.html');
  await waitUnfrozen('the cached hostile card', () => page.$(`.feed-card[data-message-id="${hostile.id}"]`));
  const later = await control(session, 'publish', { title: '重启后的快讯', body: '正文', channel_id: 1 });
  await waitUnfrozen('a live message after the start', async () => (await cardIds())[0] === later.id);
});

test('the reader shows the hostile message with its title and all of its body', async () => {
  await page.click(`.feed-card[data-message-id="${hostile.id}"]`);
  await waitUnfrozen(
    'the reader title',
    async () => (await page.textContent('.reader-panel .reader-title')) === HOSTILE_TITLE,
  );
  await waitUnfrozen('the body', () => page.$('.reader-panel .markdown-body[aria-busy="false"]'));
  const shown = await page.$eval('.reader-panel .markdown-body', (body) => ({
    tags: [...new Set([...body.querySelectorAll('*')].map((element) => element.tagName))],
    // Rendered Markdown ends its paragraph with a line break.
    text: body.textContent.trimEnd(),
  }));
  assert.deepEqual(shown, { tags: ['P'], text: HOSTILE_BODY });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.reader-overlay', { state: 'detached' });
});

test('a title under 100,000 combining marks is listed with 30 of them, live and at a start', async () => {
  const marks = await control(session, 'publish', { title: MARKS_TITLE, body: '正文', channel_id: 1 });
  const next = await control(session, 'publish', { title: '组合符号之后的快讯', body: '正文照常。', channel_id: 1 });
  await waitUnfrozen('the next live message on top', async () => (await cardIds())[0] === next.id);
  const shown = () =>
    page.evaluate((id) => {
      const text = (selector) => document.querySelector(selector)?.textContent.trim();
      return {
        card: text(`.feed-card[data-message-id="${id}"] .card-title`),
        timeline: text(`.flash-item[data-flash-id="${id}"] .flash-card p`),
      };
    }, marks.id);
  assert.deepEqual(await shown(), { card: MARKS_SHOWN, timeline: `${MARKS_SHOWN}…` });
  const stored = await page.evaluate(
    (id) => window.__tesserinPage.feedStore.messageList.find((m) => m.id === id).title,
    marks.id,
  );
  assert.equal(stored, MARKS_TITLE, 'the message itself keeps its title');

  await page.reload();
  page = await pageAt(session, '/index.html');
  await waitUnfrozen('the cached card', () => page.$(`.feed-card[data-message-id="${marks.id}"]`));
  assert.deepEqual(await shown(), { card: MARKS_SHOWN, timeline: `${MARKS_SHOWN}…` });
  const later = await control(session, 'publish', { title: '重启后的快讯', body: '正文', channel_id: 1 });
  await waitUnfrozen('a live message after the start', async () => (await cardIds())[0] === later.id);
});
