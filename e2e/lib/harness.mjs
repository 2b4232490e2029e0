// Starts the service stand-in and the real program under a private X server, connects to the
// program's pages over the remote-debugging protocol, and tears everything down by PID.
import { execFile, spawn } from 'node:child_process';
import {
  mkdtempSync,
  mkdirSync,
  rmSync,
  createWriteStream,
  readFileSync,
  writeFileSync,
  existsSync,
  chmodSync,
} from 'node:fs';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import net from 'node:net';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { startNotificationBus } from './notifications.mjs';

export const ROOT = resolve(import.meta.dirname, '../..');
const SCREEN = '1280x800x24';
const START_TIMEOUT_MS = 20000;
const STOP_GRACE_MS = 5000;
const LOG_TAIL_LINES = 40;
const DEFAULT_IDENTIFIER = 'app.tesserin.desktop';

// Playwright's injected script calls Element.prototype.checkVisibility, which Chromium 102 lacks.
const CHECK_VISIBILITY_POLYFILL = `if (!Element.prototype.checkVisibility) {
  Element.prototype.checkVisibility = function () {
    for (let e = this; e; e = e.parentElement) if (getComputedStyle(e).display === 'none') return false;
    return this.getClientRects().length > 0 || getComputedStyle(this).display === 'contents';
  };
}`;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` until it answers something truthy; the error names what was awaited. */
export async function waitFor(what, probe, { timeout = 15000, interval = 100, describe } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) {
      const extra = describe ? `\n${await describe()}` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${extra}`);
    }
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

function getJson(url) {
  return new Promise((resolveJson) => {
    const request = http.get(url, (response) => {
      let body = '';
      response.on('data', (c) => (body += c));
      response.on('end', () => {
        try {
          resolveJson(JSON.parse(body));
        } catch {
          resolveJson(null);
        }
      });
    });
    request.on('error', () => resolveJson(null));
    request.setTimeout(1000, () => request.destroy());
  });
}

// Process groups still running; ended by PID if the test process itself goes away early.
const running = new Set();
process.on('exit', () => {
  for (const pid of running) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  }
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => process.exit(1));
}

/** A started child in its own process group, so its helpers go with it. */
export class Child {
  constructor(name, command, args, options) {
    this.name = name;
    this.process = spawn(command, args, { ...options, detached: true });
    if (this.process.pid) running.add(this.process.pid);
    this.exit = new Promise((resolveExit) => {
      this.process.on('exit', (code, signal) => resolveExit({ code, signal }));
      this.process.on('error', (error) => resolveExit({ code: null, signal: null, error }));
    });
    this.exited = false;
    this.exit.then(() => {
      this.exited = true;
      running.delete(this.process.pid);
    });
  }

  async stop() {
    if (this.exited) return;
    const pid = this.process.pid;
    try {
      process.kill(-pid, 'SIGTERM');
    } catch {
      return;
    }
    const done = await Promise.race([this.exit.then(() => true), sleep(STOP_GRACE_MS).then(() => false)]);
    if (!done) await this.kill();
  }

  /** Ends the whole group at once, as a crash or `kill -9` would: nothing gets to clean up. */
  async kill() {
    if (this.exited) return;
    try {
      process.kill(-this.process.pid, 'SIGKILL');
    } catch {}
    await this.exit;
  }
}

/**
 * A private X server with one screen of `screen` ("WIDTHxHEIGHTxDEPTH"). `keepState` keeps what
 * clients leave on the server (root window properties) after the last of them disconnects, which
 * Xvfb otherwise resets.
 */
export async function startXServer({ screen = SCREEN, keepState = false } = {}) {
  // -displayfd lets the server pick a free display and tell us once it accepts connections.
  const args = ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', ...(keepState ? ['-noreset'] : [])];
  const x = new Child('Xvfb', 'Xvfb', args, {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const number = await Promise.race([
    new Promise((resolveNumber) => {
      let text = '';
      // The pipe breaks when the server stops; that is no failure of anyone's.
      x.process.stdio[3].on('error', () => {});
      x.process.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolveNumber(text.trim());
      });
    }),
    x.exit.then(({ code }) => {
      throw new Error(`Xvfb ended early (exit ${code})`);
    }),
  ]);
  return { x, display: `:${number}` };
}

function xprop(display, args) {
  return new Promise((resolveRun, reject) =>
    execFile('xprop', args, { env: { ...process.env, DISPLAY: display } }, (error, stdout) =>
      error ? reject(error) : resolveRun(stdout),
    ),
  );
}

/** The root window's _NET_WORKAREA of the first desktop ({x, y, width, height}), or null. */
export async function workArea(display) {
  const values = /=\s*(-?\d+), (-?\d+), (\d+), (\d+)/.exec(await xprop(display, ['-root', '_NET_WORKAREA']));
  if (!values) return null;
  const [x, y, width, height] = values.slice(1).map(Number);
  return { x, y, width, height };
}

/**
 * Tells the programs on `display` that only `area` ({x, y, width, height}) of the screen is free.
 * A panel reserves its edge with _NET_WM_STRUT_PARTIAL and the window manager publishes what is
 * left as _NET_WORKAREA on the root window, which Qt on xcb reads as the screen's available
 * geometry, with or without a window manager running. Without one, this sets the property
 * directly; it lasts only on a server started with `keepState` (or with another client connected
 * throughout), since Xvfb resets the root window when its last client disconnects.
 */
export async function publishWorkArea(display, { x, y, width, height }) {
  await xprop(display, [
    '-root',
    '-f',
    '_NET_WORKAREA',
    '32cccc',
    '-set',
    '_NET_WORKAREA',
    `${x}, ${y}, ${width}, ${height}`,
  ]);
}

/**
 * A small window manager (openbox: it draws a title bar and frame, and turns panels' struts into
 * the work area) and, with `panel` > 0, a panel of that many pixels along the bottom edge that
 * reserves its strip (trayer, which also hosts tray icons). Without the window manager the work
 * area is published by hand (publishWorkArea). Answers the started children once both are in place.
 */
async function startDesktop(display, { windowManager, panel }) {
  const env = { ...process.env, DISPLAY: display };
  const children = [];
  if (windowManager) {
    children.push(new Child('openbox', 'openbox', ['--sm-disable'], { stdio: 'ignore', env }));
    await waitFor('the window manager', async () =>
      /window id/.test(await xprop(display, ['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => '')),
    );
  }
  if (panel > 0) {
    const { width, height } = await rootSize(display);
    const free = { x: 0, y: 0, width, height: height - panel };
    const args = ['--edge', 'bottom', '--heighttype', 'pixel', '--height', String(panel), '--widthtype', 'percent'];
    args.push('--width', '100', '--SetDockType', 'true', '--SetPartialStrut', 'true', '--expand', 'true');
    children.push(new Child('trayer', 'trayer', args, { stdio: 'ignore', env }));
    if (!windowManager) await publishWorkArea(display, free);
    await waitFor(`a work area without the panel's ${panel} px`, async () => {
      const area = await workArea(display).catch(() => null);
      return area && area.height === free.height;
    });
  }
  return children;
}

async function rootSize(display) {
  const text = await new Promise((resolveRun, reject) =>
    execFile('xwininfo', ['-root'], { env: { ...process.env, DISPLAY: display } }, (error, stdout) =>
      error ? reject(error) : resolveRun(stdout),
    ),
  );
  return {
    width: Number(/Width:\s+(\d+)/.exec(text)[1]),
    height: Number(/Height:\s+(\d+)/.exec(text)[1]),
  };
}

/** A service stand-in of its own on a free loopback port; `name` labels its process in the logs. */
export async function startService(name = 'service') {
  const service = new Child(name, process.execPath, [join(ROOT, 'devservice/server.mjs'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: service.process.stdout });
  const url = await Promise.race([
    new Promise((resolveUrl) =>
      lines.on('line', (line) => {
        const match = /listening on (http:\/\/\S+)/.exec(line);
        if (match) resolveUrl(match[1]);
      }),
    ),
    service.exit.then(({ code }) => {
      throw new Error(`service stand-in ended early (exit ${code})`);
    }),
  ]);
  return { service, url };
}

export function programPath() {
  const buildDir = resolve(ROOT, process.env.TESSERIN_BUILD_DIR ?? 'build');
  return join(buildDir, 'src/desktop/tesserin');
}

async function applyCompat(context, page) {
  const cdp = await context.newCDPSession(page);
  // Every context, also those created by later navigations and Playwright's own utility world.
  cdp.on('Runtime.executionContextCreated', ({ context: created }) => {
    cdp
      .send('Runtime.evaluate', {
        expression: CHECK_VISIBILITY_POLYFILL,
        contextId: created.id,
      })
      .catch(() => {});
  });
  await cdp.send('Runtime.enable');
}

/** A CMake cache setting of the build (undefined when the build has none). */
export function buildSetting(name) {
  const buildDir = resolve(ROOT, process.env.TESSERIN_BUILD_DIR ?? 'build');
  try {
    const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
    return new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm').exec(cache)?.[1];
  } catch {
    return undefined;
  }
}

/** The program's configuration folder name, as the build names it. */
function programIdentifier() {
  return buildSetting('TESSERIN_IDENTIFIER') || DEFAULT_IDENTIFIER;
}

/** The program's own folder below a session's `root` folder ("config", "data") in `temp`. */
export function programFolder(temp, root) {
  return join(temp, root, programIdentifier());
}

/** The environment of a web-engine program with its folders below `temp`, on `display`. */
export function privateEnvironment(temp, display) {
  // The program's system opener: it records what the program hands over instead of starting a
  // browser, so tests can tell what was opened (openedAddresses).
  mkdirSync(join(temp, 'bin'), { recursive: true });
  writeFileSync(join(temp, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(temp, 'opened.log')}'\n`, {
    mode: 0o755,
  });
  return {
    PATH: `${join(temp, 'bin')}:${process.env.PATH}`,
    LANG: 'C.UTF-8',
    DISPLAY: display,
    HOME: join(temp, 'home'),
    XDG_CONFIG_HOME: join(temp, 'config'),
    XDG_DATA_HOME: join(temp, 'data'),
    XDG_CACHE_HOME: join(temp, 'cache'),
    XDG_RUNTIME_DIR: join(temp, 'runtime'),
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --log-level=3',
    QT_LOGGING_RULES: 'qt.webenginecontext.info=false',
  };
}

/** A settings.json for a stored session of the stand-in's seeded demo account. */
export function demoSettings(serverUrl, overrides = {}) {
  return {
    server_url: serverUrl,
    token: 'demo-token',
    username: 'demo',
    display_name: null,
    avatar_url: null,
    role: 'publisher',
    cache_retention_days: 30,
    theme: 'red',
    sound_choice: 'system',
    channel_order: [],
    custom_color: '#c8102e',
    ...overrides,
  };
}

/**
 * Starts X, the stand-in and the program.
 * @param {object} options
 * @param {string} [options.dir] the folders of an earlier session to start on again (kept by
 *   `stopSession(session, { keepDir: true })`), so a test can restart the program on the same profile
 * @param {(serverUrl: string) => object} [options.settings] the settings.json to start with
 * @param {boolean} [options.sessionBus] a private session bus with a notification service that
 *   records what it is asked to show (session.notifications)
 * @param {(display: string) => Promise<any>} [options.onDisplay] runs once X is up, before the
 *   program; its answer is kept as session.watch
 * @param {(context: {temp, env, serviceUrl}) => Promise<void>} [options.beforeLaunch] runs with the
 *   program's environment ready, just before it starts (session.launchedAt: its start, epoch ms)
 * @param {string} [options.program] another copy of the program to run (e.g. an installed one)
 * @param {object} [options.env] further environment variables for the program
 * @param {string} [options.screen] the display's size and depth ("1366x768x24"; 1280x800 by default)
 * @param {boolean} [options.windowManager] a window manager that frames the program's windows
 * @param {number} [options.panel] the height of a panel along the bottom edge that keeps its strip
 */
export async function startSession({
  compositor = false,
  tray = false,
  settings,
  sessionBus = false,
  onDisplay,
  beforeLaunch,
  dir,
  program = programPath(),
  env: extraEnv = {},
  screen,
  windowManager = false,
  panel = 0,
} = {}) {
  if (!existsSync(program)) throw new Error(`program not built: ${program}`);
  const temp = dir ?? mkdtempSync(join(tmpdir(), 'tesserin-e2e-'));
  const children = [];
  const session = { temp, children };
  try {
    const { x, display } = await startXServer({ screen, keepState: panel > 0 });
    children.push(x);
    if (windowManager || panel > 0) children.push(...(await startDesktop(display, { windowManager, panel })));
    if (compositor)
      children.push(
        new Child('xcompmgr', 'xcompmgr', [], {
          stdio: 'ignore',
          env: { ...process.env, DISPLAY: display },
        }),
      );
    if (tray)
      children.push(
        new Child('trayer', 'trayer', ['--edge', 'top', '--align', 'right'], {
          stdio: 'ignore',
          env: { ...process.env, DISPLAY: display },
        }),
      );
    // Whatever must watch the screen from before the program's first window.
    if (onDisplay) session.watch = await onDisplay(display);
    const { service, url } = await startService();
    children.push(service);

    for (const sub of ['home', 'config', 'data', 'cache', 'runtime']) mkdirSync(join(temp, sub), { recursive: true });
    chmodSync(join(temp, 'runtime'), 0o700);
    if (settings) {
      const configDir = programFolder(temp, 'config');
      mkdirSync(configDir, { recursive: true, mode: 0o700 });
      writeFileSync(join(configDir, 'settings.json'), JSON.stringify(settings(url), null, 2), { mode: 0o600 });
    }
    let busAddress = `unix:path=${join(temp, 'no-bus')}`;
    if (sessionBus) {
      const bus = await startNotificationBus({ temp, display, spawnChild: (...a) => new Child(...a) });
      children.push(...bus.children);
      busAddress = bus.address;
      session.notifications = bus.recorder;
    }
    session.launchEnv = {
      ...privateEnvironment(temp, display),
      // Without a private bus, notifications take their logged fallback instead of reaching the desktop.
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      TESSERIN_SERVER_URL: url,
      ...extraEnv,
    };
    Object.assign(session, { display, serviceUrl: url, program, openedLog: join(temp, 'opened.log') });
    await launchProgram(session, beforeLaunch);
    return session;
  } catch (error) {
    await stopSession(session);
    throw error;
  }
}

async function launchProgram(session, beforeLaunch) {
  const debugPort = await freePort();
  const logPath = join(session.temp, 'program.log');
  // A restart writes on below the first run's lines.
  const log = createWriteStream(logPath, { flags: 'a' });
  const env = { ...session.launchEnv, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` };
  if (beforeLaunch) await beforeLaunch({ temp: session.temp, env, serviceUrl: session.serviceUrl });
  session.launchedAt = Date.now();
  const app = new Child('tesserin', session.program, [], { stdio: ['ignore', 'pipe', 'pipe'], cwd: session.temp, env });
  app.process.stdout.pipe(log);
  app.process.stderr.pipe(log);
  session.children.push(app);
  Object.assign(session, { app, logPath });

  const endpoint = `http://127.0.0.1:${debugPort}`;
  await waitFor(
    'the remote-debugging endpoint',
    async () => app.exited || (await getJson(`${endpoint}/json/version`)),
    {
      timeout: START_TIMEOUT_MS,
    },
  );
  if (app.exited) throw new Error(`program ended at start: ${JSON.stringify(await app.exit)}\n${logTail(logPath)}`);
  const browser = await chromium.connectOverCDP(endpoint, {
    noDefaults: true,
  });
  const context = browser.contexts()[0];
  const prepared = new WeakMap();
  const prepare = (page) => {
    if (!prepared.has(page))
      prepared.set(
        page,
        applyCompat(context, page).catch(() => {}),
      );
    return prepared.get(page);
  };
  context.pages().forEach(prepare);
  context.on('page', prepare);
  Object.assign(session, { browser, context, prepare });
}

/**
 * Ends the program alone; X and the stand-in, with everything published to it, keep running.
 * `kill` ends it as a crash would (SIGKILL to its process group) instead of asking it to quit.
 */
export async function stopProgram(session, { kill = false } = {}) {
  await session.browser?.close().catch(() => {});
  session.browser = null;
  if (kill) await session.app.kill();
  else await session.app.stop();
  session.children = session.children.filter((child) => child !== session.app);
}

/** Starts the program again on the same folders, display and stand-in (after `stopProgram`). */
export async function startProgram(session) {
  await launchProgram(session);
  return session;
}

/** The addresses the program handed to the system opener so far, in order. */
export function openedAddresses(session) {
  try {
    return readFileSync(session.openedLog, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export function logTail(path, lines = LOG_TAIL_LINES) {
  try {
    return readFileSync(path, 'utf8').split('\n').slice(-lines).join('\n');
  } catch {
    return '';
  }
}

/**
 * The page showing `path` (e.g. "/bubble.html"), ready for Playwright. A page is listed only once
 * its renderer has answered the debugging client's set-up; with every window of ours in one
 * renderer, a window opened right after a busy moment of another page was once listed late.
 */
export async function pageAt(session, path, timeout = 30000) {
  const page = await waitFor(
    `a page at ${path}`,
    () => session.context.pages().find((p) => new URL(p.url(), 'app://localhost').pathname === path),
    {
      timeout,
      describe: () =>
        `pages: ${session.context
          .pages()
          .map((p) => p.url())
          .join(', ')}`,
    },
  );
  await session.prepare(page);
  await page.waitForFunction(
    () =>
      (document.readyState === 'complete' && '__tesserinHost' in window) ||
      !document.querySelector('script[type=module]'),
    null,
    { timeout },
  );
  return page;
}

/** Invokes a host command from inside a page, through that page's own bridge client. */
export function invokeFrom(page, command, args = {}) {
  return page.evaluate(([c, a]) => window.__tesserinHost.invoke(c, a), [command, args]);
}

export async function stopSession(session, { keepDir = false } = {}) {
  if (session.browser) await session.browser.close().catch(() => {});
  for (const child of [...session.children].reverse()) await child.stop();
  if (!keepDir) rmSync(session.temp, { recursive: true, force: true });
}
