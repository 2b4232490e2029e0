// One program per profile, also when two launches of it start at the same moment: one of them
// keeps running with one live stream, the other hands over and ends, and a later launch still
// brings the running one forward.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Child,
  demoSettings,
  logTail,
  pageAt,
  privateEnvironment,
  programPath,
  startSession,
  stopSession,
  waitFor,
} from '../lib/harness.mjs';
import { control, controlState } from '../lib/service.mjs';

// Seconds between the two launches: at once, and while the first is still starting.
const LAUNCH_GAPS = ['0', '0.3'];
const LAUNCHES = ['first', 'second'];
// A launch that loses waits for the winner to listen; this only bounds how long the test waits.
const HAND_OVER_TIMEOUT_MS = 30000;

// Starts both launches (the gap apart) as one child of the harness; each one's exit code lands
// in launch-NAME.exit in the session's folder, its working folder.
const LAUNCHER = `#!/bin/sh
( "$TESSERIN_PROGRAM"; echo $? > launch-first.exit ) &
( sleep "$LAUNCH_GAP"; "$TESSERIN_PROGRAM"; echo $? > launch-second.exit ) &
wait
`;

let scripts;
let launcher;

before(() => {
  scripts = mkdtempSync(join(tmpdir(), 'tesserin-launcher-'));
  launcher = join(scripts, 'launch-twice');
  writeFileSync(launcher, LAUNCHER);
  chmodSync(launcher, 0o755);
});

after(() => {
  if (scripts) rmSync(scripts, { recursive: true, force: true });
});

/** Null after `ms`, without keeping the test process alive once the race is decided. */
const timedOut = (ms) => new Promise((resolve) => setTimeout(() => resolve(null), ms).unref());

/** The exit codes of the launches that ended so far, by name. */
function ended(session) {
  const codes = {};
  for (const name of LAUNCHES) {
    try {
      codes[name] = Number(readFileSync(join(session.temp, `launch-${name}.exit`), 'utf8').trim());
    } catch {}
  }
  return codes;
}

for (const gap of LAUNCH_GAPS) {
  test(`two launches ${gap} s apart leave one program with one stream; a later launch hands over to it`, async () => {
    const session = await startSession({
      settings: demoSettings,
      program: launcher,
      env: { TESSERIN_PROGRAM: programPath(), LAUNCH_GAP: gap },
    });
    const describe = async () =>
      `ended: ${JSON.stringify(ended(session))}\nstreams: ${JSON.stringify(await controlState(session, 'streams'))}\n` +
      `--- log ---\n${logTail(session.logPath)}`;
    try {
      await waitFor('one launch handed over and ended', async () => Object.keys(ended(session)).length > 0, {
        timeout: HAND_OVER_TIMEOUT_MS,
        describe,
      });
      const mainPage = await pageAt(session, '/index.html', 30000);
      const store = (fn, arg) => mainPage.evaluate(fn, arg);
      await waitFor(
        'the stream online',
        async () => (await store(() => window.__tesserinPage.feedStore.streamState)) === 'online',
        { timeout: 30000, describe },
      );
      const { id, delivered } = await control(session, 'publish', { title: '单实例消息', body: 'x', channel_id: 1 });
      await waitFor(
        'the published message listed',
        () => store((i) => window.__tesserinPage.feedStore.messageList.some((m) => m.id === i), id),
        { describe },
      );

      assert.equal(delivered, 1, await describe());
      const codes = Object.values(ended(session));
      assert.deepEqual(codes, [0], await describe());
      assert.equal((await controlState(session, 'streams')).open, 1, await describe());

      // A launch after the race asks the running program and ends; that one stays.
      const later = new Child('later', programPath(), [], {
        stdio: 'ignore',
        cwd: session.temp,
        env: privateEnvironment(session.temp, session.display),
      });
      session.children.push(later);
      const exit = await Promise.race([later.exit, timedOut(HAND_OVER_TIMEOUT_MS)]);
      assert.deepEqual(exit && { code: exit.code, signal: exit.signal }, { code: 0, signal: null }, await describe());
      assert.equal(Object.keys(ended(session)).length, 1, await describe());
      assert.equal((await controlState(session, 'streams')).open, 1, await describe());
    } finally {
      await stopSession(session);
    }
  });
}
