// Drives tesserin-probe through its stdin and checks its output lines and the settings file it
// writes, with HOME and the XDG folders pointed at a temporary folder.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { probeEnvironment, startService } from './probe_setup.mjs';

const probe = process.argv[2];
const serviceScript = process.argv[3];
const kLineTimeoutMs = 15000;
const home = mkdtempSync(join(tmpdir(), 'tesserin-probe-'));
const env = probeEnvironment(home);

const settingsPath = join(home, 'config', 'app.tesserin.desktop', 'settings.json');

// Output lines of a running process, awaited one condition at a time.
function lineWatcher(stream) {
  const seen = [];
  let waiting = null;
  createInterface({ input: stream }).on('line', (text) => {
    seen.push(JSON.parse(text));
    waiting?.check();
  });
  return {
    seen,
    next(predicate, what) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${what} in ${JSON.stringify(seen)}`)), kLineTimeoutMs);
        waiting = {
          check() {
            const found = seen.find(predicate);
            if (found) {
              clearTimeout(timer);
              waiting = null;
              resolve(found);
            }
          },
        };
        waiting.check();
      });
    },
  };
}

// A sign-in against the service stand-in, then the live feed: its events reach stdout as they
// happen, while the replies keep the order of the commands.
async function liveRun() {
  const { service, url } = await startService(serviceScript);
  try {
    const child = spawn(probe, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    const out = lineWatcher(child.stdout);
    const send = (line) => child.stdin.write(JSON.stringify(line) + '\n');

    send({ cmd: 'login', args: { server: url, username: 'demo', password: 'demo123' } });
    const login = await out.next((l) => 'reply' in l, 'login reply');
    assert.equal(login.reply.ok, true, JSON.stringify(login));
    assert.equal(login.reply.value.logged_in, true);
    const saved = JSON.parse(readFileSync(settingsPath, 'utf8'));
    assert.equal(saved.server_url, url);
    assert.equal(saved.username, 'demo');
    assert.notEqual(saved.token, '');
    assert.equal(saved.theme, 'ocean', 'the sign-in keeps the saved preferences');

    send({ cmd: 'start_stream' });
    await out.next((l) => l.event === 'lorvex:stream' && l.payload.state === 'online', 'online state');
    const published = await fetch(`${url}/__control/publish`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ title: '探针消息', body: '正文', channel_id: 2 }),
    }).then((response) => response.json());
    const event = await out.next((l) => l.event === 'lorvex:event' && l.payload.id === published.id, 'message event');
    assert.equal(event.payload.title, '探针消息');

    send({ cmd: 'local_history', args: { limit: 1 } });
    send({ cmd: 'stop_stream' });
    child.stdin.end();
    assert.equal(await exited, 0);

    const replies = out.seen.filter((l) => 'reply' in l).map((l) => l.reply);
    assert.equal(replies.length, 4);
    assert.deepEqual(replies[1], { ok: true, value: null });
    assert.equal(replies[2].ok, true);
    assert.deepEqual(
      replies[2].value.map((m) => [m.id, m.title, m.channel_id]),
      [[published.id, '探针消息', 2]],
    );
    assert.deepEqual(replies[3], { ok: true, value: null });
  } finally {
    service.kill('SIGTERM');
  }
}

function run(lines) {
  const result = spawnSync(probe, [], {
    env,
    input: lines.map((line) => (typeof line === 'string' ? line : JSON.stringify(line))).join('\n') + '\n',
    encoding: 'utf8',
    timeout: 30000,
  });
  assert.equal(result.status, 0, `probe failed: ${result.stderr}`);
  const out = result.stdout
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line));
  return { out, replies: out.filter((line) => 'reply' in line).map((line) => line.reply) };
}

try {
  // A first run: defaults, an asynchronous argument error answered in its place, a change that
  // is saved, page events and window operations, an unknown name and raw argument text.
  const first = run([
    { cmd: 'get_preferences' },
    { cmd: 'login', args: { username: 'u' } },
    { cmd: 'set_theme', args: { theme: 'ocean' } },
    { cmd: 'set_bubble_badge', args: { count: 3 } },
    { cmd: 'finish_splash' },
    { cmd: 'Login', args: {} },
    { cmd: 'set_server', args: '{"server":null}' },
    '',
    { wait_ms: 20 },
    { cmd: 'get_session' },
  ]);
  const r = first.replies;
  assert.equal(r.length, 8);
  assert.deepEqual(r[0], {
    ok: true,
    value: { theme: 'red', sound_choice: 'system', channel_order: [], custom_color: '#c8102e' },
  });
  assert.equal(r[1].ok, false);
  assert.match(r[1].error, /login/);
  assert.match(r[1].error, /password/);
  assert.equal(r[2].ok, true);
  assert.equal(r[2].value.theme, 'ocean');
  assert.deepEqual(r[3], { ok: true, value: null });
  assert.deepEqual(r[4], { ok: true, value: null });
  assert.deepEqual(r[5], { ok: false, error: '未知命令：Login' });
  assert.equal(r[6].ok, false);
  assert.match(r[6].error, /set_server/);
  assert.match(r[6].error, /server/);
  assert.equal(r[7].ok, true);
  assert.equal(r[7].value.logged_in, false);

  // Events are written as they happen, replies in command order.
  const events = first.out.filter((line) => 'event' in line);
  assert.deepEqual(events, [
    { event: 'bubble:badge', payload: 3 },
    { event: 'host:restore_main_window', payload: null },
  ]);
  const badge = first.out.findIndex((line) => line.event === 'bubble:badge');
  assert.ok(badge < first.out.findIndex((line) => line.reply?.value === null));

  assert.equal(JSON.parse(readFileSync(settingsPath, 'utf8')).theme, 'ocean');

  // A second run in the same folders starts from the saved settings.
  const second = run([{ cmd: 'get_preferences' }]);
  assert.equal(second.replies.length, 1);
  assert.equal(second.replies[0].value.theme, 'ocean');

  // Lines that are not commands are answered in their place rather than stopping the run.
  const third = run(['not json', { cmd: 'get_preferences' }, { cmd: 'bubble_badge' }]);
  assert.equal(third.replies[0].ok, false);
  assert.equal(third.replies[1].value.theme, 'ocean');
  assert.deepEqual(third.replies[2], { ok: true, value: 0 });

  await liveRun();
  console.log('probe_test: ok');
} finally {
  rmSync(home, { recursive: true, force: true });
}
