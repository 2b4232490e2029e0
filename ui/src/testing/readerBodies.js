// Message bodies whose shape a reader that renders in parts would get wrong: wrappers around long
// content, long tables and paragraphs, markup hidden in comments. Shared by the page's tests and
// the end-to-end test of the real reader; no dependencies.

const rows = (count, cells) => Array.from({ length: count }, (_, k) => cells(k));

const markdownTable = (count) =>
  [
    '| 代码 | 名称 | 说明 | 涨跌幅 |',
    '| --- | :--- | --- | ---: |',
    ...rows(count, (k) => `| ${600000 + k} | 股票 ${k} | ${'较长的说明文字'.repeat(1 + (k % 9))} | ${k % 7}% |`),
  ].join('\n');

const paragraphs = (count) => rows(count, (k) => `第 ${k} 段：市场人士认为，相关政策的落地节奏仍需观察。`).join('\n\n');

const htmlTable = (count) =>
  `<table>\n<tr><th>序号</th><th>名称</th><th>备注</th></tr>\n${rows(
    count,
    (k) => `<tr><td>${k}</td><td>项目 ${k}</td><td>${'备注'.repeat(1 + (k % 5))}</td></tr>`,
  ).join('\n')}\n</table>`;

/**
 * [name, body]: each shows its fault only when rendered in separate pieces. At `scale` 1 each is
 * as long as a body that showed the fault; a test document, many times slower than the page's,
 * takes them shorter.
 */
export function wrappedBodies(scale = 1) {
  const count = (full) => Math.ceil(full * scale);
  return [
    [
      'a table inside closed details',
      `<details><summary>展开表格</summary>\n\n${markdownTable(count(200))}\n\n</details>`,
    ],
    [
      'paragraphs inside closed details',
      `<details><summary>全文</summary>\n\n${paragraphs(count(900))}\n\n</details>\n\n结尾。`,
    ],
    [
      'paragraphs inside a centred div',
      `<div align="center">\n\n${paragraphs(count(900))}\n\n</div>\n\n不居中的结尾。`,
    ],
    ['a long raw HTML table', htmlTable(count(2500))],
    [
      'a long comment holding tags',
      `开头。\n\n<!--\n${rows(count(700), (k) => `<p>注释掉的第 ${k} 段</p>`).join('\n')}\n-->\n\n结尾。`,
    ],
    [
      'one paragraph of bold words and links',
      rows(count(600), (k) => `**要点${k}** 见[原文](https://news.test/${k})。`).join(' '),
    ],
    ['a long Markdown table', markdownTable(count(300))],
  ];
}

const codeLines = (count) =>
  rows(count, (k) => `const value${k} = compute(${k}, limit); // 第 ${k} 行：边界值另行处理`).join('\n');
// A long base64 payload, as a pasted log holds one.
const payloadText = (length) => 'QUJD'.repeat(Math.ceil(length / 4));
// The engine's HTML parser cuts a text node after this many characters.
export const TEXT_NODE_LIMIT = 65536;

/**
 * [name, body]: bodies whose parts, decided apart, the sanitiser could judge unlike the whole, or
 * that are slow to decide in one piece: text with a "<" beside a comment between two large blocks,
 * a text longer than one text node that ends with an inline payload, and large blocks the sanitiser
 * drops or keeps with all they hold.
 */
export function partedBodies(scale = 1) {
  const count = (full) => Math.ceil(full * scale);
  // The log runs on the comment's line, so it stays top-level text; the payload's address starts
  // 30 characters before the parser's cut, which falls inside whatever stands in for the payload.
  const logHead = '<!-- 运行日志 -->';
  const logText = 'GET /api/v1/feed 200 12ms; '.repeat(Math.ceil(TEXT_NODE_LIMIT / 27)).slice(0, TEXT_NODE_LIMIT - 30);
  return [
    [
      'a comment and a "<" between two code blocks',
      `\`\`\`js\n${codeLines(120)}\n\`\`\`\n\n<!-- 以上为示例 --> 注意 x<10 时返回空，x&lt;0 时报错。\n\n` +
        `\`\`\`js\n${codeLines(120)}\n\`\`\``,
    ],
    [
      'a log longer than one text node, then an inline payload',
      `${logHead}${logText}data:image/png;base64,${payloadText(8192)} 以上为日志。\n\n结尾。`,
    ],
    [
      'a large template',
      `开头。\n\n<template>\n${rows(count(1500), (k) => `<p>模板里的第 <b>${k}</b> 段</p>`).join('\n')}\n</template>\n\n结尾。`,
    ],
    [
      'a large noscript',
      `开头。\n\n<noscript>\n${rows(count(1500), (k) => `<p>无脚本时的第 <b>${k}</b> 段</p>`).join('\n')}\n</noscript>\n\n结尾。`,
    ],
    [
      'an svg of 3,000 elements',
      `开头。\n\n<svg viewBox="0 0 600 500" width="600">\n${rows(
        count(3000),
        (k) =>
          `<rect x="${(k % 60) * 10}" y="${Math.floor(k / 60) * 10}" width="9" height="9" fill="#${((k * 40503) % 4096).toString(16).padStart(3, '0')}"/>`,
      ).join('\n')}\n</svg>\n\n结尾。`,
    ],
  ];
}

const repeatTo = (unit, length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);

/**
 * [name, body]: bodies of `length` characters that are one wide element, whose children number in
 * the hundreds of thousands at a megabyte: one paragraph, list, quotation or table.
 */
export function wideBodies(length) {
  const tableHead = '| 代码 | 值 |\n| --- | --- |\n';
  return [
    ['"*_" alternating', repeatTo('*_', length)],
    ['hard line breaks', repeatTo('行  \n', length)],
    ['a list of items', repeatTo('- 项\n', length)],
    ['a table of rows', tableHead + repeatTo('| 1 | 2 |\n', length - tableHead.length)],
    ['rows without a table', repeatTo('| 1 | 2 |\n', length)],
    ['a numbered list', repeatTo('1. 项\n', length)],
    ['a quotation of short lines', repeatTo('> 行\n', length)],
    ['a paragraph of bold words', repeatTo('**词** ', length)],
  ];
}

const counted = (count) => count.toLocaleString('en');

/**
 * [name, body]: bodies as wide as those above, whose width lies elsewhere than in the children of
 * one element: many short paragraphs side by side in the article itself.
 */
export const shortParagraphs = (count) => [
  `${counted(count)} short paragraphs at the top level`,
  '短句。\n\n'.repeat(count),
];

/** [name, body]: one paragraph of many pictures, whose lines hold nothing but replaced elements. */
export const picturesInOneParagraph = (count) => [
  `${counted(count)} pictures in one paragraph`,
  '![](p.png) '.repeat(count),
];

/** [name, body]: a table of many columns and a few rows: wide across rather than down. */
export const tableOfColumns = (count) => [
  `a table of ${counted(count)} columns, three rows`,
  ['| 代码 ', '| --- ', '| 12 '].map((cell) => `${cell.repeat(count)}|`).join('\n'),
];
