// Long titles against the real program and its engine: a title of 1,500 characters is shown whole
// by the reader and as the now-playing bar's tooltip, and where a card cuts a title to its lines
// the cut keeps a flag and a conjunct whole.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { demoSettings, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { control } from '../lib/service.mjs';

// 1,500 code units, a flag lying across the card's cut at 400.
const LONG_TITLE = `${'甲'.repeat(399)}🇨🇳${'乙'.repeat(1096)}末`;
const LONG_CARD = '甲'.repeat(399);
// A Khmer conjunct across the cut, which the engine's own segmenter would end after the coeng.
const CONJUNCT_TITLE = `${'甲'.repeat(398)}ក្កម្ពុជា`;
const CONJUNCT_CARD = '甲'.repeat(398);

let session;
let page;

const describe = () => `--- program log ---\n${logTail(session.logPath)}`;
const cardTitle = (id) => page.textContent(`.feed-card[data-message-id="${id}"] .card-title`);

async function publishAndList(fields) {
  const message = await control(session, 'publish', { body: '正文', channel_id: 1, ...fields });
  await waitFor('the card', () => page.$(`.feed-card[data-message-id="${message.id}"]`), { describe });
  return message;
}

before(async () => {
  session = await startSession({ settings: demoSettings });
  page = await pageAt(session, '/index.html', 30000);
  await page.waitForSelector('.app-shell .feed-card', { timeout: 30000 });
});

after(async () => {
  if (session) await stopSession(session);
});

test('a title of 1,500 characters is shown whole by the reader and the now-playing tooltip', async () => {
  const message = await publishAndList({
    title: LONG_TITLE,
    audio: { id: 'long-title', url: '/static/audio/long-title.wav', name: '播报.wav', size: 44, mime: 'audio/wav' },
  });
  assert.equal(await cardTitle(message.id), LONG_CARD);

  await page.click(`.feed-card[data-message-id="${message.id}"]`);
  await waitFor('the reader', async () => (await page.textContent('.reader-panel .reader-title')) === LONG_TITLE, {
    describe: async () => `title: ${(await page.textContent('.reader-panel .reader-title'))?.length} units`,
  });
  await page.click('.reader-panel .audio-toggle');
  await page.waitForSelector('.audio-dock .audio-dock-title');
  assert.equal(await page.getAttribute('.audio-dock .audio-dock-title', 'title'), LONG_TITLE);
  assert.equal(await page.textContent('.audio-dock .audio-dock-title'), LONG_CARD);

  // The bar lies under the reader's backdrop.
  await page.$eval('.audio-dock .audio-dock-icon[title="停止播放"]', (button) => button.click());
  await page.waitForSelector('.audio-dock', { state: 'detached' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.reader-overlay', { state: 'detached' });
});

test('a card cuts its title before a conjunct that does not fit whole', async () => {
  const message = await publishAndList({ title: CONJUNCT_TITLE });
  assert.equal(await cardTitle(message.id), CONJUNCT_CARD);
});
