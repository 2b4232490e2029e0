// A login rename in the real program: the account keeps its cache and its reading lists under the
// new name, also when the program quits right after the rename or when its settings file could not
// take the new name, and whoever takes the freed name next starts with nothing of the old holder's.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeFrom, programFolder } from '../lib/harness.mjs';
import { accountRun } from '../lib/accountRun.mjs';

const run = accountRun();

before(async () => {
  await run.startDemo();
});

after(async () => {
  await run.stop();
});

test('a renamed account quits at once and starts again with its cache and reading lists', async () => {
  const { saved, later } = await run.keepTwoMessages();

  await run.renameTo('demo2', 'demo123', 'demo456');
  assert.equal((await invokeFrom(run.page, 'get_session')).username, 'demo2');
  assert.equal(await run.store(() => window.__tesserinPage.feedStore.session.username), 'demo2');
  await run.quitProgram();

  await run.restartWithoutHistory();
  await run.expectWholeAs('demo2', { saved: [saved], later: [later] });
});

test('whoever takes the freed name next starts with nothing of the old holder', async () => {
  await run.signOut();
  await run.signIn('alice', 'alice123');
  await run.renameTo('demo', 'alice123', 'alice456');
  // Signing in again reads the lists from storage under the name.
  await run.signOut();
  await run.signIn('demo', 'alice456');
  const taken = await run.lists();
  assert.deepEqual(taken.saved, []);
  assert.deepEqual(taken.later, []);
  assert.equal(taken.listed, 0);
});

test('a rename the settings file could not take is the name of the next start too', async () => {
  // The tests above left demo renamed on the service and reading lists under demo2's keys.
  await run.startDemo();
  const { saved, later } = await run.keepTwoMessages();

  // The account centre saves the profile it loads, so the file can still be written until then.
  await run.fillRename('demo2', 'demo123', 'demo456');
  // A folder where settings.json is renamed to: every write of it fails, also for root.
  const settingsPath = join(programFolder(run.session.temp, 'config'), 'settings.json');
  const leftAsItWas = readFileSync(settingsPath, 'utf8');
  rmSync(settingsPath);
  mkdirSync(settingsPath);
  assert.match(await run.refusedSave(), /os error/);
  // The service has renamed the account: the program goes on as demo2, and so does the page.
  assert.equal((await invokeFrom(run.page, 'get_session')).username, 'demo2');
  await run.workspaceOf('demo2');
  await run.quitProgram();

  // The file as the run found it, since it could write nothing over it.
  rmSync(settingsPath, { recursive: true });
  writeFileSync(settingsPath, leftAsItWas, { mode: 0o600 });
  await run.restartWithoutHistory();
  await run.expectWholeAs('demo2', { saved: [saved], later: [later] });
  // The folder can be written again: the name is in the file, and nothing waits beside the caches.
  assert.equal(JSON.parse(readFileSync(settingsPath, 'utf8')).username, 'demo2');
  assert.deepEqual(run.recordsBesideTheCaches(), []);
});

test('a rename the program could not write down starts again under the old name, with everything', async () => {
  // Something that cannot be read where the record of the rename goes: nothing may move then.
  const { saved, later, record } = await run.renameUnrecorded();
  assert.deepEqual(run.cacheFiles(), ['lorvex_demo.db']);
  await run.quitProgram();

  rmSync(record, { recursive: true });
  await run.restartWithoutHistory();
  // Nothing on disk said demo2: the start runs as demo and finds its cache and lists there.
  await run.expectWholeAs('demo', { saved: [saved], later: [later] });
  const settingsPath = join(programFolder(run.session.temp, 'config'), 'settings.json');
  assert.equal(JSON.parse(readFileSync(settingsPath, 'utf8')).username, 'demo');
  assert.deepEqual(run.recordsBesideTheCaches(), []);
});
