// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { JSDOM } from 'jsdom';
import { FIRST_FRAME_WEIGHT, FRAME_WEIGHT, createMarkdownSanitizer, linkAddressOf } from './markdown.js';
import { createMarkdownParser } from './markdownParser.js';
import { bodyRendererFor } from '../../../testing/markdownWorkers.js';

// marked in the real worker script, the sanitiser on this test's document, as on the page.
const renderer = bodyRendererFor(window);

/** The body as the page shows it, in an article of the document of `view`. */
async function rendered(body, view = window, bodies = renderer) {
  const holder = view.document.createElement('article');
  await bodies.show(body, holder);
  return holder;
}

function fragment(html) {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder;
}

const hostile = [
  ['script element', '<script>window.__ran = 1</script>'],
  ['script in Markdown html block', 'text\n\n<script src="https://evil.test/x.js"></script>'],
  ['img onerror', '<img src="x" onerror="window.__ran = 1">'],
  ['onclick on a div', '<div onclick="window.__ran = 1">click</div>'],
  ['onmouseover in link', '<a href="https://ok.test" onmouseover="window.__ran = 1">x</a>'],
  ['javascript: link in Markdown', '[go](javascript:window.__ran=1)'],
  ['javascript: link in html', '<a href="JaVaScRiPt:window.__ran=1">x</a>'],
  ['entity-encoded javascript: link', '<a href="&#106;avascript:window.__ran=1">x</a>'],
  ['data: link', '<a href="data:text/html,<script>window.__ran=1</script>">x</a>'],
  ['data: link in Markdown', '[x](data:text/html;base64,PHNjcmlwdD4=)'],
  ['form with inputs', '<form action="https://evil.test"><input name="password"><button>登录</button></form>'],
  ['lone controls', '<select><option>a</option></select><textarea>t</textarea><label>l</label>'],
  ['iframe', '<iframe src="https://evil.test" srcdoc="<script>parent.__ran=1</script>"></iframe>'],
  ['object and embed', '<object data="x.swf"></object><embed src="x.swf">'],
  ['style element', '<style>body { display: none }</style>'],
  ['style attribute', '<p style="position:fixed;inset:0;z-index:9999">cover</p>'],
  ['app class names', '<div class="reader-overlay toast-stack">fake layer</div>'],
  ['ids', '<p id="app">clobber</p>'],
  ['svg with script', '<svg><script>window.__ran=1</script></svg>'],
  ['svg onload', '<svg onload="window.__ran=1"><circle r="4"/></svg>'],
  ['svg use with data href', '<svg><use href="data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=#x"/></svg>'],
  [
    'svg animate to javascript',
    '<svg><a><animate attributeName="href" to="javascript:window.__ran=1"/><text>x</text></a></svg>',
  ],
  ['math with link', '<math><mtext><a href="javascript:window.__ran=1">x</a></mtext></math>'],
  ['meta refresh', '<meta http-equiv="refresh" content="0;url=https://evil.test">'],
  ['base href', '<base href="https://evil.test/">'],
  ['link stylesheet', '<link rel="stylesheet" href="https://evil.test/x.css">'],
  ['mXSS through noscript', '<noscript><p title="</noscript><img src=x onerror=window.__ran=1>">'],
  ['dialog open', '<dialog open>over the app</dialog>'],
  ['formaction on anything', '<a formaction="javascript:1" href="https://ok.test">x</a>'],
];

describe('a hostile body', () => {
  it.each(hostile)('%s leaves nothing that can run, restyle or submit', async (_name, body) => {
    const out = await rendered(body);
    const all = [...out.querySelectorAll('*')];
    for (const element of all) {
      for (const attribute of element.attributes) {
        expect(attribute.name).not.toMatch(/^on/i);
        expect(['style', 'id', 'name', 'formaction', 'action', 'target']).not.toContain(attribute.name);
        if (attribute.name === 'class') expect(attribute.value).toMatch(/^(language-\S+\s?)+$/);
      }
      const href = element.getAttribute('href') ?? element.getAttribute('xlink:href') ?? '';
      expect(href.replace(/\s/g, '')).not.toMatch(/^(javascript|data|vbscript):/i);
    }
    const banned =
      'script, style, link, meta, base, form, input, button, select, textarea, label, iframe, object, embed, svg, math, dialog';
    expect(out.querySelectorAll(banned)).toHaveLength(0);
  });

  it('runs nothing when inserted into a live document and clicked', async () => {
    const dom = new JSDOM('<!doctype html><body></body>', { runScripts: 'dangerously' });
    dom.window.__ran = 0;
    const live = bodyRendererFor(dom.window);
    for (const [, body] of hostile) dom.window.document.body.append(await rendered(body, dom.window, live));
    for (const element of dom.window.document.body.querySelectorAll('*')) {
      element.dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true, cancelable: true }));
      element.dispatchEvent(new dom.window.MouseEvent('mouseover', { bubbles: true }));
      element.dispatchEvent(new dom.window.Event('error'));
      element.dispatchEvent(new dom.window.Event('load'));
    }
    expect(dom.window.__ran).toBe(0);
  });
});

describe('ordinary Markdown', () => {
  it.each([
    ['heading', '# 标题', 'h1', '标题'],
    ['emphasis', '**重要**', 'strong', '重要'],
    ['list', '- 一\n- 二', 'ul > li', '一'],
    ['table', '| a | b |\n|---|---|\n| 1 | 2 |', 'table td', '1'],
    ['strikethrough', '~~旧~~', 'del', '旧'],
    ['blockquote', '> 引用', 'blockquote p', '引用'],
  ])('%s renders', async (_name, body, selector, text) => {
    const out = await rendered(body);
    expect(out.querySelector(selector)?.textContent).toBe(text);
  });

  it('goes on screen as one insertion shows it, when frames come only after the sanitiser has gone on', async () => {
    const body = Array.from(
      { length: 1400 },
      (_, k) => `## 第 ${k} 节\n\n正文**要点** [来源](https://news.test/${k})\n第二行\n\n- 一\n- 二\n`,
    ).join('\n');
    let frames = 0;
    const late = bodyRendererFor(window, undefined, {
      // A frame comes after a few of the renderer's tasks.
      nextFrame: async () => {
        frames++;
        for (let task = 0; task < 3; task++) await new Promise((resolve) => setTimeout(resolve));
      },
    });
    const shown = await rendered(body, window, late);
    const { sanitize } = createMarkdownSanitizer(window);
    expect(shown.innerHTML).toBe(fragment(sanitize(createMarkdownParser().parse(body))).innerHTML);
    // More than the first two frames have room for.
    expect(body.length).toBeGreaterThan(FIRST_FRAME_WEIGHT + FRAME_WEIGHT);
    expect(frames).toBeGreaterThan(2);
  }, 30_000);

  it('turns single line breaks into line breaks', async () => {
    expect((await rendered('第一行\n第二行')).querySelectorAll('br')).toHaveLength(1);
  });

  it.each([
    ['https link', '[原文](https://example.test/a?b=1&c=2)', 'a', 'href', 'https://example.test/a?b=1&c=2'],
    ['http link', '[原文](http://example.test/path)', 'a', 'href', 'http://example.test/path'],
    ['mail link', '[信](mailto:a@example.test)', 'a', 'href', 'mailto:a@example.test'],
    ['relative picture kept as written', '![图](/static/images/a.png)', 'img', 'src', '/static/images/a.png'],
    ['absolute picture', '![图](http://cdn.test/a.png)', 'img', 'src', 'http://cdn.test/a.png'],
  ])('keeps the %s address unchanged', async (_name, body, selector, attribute, address) => {
    expect((await rendered(body)).querySelector(selector).getAttribute(attribute)).toBe(address);
  });

  it('keeps the language of fenced code and shows task items as glyphs', async () => {
    const out = await rendered('```js\nlet a = 1;\n```\n\n- [x] 完成\n- [ ] 待办');
    expect(out.querySelector('code').className).toBe('language-js');
    expect(out.querySelector('input')).toBeNull();
    expect(out.textContent).toContain('☑ 完成');
    expect(out.textContent).toContain('☐ 待办');
  });

  it.each([[null], [undefined], [''], [42]])('renders %s as nothing', async (body) => {
    expect((await rendered(body)).childNodes).toHaveLength(0);
  });
});

describe('linkAddressOf', () => {
  const root = fragment('<p><a href="https://a.test/x?y=1"><strong>粗<em>体</em></strong></a> <a>无地址</a> 文本</p>');
  const outside = fragment('<a href="https://outside.test">外</a>');

  it.each([
    ['the link itself', () => root.querySelector('a'), 'https://a.test/x?y=1'],
    ['an element nested deep inside the link', () => root.querySelector('em'), 'https://a.test/x?y=1'],
    ['a text node inside the link', () => root.querySelector('em').firstChild, 'https://a.test/x?y=1'],
    ['a link without an address', () => root.querySelectorAll('a')[1], null],
    ['text outside any link', () => root.querySelector('p'), null],
    ['a link outside the body', () => outside.querySelector('a'), null],
    ['nothing', () => null, null],
  ])('%s', (_name, target, expected) => {
    expect(linkAddressOf(target(), root)).toBe(expected);
  });
});
