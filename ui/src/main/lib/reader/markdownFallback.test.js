// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { bodyRendererFor, inThreadWorker } from '../../../testing/markdownWorkers.js';

const FAILING_BODY = '会让渲染器出错的正文\n第二行 <i>斜</i>';

// A marked that overflows its stack on one body, as it does on shapes no limit foresaw.
vi.mock('marked', async (importOriginal) => {
  const actual = await importOriginal();
  class FailingMarked extends actual.Marked {
    constructor(...options) {
      super(...options);
      // marked's parse is an own property, not a method of the class.
      const parse = this.parse;
      this.parse = (text, ...rest) => {
        if (text === FAILING_BODY) throw new RangeError('Maximum call stack size exceeded');
        return parse(text, ...rest);
      };
    }
  }
  return { ...actual, Marked: FailingMarked };
});

describe('a body that makes marked throw', () => {
  // marked on this thread, where the mock reaches it; the worker runs the same answer.
  const renderer = bodyRendererFor(window, inThreadWorker);
  async function shown(body) {
    const article = document.createElement('article');
    const flags = [];
    await renderer.show(body, article, { onPlain: (plain) => flags.push(plain) });
    return { html: article.innerHTML, plain: flags.at(-1) };
  }

  it('is shown as its own escaped text, and other bodies still render', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failed = await shown(FAILING_BODY);
    expect(failed).toEqual({ html: '<p>会让渲染器出错的正文\n第二行 &lt;i&gt;斜&lt;/i&gt;</p>', plain: true });
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('Maximum call stack size exceeded'));
    expect(await shown('**正常**')).toEqual({ html: '<p><strong>正常</strong></p>\n', plain: false });
    warn.mockRestore();
  });
});
