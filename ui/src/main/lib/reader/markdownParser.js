// The Markdown side of a body's rendering, as the reader's worker runs it: marked with the page's
// options over the whole body, and the answer to one render request. Nothing here touches a
// document, so it runs where the page's thread never waits on it and can be stopped.
import { Marked } from 'marked';
import { liftPayloads } from './longPayloads.js';

/** marked as the reader uses it: GitHub-flavoured, single line breaks kept, synchronous. */
export function createMarkdownParser() {
  const parser = new Marked({ gfm: true, breaks: true, async: false });
  // Task-list boxes become plain glyphs: a body never gets a form control, not even a disabled one.
  parser.use({
    renderer: {
      checkbox({ checked }) {
        return checked ? '☑ ' : '☐ ';
      },
    },
  });
  return parser;
}

/**
 * The answer to a render request `{id, body}`: `{id, html, lifted}` with marked's (unsanitised)
 * HTML of the whole body, long inline payloads lifted out of it (longPayloads.js), or `{id, error}`
 * when marked throws, a stack overflow on a deeply nested body among others.
 */
export function answerRenderRequest(parser, { id, body }) {
  try {
    return { id, ...liftPayloads(parser.parse(typeof body === 'string' ? body : '')) };
  } catch (error) {
    return { id, error: String(error?.message ?? error) };
  }
}
