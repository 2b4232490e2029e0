// The reader's Markdown worker: one request at a time, answered in order. The page ends this
// worker when a request runs over its budget, so marked may take as long as it likes here.
import { answerRenderRequest, createMarkdownParser } from './markdownParser.js';

const parser = createMarkdownParser();

self.onmessage = (event) => self.postMessage(answerRenderRequest(parser, event.data));
