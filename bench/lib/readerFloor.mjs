// The reader's one-run floor: a body rendered in one task of the program's own page, with the
// page's own marked and sanitiser (the end-to-end tests' one-shot rendering, e2e/lib/oneShotRender.mjs),
// inserted at once and laid out.
export { oneShotRenderScript as readerFloorScript } from '../../e2e/lib/oneShotRender.mjs';

/**
 * Page script: renders `body` once into `element` (by default the open reader's own body element,
 * which shows an empty body meanwhile), lays it out, and leaves the element empty again. Answers
 * `{ms}`, or `{error}` when marked or the sanitiser threw.
 */
export const RENDER_ONCE = (body, element = document.querySelector('.reader-panel .markdown-body')) => {
  const start = performance.now();
  try {
    element.innerHTML = window.__oneShotRender(body);
    // Reading a size lays the document out now rather than in the next frame.
    void element.getBoundingClientRect().height;
    return { ms: performance.now() - start };
  } catch (error) {
    return { error: String(error?.message ?? error) };
  } finally {
    element.replaceChildren();
  }
};
