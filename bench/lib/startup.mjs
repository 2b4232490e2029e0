// What the start-up benchmarks share: an account's cache filled through the probe before the
// program is launched, and the moment the main page shows its first message title.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

/**
 * Signs the demo account in through the probe and has it store every message of the service with
 * an id from `oldestId` to `newestId` by history pages of `pageSize`; fails unless the cache then
 * holds at least `expected` messages.
 */
export function storeThroughProbe({ build, env, serviceUrl, oldestId, newestId, pageSize, expected }) {
  // Commands run concurrently inside one probe run, so signing in is a run of its own.
  const probe = (lines) => {
    const run = spawnSync(join(build, 'tests/probe/tesserin-probe'), [], {
      input: lines.map((line) => JSON.stringify(line)).join('\n') + '\n',
      env,
      encoding: 'utf8',
      maxBuffer: 1024 * 1024 * 1024,
    });
    const replies = run.stdout
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line))
      .filter((line) => line.reply);
    return { run, replies };
  };
  probe([{ cmd: 'login', args: { server: serviceUrl, username: 'demo', password: 'demo123' } }]);
  const pages = [];
  for (let before = newestId + 1; before > oldestId; before -= pageSize)
    pages.push({ cmd: 'fetch_history', args: { channel: null, before, limit: pageSize } });
  probe(pages);
  const { run, replies } = probe([{ cmd: 'cache_info', args: {} }]);
  const info = replies.at(-1)?.reply?.value;
  if (!info || info.count < expected)
    throw new Error(`the cache was not filled: ${run.stdout.slice(-400)} ${run.stderr.slice(-400)}`);
}

/** When (epoch ms) the main page's first message title was about to be painted (its `first-title` mark). */
export async function firstTitleAt(page, timeout) {
  const handle = await page.waitForFunction(
    () => {
      const [mark] = performance.getEntriesByName('tesserin:first-title');
      return mark ? performance.timeOrigin + mark.startTime : null;
    },
    null,
    { timeout, polling: 50 },
  );
  return handle.jsonValue();
}
