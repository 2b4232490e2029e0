import { describe, expect, it } from 'vitest';
import { stripMarkdown } from './helpers.js';
import { linkTexts, removeImages } from './markdownScan.js';
import { removePosterMarkup } from '../poster/posterText.js';

// The scanners must give exactly what the regular-expression replaces gave before them. These are
// those replaces, kept here as the reference; on short texts they are quick.
const reference = {
  removeImages: (text) => text.replace(/!\[[^\]]*\]\([^)]*\)/g, ''),
  linkTexts: (text) => text.replace(/\[([^\]]*)\]\([^)]*\)/g, '$1'),
  stripMarkdown: (text) =>
    String(text ?? '')
      .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
      .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
      .replace(/[#>*`_~]/g, '')
      .replace(/\s+/g, ' ')
      .trim(),
  removePosterMarkup: (markdown) => {
    let text = String(markdown ?? '');
    text = text.replace(/```[\s\S]*?```/g, '\n\n');
    text = text.replace(/`([^`]+)`/g, '$1');
    text = text.replace(/!\[[^\]]*\]\([^)]*\)/g, '');
    text = text.replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
    text = text.replace(/^[^\S\n]*#{1,6}\s+/gm, '');
    text = text.replace(/^[^\S\n]*>\s?/gm, '');
    text = text.replace(/^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/gm, '');
    return text.replace(/[*~]/g, '');
  },
};

// Small texts made of the characters the patterns care about, from a fixed seed.
const ALPHABET = [
  '!',
  '[',
  ']',
  '(',
  ')',
  '#',
  '>',
  '-',
  '*',
  '_',
  '`',
  ' ',
  '\n',
  '\r',
  '\u2028',
  '\t',
  '\u3000',
  'a',
  '字',
];
function randomTexts(count, seed) {
  let state = seed;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
  return Array.from({ length: count }, () =>
    Array.from({ length: Math.floor(next() * 28) }, () => ALPHABET[Math.floor(next() * ALPHABET.length)]).join(''),
  );
}

const samples = [
  ...randomTexts(4000, 7),
  '![a](b) [c](d) ![e]( [f] (g) [h](i',
  '[a[b](c)] ![x]\n(y)',
  '\n\n---\n\n***  \n___\n- - -\n----x\n\r***\r\n',
  '  # 标题\n#######  不是\n#无空格\n\u2028## 二\n> 引\n>>甲\n \u3000> 乙',
];

describe('one-pass clean-ups give what the regular expressions gave', () => {
  it.each([
    ['removeImages', removeImages, reference.removeImages],
    ['linkTexts', linkTexts, reference.linkTexts],
    ['stripMarkdown', stripMarkdown, reference.stripMarkdown],
    ['removePosterMarkup', removePosterMarkup, reference.removePosterMarkup],
  ])('%s', (_name, scanned, expected) => {
    for (const text of samples) expect(scanned(text), JSON.stringify(text)).toEqual(expected(text));
  });
});
