// The sign-in screen end to end, typing into the real fields of the real program against the service
// stand-in: service address, password sign-in and its failures, registration with and without SMS
// codes, password reset, WeChat QR tickets, sign-out, and where typed passwords may end up.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { invokeFrom, logTail, pageAt, sleep, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { visibleWindows } from '../lib/windows.mjs';
import { requestClose } from '../lib/x11.mjs';

const SIGN_IN_WINDOW = { width: 420, height: 680 };
const BUBBLE = { width: 76, height: 76 };
const DEFAULT_SERVER = 'https://feed.tesserin.app';

// Every password typed in this file; none may appear anywhere but in the requests to the service.
const WRONG_PASSWORD = 'wrong-Pa55!';
const REGISTER_PASSWORD = 'reg-Pa55word';
const RESET_PASSWORD = 'reset-Pa55';
const TYPED_PASSWORDS = [WRONG_PASSWORD, REGISTER_PASSWORD, RESET_PASSWORD];

let session;
let page;

async function control(path, body) {
  const response = await fetch(`${session.serviceUrl}/__control/${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(response.ok, `control ${path}: HTTP ${response.status}`);
  return response.json();
}

const requestsTo = async (method, path) =>
  (await control('requests')).filter((entry) => entry.method === method && entry.path === path);

async function smsCodeFor(phone, purpose) {
  const issued = (await control('sms')).filter((entry) => entry.phone === phone && entry.purpose === purpose);
  assert.ok(issued.length, `no ${purpose} code was sent to ${phone}`);
  return issued.at(-1).code;
}

function describeState() {
  return page
    .evaluate(() => document.querySelector('#app')?.innerText ?? '')
    .then((text) => `page text:\n${text}\n--- program log ---\n${logTail(session.logPath)}`)
    .catch(() => logTail(session.logPath));
}

/** Replaces a field's text by typing it key by key, as a user would. */
async function type(selector, text) {
  const field = page.locator(selector);
  await field.click();
  await field.fill('');
  if (text !== '') await field.pressSequentially(text);
}

const button = (text) => page.locator('button', { hasText: text });
const textOf = (selector) => page.locator(selector).innerText();

async function expectError(text) {
  await waitFor(`the error line "${text}"`, async () => (await page.locator('.form-error').count()) > 0, {
    describe: describeState,
  });
  await waitFor(`the error line to read "${text}"`, async () => (await textOf('.form-error')) === text, {
    describe: describeState,
  });
}

/** Sets the server field and leaves it, which applies the address and reloads the service's configuration. */
async function useServer(address) {
  if ((await page.locator('input[name=server]').count()) === 0) await button('服务器设置').click();
  await type('input[name=server]', address);
  await page.locator('input[name=server]').press('Tab');
}

async function reloadConfiguration() {
  await useServer(session.serviceUrl);
  await waitFor('the configuration answers', async () => (await requestsTo('GET', '/api/auth/wechat/config')).length);
}

async function signedIn() {
  return (await invokeFrom(page, 'get_session')).logged_in;
}

async function expectWorkspace(username) {
  await waitFor(
    'the sign-in screen to give way to the workspace',
    async () => (await page.locator('.login-page').count()) === 0,
    {
      describe: describeState,
    },
  );
  const current = await invokeFrom(page, 'get_session');
  assert.equal(current.logged_in, true);
  assert.equal(current.username, username);
}

const xdotool = (...args) =>
  promisify(execFile)('xdotool', args, { env: { ...process.env, DISPLAY: session.display } });

// Sign-out through the bubble's menu, the way a user switches accounts from the desktop.
async function signOut() {
  const windows = await visibleWindows(session.display);
  const main = windows.reduce((a, b) => (a.width * a.height >= b.width * b.height ? a : b));
  await requestClose(session.display, main.id);
  const bubble = await waitFor('the bubble', async () =>
    (await visibleWindows(session.display)).find((w) => w.width === BUBBLE.width && w.height === BUBBLE.height),
  );
  // The bubble's page must be up to answer the right click with its menu.
  const bubblePage = await pageAt(session, '/bubble.html');
  await bubblePage.locator('#initial').waitFor({ state: 'attached' });
  const shownWindows = async () =>
    (await xdotool('search', '--onlyvisible', '--name', '.*').catch(() => ({ stdout: '' }))).stdout
      .split(/\s+/)
      .filter(Boolean);
  const before = await shownWindows();
  await xdotool('mousemove', String(bubble.x + bubble.width / 2), String(bubble.y + bubble.height / 2), 'click', '3');
  await waitFor('the bubble menu', async () => (await shownWindows()).some((id) => !before.includes(id)));
  await sleep(200);
  // The menu: 显示主窗口, 账号中心, 退出登录 / 切换账号, —, 退出程序.
  await xdotool('key', 'Down', 'Down', 'Down', 'Return');
  await waitFor('the sign-in screen after signing out', async () => (await page.locator('.login-page').count()) === 1, {
    describe: describeState,
  });
  assert.equal(await signedIn(), false);
}

before(async () => {
  session = await startSession();
  page = await pageAt(session, '/index.html');
  await page.locator('.login-page').waitFor({ state: 'visible', timeout: 20000 });
});

after(async () => {
  if (session) await stopSession(session);
});

test('a fresh start shows the sign-in screen on the default address, and a typed address is applied', async () => {
  assert.equal(await signedIn(), false);
  assert.equal(await page.locator('.login-close').getAttribute('title'), '关闭');
  assert.equal(await page.locator('.login-lockup').getAttribute('alt'), 'Tesserin ORVANE-CORE');
  assert.equal(await page.locator('input[name=server]').count(), 0);
  await button('服务器设置').click();
  assert.equal(await page.locator('input[name=server]').inputValue(), DEFAULT_SERVER);
  assert.equal(await page.locator('input[name=server]').getAttribute('placeholder'), DEFAULT_SERVER);
  // Until a service answers, registration is offered and WeChat is not.
  assert.equal(await button('立即注册').count(), 1);
  assert.equal(await page.locator('.wechat-button').count(), 0);

  await control('reset', {});
  await type('input[name=server]', `  ${session.serviceUrl}/  `);
  await page.locator('input[name=server]').press('Tab');
  await page.locator('.wechat-button', { hasText: '微信扫码登录' }).waitFor();
  assert.equal(await page.locator('input[name=server]').inputValue(), `${session.serviceUrl}/`);
  assert.equal((await invokeFrom(page, 'get_session')).server_url, session.serviceUrl);
  assert.equal((await requestsTo('GET', '/api/public/config')).length, 1);
});

test('sign-in failures: missing fields, an unreachable service and a wrong password', async () => {
  await type('input[name=login-account]', '   ');
  await button('登 录').click();
  await expectError('请输入账号和密码');

  const unreachable = 'http://127.0.0.1:1';
  await useServer(unreachable);
  await type('input[name=login-account]', 'demo');
  await type('input[name=login-password]', WRONG_PASSWORD);
  await button('登 录').click();
  // The text the command itself fails with, asked for straight from the page.
  const transportText = await page.evaluate(
    (server) =>
      window.__tesserinHost.invoke('login', { server, username: 'demo', password: 'x' }).then(
        () => null,
        (error) => error,
      ),
    unreachable,
  );
  assert.ok(transportText?.includes('127.0.0.1:1'), transportText);
  await expectError(transportText);

  await useServer(session.serviceUrl);
  await control('clear-requests', {});
  await type('input[name=login-account]', ' demo ');
  await type('input[name=login-password]', WRONG_PASSWORD);
  // Enter in the account field does nothing; releasing it in the password field submits.
  await page.locator('input[name=login-account]').press('Enter');
  await page.locator('input[name=login-password]').press('Enter');
  await expectError('账号或密码错误');
  const logins = await requestsTo('POST', '/api/auth/login');
  assert.equal(logins.length, 1);
  assert.deepEqual(JSON.parse(logins[0].body), { username: 'demo', password: WRONG_PASSWORD });
  assert.equal(await page.locator('input[name=login-account]').inputValue(), ' demo ');
  assert.equal(await signedIn(), false);
});

test('registration without SMS codes waits for review', async () => {
  await control('clear-requests', {});
  await button('立即注册').click();
  assert.equal(await textOf('.auth-title'), '注册账号');
  assert.equal(await page.locator('input[name=reg-code]').count(), 0);
  assert.equal(await textOf('.auth-note'), '短信服务尚未启用，本次注册免验证码，提交后由管理员审核开通。');
  await type('input[name=reg-phone]', '13900000001');
  await type('input[name=reg-username]', 'reader_01');
  await type('input[name=reg-password]', REGISTER_PASSWORD);
  await type('input[name=reg-confirm]', REGISTER_PASSWORD);
  await button('注 册').click();
  await expectError('请先阅读并同意用户协议与隐私政策');
  assert.equal((await requestsTo('POST', '/api/auth/register')).length, 0);

  await page.locator('input[name=agreed]').check();
  await button('注 册').click();
  await page.locator('.auth-success').waitFor();
  assert.equal(await textOf('.auth-success'), '注册成功，请等待管理员审核通过后登录');
  const [registration] = await requestsTo('POST', '/api/auth/register');
  const sent = JSON.parse(registration.body);
  assert.equal(sent.username, 'reader_01');
  assert.equal(sent.phone, '13900000001');
  assert.equal(sent.password, REGISTER_PASSWORD);
  assert.equal('sms_code' in sent, false);
  assert.equal('invite_code' in sent, false);

  await button('去登录').click();
  assert.equal(await page.locator('input[name=login-account]').inputValue(), 'reader_01');
  await type('input[name=login-password]', REGISTER_PASSWORD);
  await button('登 录').click();
  await expectError('账号正在审核中，请等待管理员审核通过后再登录');
});

test('registration with an SMS code and an invitation, after a wrong code', async () => {
  await control('config', { sms_required: true });
  await reloadConfiguration();
  await button('立即注册').click();
  assert.equal(await page.locator('.auth-note').count(), 0);
  await type('input[name=reg-phone]', '13900000002');
  const codeButton = page.locator('.ghost-button.inset');
  assert.equal(await codeButton.innerText(), '获取验证码');
  await codeButton.click();
  await waitFor('the notice 验证码已发送', async () => (await page.locator('.login-notice').count()) > 0);
  assert.equal(await textOf('.login-notice'), '验证码已发送');
  assert.match(await codeButton.innerText(), /^(60|59)s$/);
  assert.equal(await codeButton.isDisabled(), true);
  const code = await smsCodeFor('13900000002', 'register');

  await type('input[name=reg-code]', '000000');
  await type('input[name=reg-username]', 'reader_02');
  await type('input[name=reg-password]', REGISTER_PASSWORD);
  await type('input[name=reg-confirm]', REGISTER_PASSWORD);
  await button('有邀请码？点此填写（可免审核）').click();
  await type('input[name=reg-invite]', 'TESSERIN2026');
  await page.locator('input[name=agreed]').check();
  await button('注 册').click();
  await expectError('验证码错误');

  await type('input[name=reg-code]', code);
  await button('注 册').click();
  await page.locator('.auth-success').waitFor();
  assert.equal(await textOf('.auth-success'), '注册成功，现在可以登录了');
  const sent = JSON.parse((await requestsTo('POST', '/api/auth/register')).at(-1).body);
  assert.equal(sent.sms_code, code);
  assert.equal(sent.invite_code, 'TESSERIN2026');
  await button('去登录').click();
});

test('a password reset by SMS code, then signing in with the new password', async () => {
  await page.locator('button', { hasText: '忘记密码？' }).click();
  assert.equal(await textOf('.auth-title'), '找回密码');
  // Leaving the register view stopped its countdown.
  const codeButton = page.locator('.ghost-button.inset');
  assert.equal(await codeButton.innerText(), '获取验证码');
  await type('input[name=reset-phone]', '13800138000');
  await codeButton.click();
  await waitFor('the reset code', async () => (await control('sms')).some((entry) => entry.purpose === 'reset'));
  const code = await smsCodeFor('13800138000', 'reset');
  await type('input[name=reset-code]', code);
  await type('input[name=reset-password]', RESET_PASSWORD);
  await type('input[name=reset-confirm]', RESET_PASSWORD);
  await button('确认重置').click();
  await waitFor('the notice on the sign-in view', async () => (await page.locator('.login-notice').count()) > 0, {
    describe: describeState,
  });
  assert.equal(await textOf('.login-notice'), '密码已重置，请用新密码登录');
  assert.equal(await page.locator('input[name=login-account]').inputValue(), '13800138000');

  await type('input[name=login-password]', RESET_PASSWORD);
  await button('登 录').click();
  await expectWorkspace('demo');
});

test('signing out returns to the sign-in screen with empty fields, and typed passwords went nowhere', async () => {
  await signOut();
  assert.equal(await page.locator('input[name=login-password]').inputValue(), '');
  assert.equal(await page.locator('input[name=login-account]').inputValue(), '');
  await button('服务器设置').click();
  assert.equal(await page.locator('input[name=server]').inputValue(), session.serviceUrl);

  const storage = await page.evaluate(
    () => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }),
  );
  for (const password of TYPED_PASSWORDS)
    assert.equal(storage.includes(password), false, `web storage holds ${password}`);
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const info = statSync(path, { throwIfNoEntry: false });
      if (info?.isDirectory()) walk(path);
      else if (info?.isFile()) files.push(path);
    }
  };
  for (const dir of ['home', 'config', 'data', 'cache']) walk(join(session.temp, dir));
  files.push(session.logPath);
  assert.ok(
    files.some((path) => path.endsWith('settings.json')),
    'the settings file was not found',
  );
  for (const path of files) {
    let bytes;
    try {
      bytes = readFileSync(path);
    } catch {
      continue; // a file that went away while we looked
    }
    for (const password of TYPED_PASSWORDS) {
      for (const encoding of ['utf8', 'utf16le']) {
        assert.equal(bytes.includes(Buffer.from(password, encoding)), false, `${path} holds ${password} (${encoding})`);
      }
    }
  }
});

test('a QR ticket moves from waiting to scanned to signed in', async () => {
  await control('clear-requests', {});
  await page.locator('.wechat-button').click();
  await page.locator('.wechat-modal h3', { hasText: '微信扫码' }).waitFor();
  const picture = page.locator('.wechat-qr img');
  await picture.waitFor();
  const src = await picture.getAttribute('src');
  const match = new RegExp(`^${session.serviceUrl}/static/wechat-qr/([0-9a-f]+)\\.png$`).exec(src);
  assert.ok(match, src);
  const ticket = match[1];
  await waitFor('the QR picture to load', () => picture.evaluate((img) => img.complete && img.naturalWidth > 0));
  assert.equal(await textOf('.wechat-hint'), '请使用微信扫一扫');
  assert.equal(await page.locator('.wechat-qr').getAttribute('class'), 'wechat-qr');
  assert.equal(await button('模拟扫码').count(), 1);
  assert.equal(await button('在浏览器中打开').count(), 1);

  await control('wechat', { ticket, status: 'scanning' });
  await waitFor('the scanned hint', async () => (await textOf('.wechat-hint')) === '已扫码，请在手机上确认登录', {
    describe: describeState,
  });
  await control('wechat', { ticket, status: 'confirmed', username: 'alice' });
  await expectWorkspace('alice');
  const polls = await requestsTo('GET', `/api/auth/wechat/ticket/${ticket}`);
  assert.ok(polls.length >= 2, `polled ${polls.length} times`);
});

test('an expired QR ticket is refreshed, and closing the overlay stops the polling', async () => {
  await signOut();
  await control('config', { wechat_ticket_seconds: 1 });
  await page.locator('.wechat-button').click();
  await waitFor('the expired hint', async () => (await page.locator('.wechat-hint.danger').count()) === 1, {
    timeout: 10000,
    describe: describeState,
  });
  assert.equal(await textOf('.wechat-hint'), '二维码已过期，请刷新');
  assert.equal(await page.locator('.wechat-qr').getAttribute('class'), 'wechat-qr dim');
  const expiredSrc = await page.locator('.wechat-qr img').getAttribute('src');

  await control('config', { wechat_ticket_seconds: 300, wechat_qr_image: false });
  await button('刷新二维码').click();
  await waitFor(
    'a new ticket without a picture',
    async () => (await page.locator('.wechat-qr-fallback').count()) === 1,
  );
  await waitFor(
    'the hint of a ticket without a picture',
    async () => (await textOf('.wechat-hint')) === '二维码暂不可用，可在浏览器中打开扫码页',
  );
  assert.equal(await textOf('.wechat-qr-fallback'), '二维码不可用');
  assert.equal(await page.locator('.wechat-qr').getAttribute('class'), 'wechat-qr');
  assert.equal(await button('在浏览器中打开').count(), 1);

  await control('config', { wechat_qr_image: true });
  await button('刷新二维码').click();
  await waitFor('a new picture', async () => {
    const src = await page
      .locator('.wechat-qr img')
      .getAttribute('src')
      .catch(() => null);
    return src && src !== expiredSrc;
  });
  assert.equal(await textOf('.wechat-hint'), '请使用微信扫一扫');

  await button('返回账号密码登录').click();
  assert.equal(await page.locator('.wechat-modal').count(), 0);
  const polled = (await control('requests')).filter((entry) =>
    entry.path.startsWith('/api/auth/wechat/ticket/'),
  ).length;
  await sleep(4500);
  const later = (await control('requests')).filter((entry) => entry.path.startsWith('/api/auth/wechat/ticket/')).length;
  assert.equal(later, polled, 'status requests went on after the overlay closed');
  assert.equal(await signedIn(), false);
});
