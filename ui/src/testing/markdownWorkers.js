// Stand-ins of the reader's Markdown worker for tests, each shaped as the page uses a Worker.
import { answerRenderRequest, createMarkdownParser } from '../main/lib/reader/markdownParser.js';
import { createPageBodyRenderer } from '../main/lib/reader/markdown.js';
import { threadWorker as scriptThread, workerShape } from './workers.js';

const THREAD_STACK_MB = 1;

/** The real worker script, run in a Node thread that `terminate` ends. */
export function threadWorker() {
  // The stack is as small as the page's worker has (Node gives threads four times more), so that
  // marked overflows it on the same bodies.
  return scriptThread(import.meta.resolve('../main/lib/reader/markdownWorker.js'), {
    resourceLimits: { stackSizeMb: THREAD_STACK_MB },
  });
}

/** marked on the test's own thread, answering each request a moment after it is sent. */
export function inThreadWorker() {
  const parser = createMarkdownParser();
  const worker = workerShape({
    postMessage: (data) => setTimeout(() => worker.onmessage?.({ data: answerRenderRequest(parser, data) })),
    terminate: () => {},
  });
  return worker;
}

/**
 * A worker the test drives: it records what it is sent and whether it was ended, and answers only
 * when told; `answer(request)` answers as the real worker would.
 */
export function scriptedWorker() {
  const parser = createMarkdownParser();
  const worker = workerShape({
    requests: [],
    terminated: false,
    postMessage: (data) => worker.requests.push(data),
    terminate: () => (worker.terminated = true),
    answer: (request = worker.requests.at(-1)) => worker.onmessage?.({ data: answerRenderRequest(parser, request) }),
    reply: (data) => worker.onmessage?.({ data }),
    fail: (message) => worker.onerror?.({ message, preventDefault() {} }),
  });
  return worker;
}

/** Object URLs as a test document has none: each names the blob it stands for, kept here. */
export function recordedObjectUrls() {
  const blobs = new Map();
  return {
    blobs,
    create: (blob) => {
      const url = `blob:test/${blobs.size + 1}`;
      blobs.set(url, blob);
      return url;
    },
    revoke: (url) => blobs.delete(url),
  };
}

/**
 * The HTML parser of the renderer for a test document, whose own parser reads a text unlike a
 * browser's when it comes in pieces: this one keeps what it is given and reads it whole when its
 * body is asked for, which the renderer does only where the text it gave ends a top-level node.
 * With `textLimit`, it cuts every text longer than that into nodes of that length, as a browser's
 * parser cuts a long text.
 * @returns {import('../main/lib/reader/slicedHtml.js').ParserFactory}
 */
export function wholeParser(view, { textLimit = Infinity } = {}) {
  return (prefix = '') => {
    let text = '';
    let body = null;
    function read() {
      if (text === '' && body !== null) return;
      const parsed = new view.DOMParser().parseFromString(prefix + text, 'text/html').body;
      if (textLimit !== Infinity) cutTexts(parsed, textLimit);
      text = '';
      if (body === null) body = parsed;
      else while (parsed.firstChild !== null) body.appendChild(parsed.firstChild);
    }
    return {
      write: (piece) => (text += piece),
      close: read,
      get body() {
        read();
        return body;
      },
    };
  };
}

function cutTexts(root, limit) {
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* text */);
  const texts = [];
  while (walker.nextNode()) texts.push(walker.currentNode);
  for (let text of texts) while (text.length > limit) text = text.splitText(limit);
}

/**
 * A body renderer as the page builds it, for the document of `view`, with the given worker; its
 * slices follow one another at once.
 */
export function bodyRendererFor(view, startWorker = threadWorker, options = {}) {
  const nextSlice = () => new Promise((resolve) => setTimeout(resolve));
  return createPageBodyRenderer(view, startWorker, {
    openParser: wholeParser(view),
    objectUrls: recordedObjectUrls(),
    nextFrame: nextSlice,
    nextTask: nextSlice,
    ...options,
  });
}
