import { describe, expect, it } from 'vitest';
import { briefAnswerOf } from '../../../testing/briefAnswers.js';
import { patchMessage } from '../feed/messageShape.js';
import { fromBriefAnswer, isBrief, plainStartOf, readingMinutesOf } from './messageText.js';

const PICTURE = `![图](data:image/png;base64,${'QUJD'.repeat(30_000)})`;
const bodies = [
  ['an article after an inline picture', `${PICTURE}\n\n**要闻** [来源](https://a.test) ${'市场观察。'.repeat(900)}`],
  ['a pair of surrogates across the card cut', `${'a'.repeat(139)}😀${'b'.repeat(600)}`],
  ['a pair of surrogates across the host cut', `${'a'.repeat(199)}😀${'b'.repeat(600)}`],
  ['a plain text shorter than the host cut', `${PICTURE} 短讯`],
  ['nothing but a picture', PICTURE],
];

describe('a message whose body a brief answer left out', () => {
  it.each(bodies)('%s: excerpts and reading time as from the body', (_name, body) => {
    const whole = { id: 1, title: '标题', body };
    const brief = fromBriefAnswer(briefAnswerOf(whole));
    expect(isBrief(brief)).toBe(true);
    expect(brief).not.toHaveProperty('excerpt');
    for (const length of [80, 111, 140]) expect(plainStartOf(brief, length)).toBe(plainStartOf(whole, length));
    expect(readingMinutesOf(brief)).toBe(readingMinutesOf(whole));
  });

  it('only the page marks one: fields a service sends, or a message with its body, are taken as they are', () => {
    const sent = { id: 2, title: 't', excerpt: '服务的摘要', plain_length: 5000 };
    expect(isBrief(sent)).toBe(false);
    expect(plainStartOf(sent, 140)).toBe('');
    const withBody = { id: 3, body: '正文', excerpt: 'x', plain_length: 9 };
    expect(fromBriefAnswer(withBody)).toBe(withBody);
    expect(isBrief(fromBriefAnswer(withBody))).toBe(false);
  });

  it('keeps its mark through an update without a body and loses it with one', () => {
    const brief = fromBriefAnswer(briefAnswerOf({ id: 4, title: '旧', body: `${PICTURE} 正文` }));
    const retitled = patchMessage(brief, { id: 4, title: '新' });
    expect(isBrief(retitled)).toBe(true);
    expect(plainStartOf(retitled, 140)).toBe('正文');
    const rewritten = patchMessage(brief, { id: 4, body: '新的正文' });
    expect(isBrief(rewritten)).toBe(false);
    expect(plainStartOf(rewritten, 140)).toBe('新的正文');
  });
});
