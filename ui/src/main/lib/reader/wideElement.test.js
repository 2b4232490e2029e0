// @vitest-environment jsdom
// A body of hard line breaks, a long list or a long table is one element with hundreds of
// thousands of children. None of the renderer's steps may hand them to one call as its arguments
// (that overflows the stack), nor take time in the square of their number.
import { describe, expect, it } from 'vitest';
import { mountInSlices, sanitizeInSlices } from './slicedHtml.js';
import { createMarkdownSanitizer } from './markdown.js';
import { wholeParser } from '../../../testing/markdownWorkers.js';

const LINES = 150_000;
// marked's HTML of a body of hard line breaks: a line and a <br> each.
const html = `<p>${'行<br>'.repeat(LINES)}</p>`;
const { sanitize, sanitizeNode } = createMarkdownSanitizer(window);
const openParser = wholeParser(window);

function finish(steps) {
  for (;;) {
    const { value, done } = steps.next();
    if (done) return value;
  }
}

function putInto(article) {
  return (node) => article.append(node);
}

describe(`an element of ${2 * LINES} children`, () => {
  it('goes through the divided run, the run over the whole HTML, and the mount', () => {
    const divided = document.createElement('article');
    const sanitized = finish(sanitizeInSlices(putInto(divided), html, { sanitizeNode, openParser }));
    expect(divided.childElementCount).toBe(1);
    expect(divided.firstChild.childNodes).toHaveLength(2 * LINES);

    const whole = sanitize(html);
    expect(sanitized).toBe(whole);

    const mounted = document.createElement('article');
    finish(mountInSlices(putInto(mounted), whole, { openParser }));
    expect(mounted.childElementCount).toBe(1);
    expect(mounted.firstChild.childNodes).toHaveLength(2 * LINES);
    expect(mounted.querySelectorAll('br')).toHaveLength(LINES);
    // A test document is some hundred times slower than the page at this.
  }, 240_000);
});
