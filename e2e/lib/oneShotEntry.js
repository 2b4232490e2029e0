// Entry of the one-shot reference rendering (oneShotRender.mjs).
import { createMarkdownParser } from '../../ui/src/main/lib/reader/markdownParser.js';
import { createMarkdownSanitizer } from '../../ui/src/main/lib/reader/markdown.js';

const parser = createMarkdownParser();
const { sanitize } = createMarkdownSanitizer(window);
window.__oneShotRender = (body) => sanitize(parser.parse(body));
