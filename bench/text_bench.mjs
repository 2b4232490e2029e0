#!/usr/bin/env node
// The page's text helpers over one megabyte of message body, each hostile shape beside a plain
// body of the same size as the floor, measured in the same run (milliseconds of CPU, best of N):
// stripMarkdown (reading time, search), the card excerpt (the start of the same plain text, also
// for the timeline and alerts), the display bound of a one-line label such as a title, the reader's
// whole title in its parts and posterPlainText (poster and share text). The reader's Markdown runs in a worker: bench/reader_bench.mjs.
// Usage: node bench/text_bench.mjs [--runs 3] [--kilobytes 1024] [--quick]
// --quick (or TESSERIN_BENCH_QUICK=1): one run over 64 KB bodies, as the test script runs it.
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { QUICK, numberOption } from './lib/options.mjs';

const LIB = resolve(import.meta.dirname, '../ui/src/main/lib');
const load = (path) => import(pathToFileURL(resolve(LIB, path)).href);
const { stripMarkdown } = await load('common/helpers.js');
const { shownExcerpt } = await load('common/plainExcerpt.js');
const { readerTitlePartsOf } = await load('reader/readerLogic.js');
const { LINE_TEXT_LENGTH, displayText } = await import(
  pathToFileURL(resolve(import.meta.dirname, '../ui/src/shared/displayText.js')).href
);
const { posterPlainText } = await load('poster/posterText.js');

const RUNS = numberOption('runs', QUICK ? 1 : 3);
const LENGTH = numberOption('kilobytes', QUICK ? 64 : 1024) * 1024;

const fill = (unit) => unit.repeat(Math.ceil(LENGTH / unit.length)).slice(0, LENGTH);
const bodies = [
  ['plain text (floor)', fill('这是一段普通的资讯正文，含有 some English words. ')],
  ['unclosed "["', fill('[')],
  ['unclosed "!["', fill('![')],
  ['links without ")"', fill('[a](')],
  ['line breaks', fill('\n')],
  ['carriage returns', fill('\r')],
  ['"*_" alternating', fill('*_')],
  ['"> " runs', fill('> ')],
  ['rules', fill('\n---')],
  ['combining marks', `Z${fill('\u0301')}`],
  ['an inline picture', `![图](data:image/png;base64,${fill('QUJD')})\n\n正文`],
];
const helpers = [
  ['stripMarkdown', (body) => stripMarkdown(`${body} `)], // a fresh text each time: no remembered result
  ['card excerpt', (body) => shownExcerpt(body, 140)],
  ['title bound', (body) => displayText(body, LINE_TEXT_LENGTH)],
  ['reader title', readerTitlePartsOf],
  ['posterPlainText', posterPlainText],
];

function cpuMs(fn) {
  const start = process.cpuUsage();
  fn();
  const used = process.cpuUsage(start);
  return (used.user + used.system) / 1000;
}

console.log(`${LENGTH / 1024} KB bodies, best of ${RUNS} runs, ms of CPU`);
console.log(['body'.padEnd(22), ...helpers.map(([name]) => name.padStart(16))].join(''));
for (const [name, body] of bodies) {
  const cells = helpers.map(([, helper]) => {
    let best = Infinity;
    for (let run = 0; run < RUNS; run++)
      best = Math.min(
        best,
        cpuMs(() => helper(body)),
      );
    return best.toFixed(1).padStart(16);
  });
  console.log([name.padEnd(22), ...cells].join(''));
}
