// A private session bus with a real notification service (dunst) and a recorder that watches the
// Notify calls on that bus, so tests can see which system notifications the program asked for and
// click one as a user would.
import { execFile } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const SERVICE = 'org.freedesktop.Notifications';
const BUS_START_TIMEOUT_MS = 10000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Turns dbus-monitor's text into one record per Notify call: {app, summary, body, actions}. */
export function createNotifyParser(onNotify) {
  let current = null;
  let inActions = false;
  const finish = () => {
    if (current) onNotify(current);
    current = null;
    inActions = false;
  };
  const strings = [];
  return (line) => {
    if (/^(method call|signal|method return|error) /.test(line)) {
      finish();
      if (/member=Notify$/.test(line) && line.startsWith('method call')) {
        current = { app: '', summary: '', body: '', actions: [] };
        strings.length = 0;
      }
      return;
    }
    if (!current) return;
    const text = /^\s+string "(.*)"$/.exec(line);
    if (/^\s+array \[$/.test(line) && strings.length === 4 && current.actions.length === 0) inActions = true;
    else if (/^\s+\]$/.test(line)) inActions = false;
    if (!text) return;
    const value = text[1].replace(/\\"/g, '"');
    if (inActions) {
      current.actions.push(value);
      return;
    }
    strings.push(value);
    if (strings.length === 1) current.app = value;
    if (strings.length === 3) current.summary = value;
    if (strings.length === 4) current.body = value;
  };
}

async function serviceOwned(address) {
  try {
    const { stdout } = await run('dbus-send', [
      `--bus=${address}`,
      '--print-reply',
      '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner',
      `string:${SERVICE}`,
    ]);
    return /boolean true/.test(stdout);
  } catch {
    return false;
  }
}

/**
 * @param {{temp: string, display: string, spawnChild: Function}} options spawnChild(name, command,
 *   args, spawnOptions) starts a child that the session ends with the others
 */
export async function startNotificationBus({ temp, display, spawnChild }) {
  const address = `unix:path=${join(temp, 'session-bus')}`;
  const children = [];
  const daemon = spawnChild(
    'dbus-daemon',
    'dbus-daemon',
    ['--session', '--nofork', '--nopidfile', `--address=${address}`, '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] },
  );
  children.push(daemon);
  await Promise.race([
    new Promise((resolve) => daemon.process.stdout.once('data', resolve)),
    sleep(BUS_START_TIMEOUT_MS).then(() => {
      throw new Error('the session bus did not start');
    }),
  ]);
  const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address };
  children.push(spawnChild('dunst', 'dunst', [], { stdio: 'ignore', env }));

  const seen = [];
  const monitor = spawnChild(
    'dbus-monitor',
    'dbus-monitor',
    [
      '--address',
      address,
      `type='method_call',interface='${SERVICE}',member='Notify'`,
      // The recorder's own queries: each one ends the record of the call printed before it.
      `type='method_call',interface='org.freedesktop.DBus',member='NameHasOwner'`,
    ],
    { stdio: ['ignore', 'pipe', 'ignore'], env },
  );
  children.push(monitor);
  const parse = createNotifyParser((notification) => seen.push(notification));
  createInterface({ input: monitor.process.stdout }).on('line', parse);
  const deadline = Date.now() + BUS_START_TIMEOUT_MS;
  while (!(await serviceOwned(address))) {
    if (Date.now() > deadline) throw new Error('no notification service on the private bus');
    await sleep(100);
  }

  const recorder = {
    /** Every Notify call seen so far (the last one becomes visible once another bus message follows). */
    async list() {
      // Any bus traffic ends dbus-monitor's current record; this query is harmless.
      await serviceOwned(address);
      await sleep(50);
      return [...seen];
    },
    /** Clicks the newest notification's default action, as a user's click on it would. */
    async clickNewest() {
      await run('dunstctl', ['action', '0'], { env });
    },
    count: () => seen.length,
  };
  return { address, children, recorder };
}
