import { describe, expect, it } from 'vitest';
import { nextTick, reactive } from 'vue';
import { briefAnswerOf } from '../../../testing/briefAnswers.js';
import { fromBriefAnswer } from '../common/messageText.js';
import { PLAIN_TEXT_FAILED, PLAIN_TEXT_READ, PLAIN_TEXT_READING } from './longBodies.js';
import {
  SEARCH_DONE,
  SEARCH_FAILED,
  SEARCH_IDLE,
  SEARCH_READING,
  searchProgressOf,
  searchSettled,
} from './searchProgress.js';

const PICTURE = `![图](data:image/png;base64,${'QUJD'.repeat(30_000)})`;
const brief = (id, title) => fromBriefAnswer(briefAnswerOf({ id, title, body: `${PICTURE} 正文` }));

/** Plain-text states by id; a failure's text is "失败 " and the id. */
const bodiesWith = (states) => ({
  plainTextState: (message) => states[message.id] ?? PLAIN_TEXT_READING,
  plainTextFailure: (message) => (states[message.id] === PLAIN_TEXT_FAILED ? `失败 ${message.id}` : null),
});

describe('the progress of a search over the loaded list', () => {
  const list = [{ id: 1, title: '短讯', body: '市场' }, brief(2, '长文'), brief(3, '市场长文'), brief(4, '长文')];

  it.each([
    ['no search text', '', {}, SEARCH_IDLE, ''],
    ['texts not yet in', '市场', {}, SEARCH_READING, ''],
    ['one text still on its way', '市场', { 2: PLAIN_TEXT_READ }, SEARCH_READING, ''],
    ['every text in', '市场', { 2: PLAIN_TEXT_READ, 4: PLAIN_TEXT_READ }, SEARCH_DONE, ''],
    ['a title that holds the text needs no body', '长文', {}, SEARCH_DONE, ''],
    ['one text could not be had', '市场', { 2: PLAIN_TEXT_FAILED, 4: PLAIN_TEXT_READ }, SEARCH_FAILED, '失败 2'],
    [
      'a failure is told once the rest is read',
      '市场',
      { 2: PLAIN_TEXT_FAILED, 4: PLAIN_TEXT_READING },
      SEARCH_READING,
      '',
    ],
    [
      'a failed text whose title matches anyway',
      '市场长',
      { 2: PLAIN_TEXT_READ, 3: PLAIN_TEXT_FAILED, 4: PLAIN_TEXT_READ },
      SEARCH_DONE,
      '',
    ],
  ])('%s', (_name, needle, states, phase, errorText) => {
    expect(searchProgressOf(list, needle, bodiesWith(states))).toEqual({ phase, errorText });
  });

  it('a list without left-out bodies is searched at once', () => {
    expect(searchProgressOf([{ id: 1, title: 't', body: 'b' }], 'x', bodiesWith({})).phase).toBe(SEARCH_DONE);
  });
});

describe('waiting for a search to finish reading', () => {
  it.each([
    ['it reads everything', { phase: SEARCH_DONE, errorText: '' }, 'a', { phase: SEARCH_DONE, errorText: '' }],
    ['a text fails', { phase: SEARCH_FAILED, errorText: '失败' }, 'a', { phase: SEARCH_FAILED, errorText: '失败' }],
    ['the view is left first', { phase: SEARCH_READING, errorText: '' }, 'b', null],
  ])('answers once %s', async (_name, next, nextView, expected) => {
    const state = reactive({ progress: { phase: SEARCH_READING, errorText: '' }, view: 'a' });
    let answer;
    searchSettled(
      () => state.progress,
      () => state.view,
    ).then((value) => (answer = { value }));
    await nextTick();
    expect(answer).toBeUndefined();
    Object.assign(state, { progress: next, view: nextView });
    await nextTick();
    await Promise.resolve();
    expect(answer).toEqual({ value: expected });
  });

  it('answers at once when the search is not reading', async () => {
    const progress = { phase: SEARCH_DONE, errorText: '' };
    await expect(
      searchSettled(
        () => progress,
        () => 'a',
      ),
    ).resolves.toBe(progress);
  });
});
