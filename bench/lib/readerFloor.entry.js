// Entry of the reader's one-run floor (readerFloor.mjs): the page's own marked and sanitiser.
import { createMarkdownParser } from '../../ui/src/main/lib/reader/markdownParser.js';
import { createMarkdownSanitizer } from '../../ui/src/main/lib/reader/markdown.js';

const parser = createMarkdownParser();
const { sanitize } = createMarkdownSanitizer(window);

/**
 * Renders `body` into `element` in one task, as a reader without slices or a worker would: marked,
 * one run of the sanitiser, one insertion, and the layout that follows. Answers its ms, or the
 * error marked or the sanitiser threw; the element is left empty again.
 */
window.__readerFloor = (body, element) => {
  const start = performance.now();
  try {
    element.innerHTML = sanitize(parser.parse(body));
    // Reading a size lays the document out now rather than in the next frame.
    void element.getBoundingClientRect().height;
    return { ms: performance.now() - start };
  } catch (error) {
    return { error: String(error?.message ?? error) };
  } finally {
    element.replaceChildren();
  }
};
