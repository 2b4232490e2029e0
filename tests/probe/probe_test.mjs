// Drives tesserin-probe through its stdin and checks its output lines and the settings file it
// writes, with HOME and the XDG folders pointed at a temporary folder.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const probe = process.argv[2];
const home = mkdtempSync(join(tmpdir(), 'tesserin-probe-'));
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CACHE_HOME: join(home, 'cache'),
  QT_QPA_PLATFORM: 'offscreen',
};

function run(lines) {
  const result = spawnSync(probe, [], {
    env,
    input: lines.map((line) => (typeof line === 'string' ? line : JSON.stringify(line))).join('\n') + '\n',
    encoding: 'utf8',
    timeout: 30000,
  });
  assert.equal(result.status, 0, `probe failed: ${result.stderr}`);
  const out = result.stdout.split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
  return { out, replies: out.filter((line) => 'reply' in line).map((line) => line.reply) };
}

try {
  // A first run: defaults, an asynchronous argument error answered in its place, a change that
  // is saved, an unknown name and raw argument text.
  const first = run([
    { cmd: 'get_preferences' },
    { cmd: 'login', args: { username: 'u' } },
    { cmd: 'set_theme', args: { theme: 'ocean' } },
    { cmd: 'Login', args: {} },
    { cmd: 'set_server', args: '{"server":null}' },
    '',
    { wait_ms: 20 },
    { cmd: 'get_session' },
  ]);
  const r = first.replies;
  assert.equal(r.length, 6);
  assert.deepEqual(r[0], {
    ok: true,
    value: { theme: 'red', sound_choice: 'system', channel_order: [], custom_color: '#c8102e' },
  });
  assert.equal(r[1].ok, false);
  assert.match(r[1].error, /login/);
  assert.match(r[1].error, /password/);
  assert.equal(r[2].ok, true);
  assert.equal(r[2].value.theme, 'ocean');
  assert.deepEqual(r[3], { ok: false, error: '未知命令：Login' });
  assert.equal(r[4].ok, false);
  assert.match(r[4].error, /set_server/);
  assert.match(r[4].error, /server/);
  assert.equal(r[5].ok, true);
  assert.equal(r[5].value.logged_in, false);

  const settingsPath = join(home, 'config', 'app.tesserin.desktop', 'settings.json');
  assert.equal(JSON.parse(readFileSync(settingsPath, 'utf8')).theme, 'ocean');

  // A second run in the same folders starts from the saved settings.
  const second = run([{ cmd: 'get_preferences' }]);
  assert.equal(second.replies.length, 1);
  assert.equal(second.replies[0].value.theme, 'ocean');

  // Lines that are not commands are answered in their place rather than stopping the run.
  const third = run(['not json', { cmd: 'get_preferences' }]);
  assert.equal(third.replies[0].ok, false);
  assert.equal(third.replies[1].value.theme, 'ocean');

  console.log('probe_test: ok');
} finally {
  rmSync(home, { recursive: true, force: true });
}
