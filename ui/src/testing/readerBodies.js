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
