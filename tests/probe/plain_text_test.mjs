// The host's plain text of a body against the pages' own: bodies generated from the characters
// that the clean-up treats specially (brackets, pictures and links, markup, every kind of white
// space and the spaces that are not white space, astral characters, upper case) are published to
// the service stand-in, stored by a history page, and read back through the probe as plain texts
// and as a brief list; each must be what the pages' stripMarkdown makes of the same body.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { probeEnvironment, startService } from './probe_setup.mjs';

const probe = process.argv[2];
const serviceScript = process.argv[3];
const pageHelpers = process.argv[4];
const { stripMarkdown } = await import(pageHelpers);

const SHORT_BODIES = 3000;
const LONG_BODIES = 12;
// Above the longest body a brief list answers whole (core/brief_message.h).
const LONG_BODY_LENGTH = 70 * 1024;
const CARD_EXCERPT_LENGTH = 140;
// The largest page the stand-in serves.
const HISTORY_PAGE = 200;
const PIECES = [
  '[',
  ']',
  '(',
  ')',
  '![',
  '](',
  '[a](b)',
  '![p](q)',
  ' ',
  '  ',
  '\n',
  '\n\n',
  '\t',
  '\r',
  '\v',
  '\f',
  '\u00a0',
  '\u1680',
  '\u2000',
  '\u200a',
  '\u2028',
  '\u2029',
  '\u202f',
  '\u205f',
  '\u3000',
  '\ufeff',
  '\u0085',
  '\u200b',
  '\u180e',
  '#',
  '>',
  '*',
  '`',
  '_',
  '~',
  '**',
  'a',
  'Z',
  'Σ',
  'ΑΣ ',
  '中文',
  '😀',
  'İ',
  '-',
  '|',
];

const home = mkdtempSync(join(tmpdir(), 'tesserin-plain-'));
const env = probeEnvironment(home);

// The same bodies in every run (xorshift32).
function generator(seed) {
  let state = seed;
  const next = () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state;
  };
  return (minimum) => {
    let body = '';
    const pieces = next() % 80;
    for (let i = 0; i < pieces || body.length < minimum; i++) body += PIECES[next() % PIECES.length];
    return body;
  };
}

function runProbe(lines) {
  const result = spawnSync(probe, [], {
    env,
    input: lines.map((line) => JSON.stringify(line)).join('\n') + '\n',
    encoding: 'utf8',
    timeout: 60000,
    maxBuffer: 256 * 1024 * 1024,
  });
  assert.equal(result.status, 0, `probe failed: ${result.stderr}`);
  const replies = result.stdout
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line))
    .filter((line) => 'reply' in line)
    .map((line) => line.reply);
  for (const reply of replies) assert.equal(reply.ok, true, JSON.stringify(reply).slice(0, 400));
  return replies.map((reply) => reply.value);
}

const { service, url } = await startService(serviceScript);
try {
  const body = generator(0x9e3779b9);
  const bodies = [
    ...Array.from({ length: SHORT_BODIES }, () => body(0)),
    ...Array.from({ length: LONG_BODIES }, () => body(LONG_BODY_LENGTH)),
  ];
  const published = await fetch(`${url}/__control/publish-batch`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      messages: bodies.map((text, n) => ({ title: `第 ${n} 条`, body: text, created_at: new Date().toISOString() })),
    }),
  }).then((response) => response.json());
  const ids = published.messages.map((message) => message.id);

  runProbe([{ cmd: 'login', args: { server: url, username: 'demo', password: 'demo123' } }]);
  // Stored by history pages as the service allows them, newest first.
  const pages = [];
  for (let before = ids.at(-1) + 1; before > ids[0]; before -= HISTORY_PAGE)
    pages.push({ cmd: 'fetch_history', args: { before, limit: HISTORY_PAGE } });
  runProbe(pages);
  const [plain, brief] = runProbe([
    { cmd: 'local_bodies', args: { ids, plain: true } },
    { cmd: 'local_history', args: { limit: bodies.length, brief: true } },
  ]);

  assert.equal(plain.length, bodies.length);
  plain.forEach((item, n) => {
    assert.equal(item.id, ids[n]);
    assert.equal(item.body, stripMarkdown(bodies[n]), `body ${n}: ${JSON.stringify(bodies[n])}`);
  });

  const listed = new Map(brief.map((message) => [message.id, message]));
  bodies.forEach((text, n) => {
    const message = listed.get(ids[n]);
    if (n < SHORT_BODIES) {
      assert.equal(message.body, text);
      return;
    }
    const expected = stripMarkdown(text);
    assert.equal('body' in message, false);
    assert.equal(message.plain_length, expected.length, `long body ${n}`);
    assert.equal(message.excerpt.slice(0, CARD_EXCERPT_LENGTH), expected.slice(0, CARD_EXCERPT_LENGTH));
  });
  console.log(`plain_text_test: ok (${bodies.length} bodies)`);
} finally {
  service.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}
