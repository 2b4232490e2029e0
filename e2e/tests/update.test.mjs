// The update dialog in the real program, installed into a temporary prefix, against a local
// HTTPS release server whose certificate and signing key only this test knows: the up-to-date
// toast, a failed check, an offer with its notes, a refused package, and a download that runs
// to its end and replaces the installed program with the CPack package.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import https from 'node:https';
import { join, resolve } from 'node:path';
import {
  ROOT,
  buildSetting,
  demoSettings,
  logTail,
  pageAt,
  sleep,
  startSession,
  stopSession,
  waitFor,
} from '../lib/harness.mjs';
import { selfSignedCertificate } from '../lib/tls.mjs';

const RUNNING_VERSION = '0.9.0';
const OFFERED_VERSION = '9.9.0';
const NOTES = '## 本次更新\n- 修复了通知点击无响应\n\n  * 启动更快';
// Small pieces with pauses, so the page sees the download move.
const CHUNK_BYTES = 64 * 1024;
const CHUNK_PAUSE_MS = 60;
const AUTO_CHECK_SETTLE_MS = 500;

let session;
let page;
let work;
let server;
let serverUrl;
let manifest = { version: RUNNING_VERSION, platforms: {} }; // an object, or a text sent as it is
let manifestRequests = 0;
let packageBytes;
let tamperedBytes;
let signature;

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.error || result.status !== 0)
    throw new Error(`${command} ${args.join(' ')} failed: ${result.error?.message ?? result.stderr}`);
  return result.stdout;
}

function buildDir() {
  return resolve(ROOT, process.env.TESSERIN_BUILD_DIR ?? 'build');
}

function send(response, body, type) {
  response.writeHead(200, { 'content-type': type, 'content-length': body.length });
  let offset = 0;
  const next = () => {
    if (offset >= body.length) return response.end();
    const piece = body.subarray(offset, offset + CHUNK_BYTES);
    offset += piece.length;
    response.write(piece);
    setTimeout(next, CHUNK_PAUSE_MS);
  };
  next();
}

function offer(packagePath) {
  return {
    version: OFFERED_VERSION,
    notes: NOTES,
    pub_date: '2026-12-01T08:00:00Z',
    platforms: { 'linux-x86_64': { url: `${serverUrl}${packagePath}`, signature } },
  };
}

before(async () => {
  // Without the overrides the program ignores the test's server, key and certificate below.
  assert.match(
    buildSetting('TESSERIN_UPDATE_OVERRIDES') ?? '',
    /^(on|true|yes|y|1)$/i,
    'the update test needs a build configured with -DTESSERIN_UPDATE_OVERRIDES=ON (scripts/setup makes one)',
  );
  work = run('mktemp', ['-d', '/tmp/tesserin-update-e2e-XXXXXX']).trim();
  // The program as a user has it: installed into a prefix, and the release package beside it.
  run('cmake', ['--install', buildDir(), '--prefix', join(work, 'prefix')]);
  run('cpack', ['-B', join(work, 'packages')], { cwd: buildDir() });
  const tarball = readdirSync(join(work, 'packages')).find((name) => name.endsWith('.tar.gz'));
  packageBytes = readFileSync(join(work, 'packages', tarball));
  tamperedBytes = Buffer.from(packageBytes);
  tamperedBytes[tamperedBytes.length >> 1] ^= 0x01;

  run('minisign', ['-G', '-W', '-p', join(work, 'release.pub'), '-s', join(work, 'release.key')]);
  run('minisign', [
    '-S',
    '-s',
    join(work, 'release.key'),
    '-m',
    join(work, 'packages', tarball),
    '-x',
    join(work, 'release.minisig'),
    '-t',
    `version:${OFFERED_VERSION} file:${tarball}`,
  ]);
  signature = readFileSync(join(work, 'release.minisig')).toString('base64');

  const tls = selfSignedCertificate(work);
  server = https.createServer({ key: tls.key, cert: tls.cert }, (request, response) => {
    if (request.url === '/latest.json') {
      manifestRequests += 1;
      const body = Buffer.from(typeof manifest === 'string' ? manifest : JSON.stringify(manifest));
      return send(response, body, 'application/json');
    }
    if (request.url === '/release.tar.gz') return send(response, packageBytes, 'application/gzip');
    if (request.url === '/tampered.tar.gz') return send(response, tamperedBytes, 'application/gzip');
    response.writeHead(404).end();
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  serverUrl = `https://127.0.0.1:${server.address().port}`;

  session = await startSession({
    settings: demoSettings,
    program: join(work, 'prefix', 'bin', 'tesserin'),
    env: {
      TESSERIN_UPDATE_MANIFEST_URL: `${serverUrl}/latest.json`,
      TESSERIN_UPDATE_PUBLIC_KEY: readFileSync(join(work, 'release.pub')).toString('base64'),
      TESSERIN_UPDATE_CA_FILE: tls.certPath,
    },
  });
  page = await pageAt(session, '/index.html');
  await page.locator('.app-header').waitFor({ timeout: 20000 });
  // The automatic check after sign-in comes first; a manual one made while it runs is dropped.
  await waitFor('the automatic check', () => manifestRequests > 0, { timeout: 20000 });
  await sleep(AUTO_CHECK_SETTLE_MS);
  assert.equal(await page.locator('.toast', { hasText: '版本' }).count(), 0, 'the automatic check shows no toast');
});

after(async () => {
  if (session) await stopSession(session);
  if (server) server.close();
  if (work) spawnSync('rm', ['-rf', work]);
});

const describe = async () => `--- log ---\n${logTail(session.logPath)}`;

async function checkFromTheHeaderMenu() {
  await page.locator('button[title="客户端设置"]').click();
  const entry = page.locator('.user-menu-item', { hasText: '检查更新' });
  assert.match(await entry.textContent(), /检查更新 （v0\.9\.0）/);
  await entry.click();
}

async function toastSaying(text) {
  await page.locator('.toast', { hasText: text }).first().waitFor({ timeout: 20000 });
}

test('a manual check without a newer version toasts the running version', async () => {
  manifest = { version: RUNNING_VERSION, platforms: {} };
  await checkFromTheHeaderMenu();
  await toastSaying(`已是最新版本 v${RUNNING_VERSION}`);
  assert.equal(await page.locator('.update-overlay').count(), 0);
});

test('a manifest that is not JSON fails the check with its reason', async () => {
  manifest = '<html>502 Bad Gateway</html>';
  await checkFromTheHeaderMenu();
  await toastSaying('检查更新失败：更新清单不是有效的 JSON');
});

test('a newer version opens the dialog with its notes', async () => {
  manifest = offer('/tampered.tar.gz');
  await checkFromTheHeaderMenu();
  const card = page.locator('.update-card');
  await card.waitFor();
  assert.equal(await card.locator('h2').textContent(), `发现新版本 v${OFFERED_VERSION}`);
  assert.match(await card.locator('.update-head p').textContent(), /^当前版本 v0\.9\.0 · 发布于 2026-12-0[12]$/);
  assert.deepEqual(await card.locator('.update-notes p').allTextContents(), [
    '## 本次更新',
    '修复了通知点击无响应',
    '启动更快',
  ]);
  assert.equal((await card.locator('.primary-button').textContent()).trim(), '立即更新');
});

test('a package that fails its signature is refused and the installed program stays', async () => {
  const program = join(work, 'prefix', 'bin', 'tesserin');
  const before = statSync(program);
  await page.locator('.update-card .primary-button').click();
  await toastSaying('更新失败：更新包的签名校验失败：内容与签名不符');
  assert.equal(await page.locator('.update-error').textContent(), '更新包的签名校验失败：内容与签名不符');
  assert.equal((await page.locator('.update-card .primary-button').textContent()).trim(), '立即更新');
  const after = statSync(program);
  assert.deepEqual([after.ino, after.size], [before.ino, before.size]);
  // Later: the offer is withdrawn and its handle released.
  await page.locator('.update-actions .footer-button').click();
  await page.locator('.update-overlay').waitFor({ state: 'detached' });
});

test('a signed package downloads with progress to the end and replaces the installed program', async () => {
  const program = join(work, 'prefix', 'bin', 'tesserin');
  const before = statSync(program);
  // The refusal toast of the check before may still be on screen; it must not count here.
  await page.locator('.toast', { hasText: '更新失败' }).first().waitFor({ state: 'detached', timeout: 10000 });
  manifest = offer('/release.tar.gz');
  await checkFromTheHeaderMenu();
  await page.locator('.update-card').waitFor();
  await page.locator('.update-card .primary-button').click();

  const texts = new Set();
  await waitFor(
    'the download to finish',
    async () => {
      const text = await page
        .locator('.update-progress-text')
        .textContent()
        .catch(() => '');
      if (text) texts.add(text);
      return text === '下载完成，正在启动安装…';
    },
    { timeout: 30000, interval: 20, describe },
  );
  const percents = [...texts].filter((t) => /^正在下载更新包 \d+%$/.test(t));
  assert.ok(percents.length >= 2, `seen: ${[...texts].join(' | ')}`);
  assert.equal(await page.locator('.update-progress-bar').getAttribute('style'), 'width: 100%;');
  assert.equal((await page.locator('.update-card .primary-button').textContent()).trim(), '正在更新…');
  assert.ok(await page.locator('.update-card .primary-button').isDisabled());

  // The package replaces the program: a new file under the old name, the one in the package.
  const installed = await waitFor('the program replaced', () => {
    const now = statSync(program);
    return now.ino !== before.ino && now;
  });
  const packed = run(
    'tar',
    [
      '-xzOf',
      join(
        work,
        'packages',
        readdirSync(join(work, 'packages')).find((n) => n.endsWith('.tar.gz')),
      ),
      'bin/tesserin',
    ],
    { encoding: 'buffer', maxBuffer: 1 << 28 },
  );
  assert.equal(installed.size, packed.length);
  await sleep(300);
  assert.deepEqual(await page.locator('.toast', { hasText: '更新失败' }).allTextContents(), []);
  assert.equal(await page.locator('.update-progress-text').textContent(), '下载完成，正在启动安装…');
  assert.ok(
    readdirSync(join(work, 'prefix', 'bin')).every((name) => !name.includes('tesserin-')),
    'no leftovers',
  );
});
