// The sign-in screen end to end, typing into the real fields of the real program against the service
// stand-in: service address, password sign-in and its failures, registration with and without SMS
// codes, password reset, sign-out, and where typed passwords may end up.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { invokeFrom, stopSession, waitFor } from '../lib/harness.mjs';
import { startSignedOut } from '../lib/signin.mjs';

const DEFAULT_SERVER = 'https://feed.tesserin.app';

// Every password typed in this file; none may appear anywhere but in the requests to the service.
const WRONG_PASSWORD = 'wrong-Pa55!';
const REGISTER_PASSWORD = 'reg-Pa55word';
const RESET_PASSWORD = 'reset-Pa55';
const TYPED_PASSWORDS = [WRONG_PASSWORD, REGISTER_PASSWORD, RESET_PASSWORD];

let session;
let page;
let screen;

before(async () => {
  ({ session, page, screen } = await startSignedOut());
});

after(async () => {
  if (session) await stopSession(session);
});

test('a fresh start shows the sign-in screen on the default address, and a typed address is applied', async () => {
  assert.equal(await screen.signedIn(), false);
  assert.equal(await page.locator('.login-close').getAttribute('title'), '关闭');
  assert.equal(await page.locator('.login-lockup').getAttribute('alt'), 'Tesserin ORVANE-CORE');
  assert.equal(await page.locator('input[name=server]').count(), 0);
  await screen.button('服务器设置').click();
  assert.equal(await page.locator('input[name=server]').inputValue(), DEFAULT_SERVER);
  assert.equal(await page.locator('input[name=server]').getAttribute('placeholder'), DEFAULT_SERVER);
  // Until a service answers, registration is offered and WeChat is not.
  assert.equal(await screen.button('立即注册').count(), 1);
  assert.equal(await page.locator('.wechat-button').count(), 0);

  await screen.control('reset', {});
  await screen.type('input[name=server]', `  ${session.serviceUrl}/  `);
  await page.locator('input[name=server]').press('Tab');
  await page.locator('.wechat-button', { hasText: '微信扫码登录' }).waitFor();
  assert.equal(await page.locator('input[name=server]').inputValue(), `${session.serviceUrl}/`);
  assert.equal((await invokeFrom(page, 'get_session')).server_url, session.serviceUrl);
  assert.equal((await screen.requestsTo('GET', '/api/public/config')).length, 1);
});

test('sign-in failures: missing fields, an unreachable service and a wrong password', async () => {
  await screen.type('input[name=login-account]', '   ');
  await screen.button('登 录').click();
  await screen.expectError('请输入账号和密码');

  const unreachable = 'http://127.0.0.1:1';
  await screen.useServer(unreachable);
  await screen.type('input[name=login-account]', 'demo');
  await screen.type('input[name=login-password]', WRONG_PASSWORD);
  await screen.button('登 录').click();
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
  await screen.expectError(transportText);

  await screen.useServer(session.serviceUrl);
  await screen.control('clear-requests', {});
  await screen.type('input[name=login-account]', ' demo ');
  await screen.type('input[name=login-password]', WRONG_PASSWORD);
  // Enter in the account field does nothing; releasing it in the password field submits.
  await page.locator('input[name=login-account]').press('Enter');
  await page.locator('input[name=login-password]').press('Enter');
  await screen.expectError('账号或密码错误');
  const logins = await screen.requestsTo('POST', '/api/auth/login');
  assert.equal(logins.length, 1);
  assert.deepEqual(JSON.parse(logins[0].body), { username: 'demo', password: WRONG_PASSWORD });
  assert.equal(await page.locator('input[name=login-account]').inputValue(), ' demo ');
  assert.equal(await screen.signedIn(), false);
});

test('registration without SMS codes waits for review', async () => {
  await screen.control('clear-requests', {});
  await screen.button('立即注册').click();
  assert.equal(await screen.textOf('.auth-title'), '注册账号');
  assert.equal(await page.locator('input[name=reg-code]').count(), 0);
  assert.equal(await screen.textOf('.auth-note'), '短信服务尚未启用，本次注册免验证码，提交后由管理员审核开通。');
  await screen.type('input[name=reg-phone]', '13900000001');
  await screen.type('input[name=reg-username]', 'reader_01');
  await screen.type('input[name=reg-password]', REGISTER_PASSWORD);
  await screen.type('input[name=reg-confirm]', REGISTER_PASSWORD);
  await screen.button('注 册').click();
  await screen.expectError('请先阅读并同意用户协议与隐私政策');
  assert.equal((await screen.requestsTo('POST', '/api/auth/register')).length, 0);

  await page.locator('input[name=agreed]').check();
  await screen.button('注 册').click();
  await page.locator('.auth-success').waitFor();
  assert.equal(await screen.textOf('.auth-success'), '注册成功，请等待管理员审核通过后登录');
  const [registration] = await screen.requestsTo('POST', '/api/auth/register');
  const sent = JSON.parse(registration.body);
  assert.equal(sent.username, 'reader_01');
  assert.equal(sent.phone, '13900000001');
  assert.equal(sent.password, REGISTER_PASSWORD);
  assert.equal('sms_code' in sent, false);
  assert.equal('invite_code' in sent, false);

  await screen.button('去登录').click();
  assert.equal(await page.locator('input[name=login-account]').inputValue(), 'reader_01');
  await screen.type('input[name=login-password]', REGISTER_PASSWORD);
  await screen.button('登 录').click();
  await screen.expectError('账号正在审核中，请等待管理员审核通过后再登录');
});

test('registration with an SMS code and an invitation, after a wrong code', async () => {
  await screen.control('config', { sms_required: true });
  await screen.reloadConfiguration();
  await screen.button('立即注册').click();
  assert.equal(await page.locator('.auth-note').count(), 0);
  await screen.type('input[name=reg-phone]', '13900000002');
  const codeButton = page.locator('.ghost-button.inset');
  assert.equal(await codeButton.innerText(), '获取验证码');
  await codeButton.click();
  await waitFor('the notice 验证码已发送', async () => (await page.locator('.login-notice').count()) > 0);
  assert.equal(await screen.textOf('.login-notice'), '验证码已发送');
  assert.match(await codeButton.innerText(), /^(60|59)s$/);
  assert.equal(await codeButton.isDisabled(), true);
  const code = await screen.smsCodeFor('13900000002', 'register');

  await screen.type('input[name=reg-code]', '000000');
  await screen.type('input[name=reg-username]', 'reader_02');
  await screen.type('input[name=reg-password]', REGISTER_PASSWORD);
  await screen.type('input[name=reg-confirm]', REGISTER_PASSWORD);
  await screen.button('有邀请码？点此填写（可免审核）').click();
  await screen.type('input[name=reg-invite]', 'TESSERIN2026');
  await page.locator('input[name=agreed]').check();
  await screen.button('注 册').click();
  await screen.expectError('验证码错误');

  await screen.type('input[name=reg-code]', code);
  await screen.button('注 册').click();
  await page.locator('.auth-success').waitFor();
  assert.equal(await screen.textOf('.auth-success'), '注册成功，现在可以登录了');
  const sent = JSON.parse((await screen.requestsTo('POST', '/api/auth/register')).at(-1).body);
  assert.equal(sent.sms_code, code);
  assert.equal(sent.invite_code, 'TESSERIN2026');
  await screen.button('去登录').click();
});

test('a password reset by SMS code, then signing in with the new password', async () => {
  await page.locator('button', { hasText: '忘记密码？' }).click();
  assert.equal(await screen.textOf('.auth-title'), '找回密码');
  // Leaving the register view stopped its countdown.
  const codeButton = page.locator('.ghost-button.inset');
  assert.equal(await codeButton.innerText(), '获取验证码');
  await screen.type('input[name=reset-phone]', '13800138000');
  await codeButton.click();
  await waitFor('the reset code', async () => (await screen.control('sms')).some((entry) => entry.purpose === 'reset'));
  const code = await screen.smsCodeFor('13800138000', 'reset');
  await screen.type('input[name=reset-code]', code);
  await screen.type('input[name=reset-password]', RESET_PASSWORD);
  await screen.type('input[name=reset-confirm]', RESET_PASSWORD);
  await screen.button('确认重置').click();
  await waitFor('the notice on the sign-in view', async () => (await page.locator('.login-notice').count()) > 0, {
    describe: screen.describeState,
  });
  assert.equal(await screen.textOf('.login-notice'), '密码已重置，请用新密码登录');
  assert.equal(await page.locator('input[name=login-account]').inputValue(), '13800138000');

  await screen.type('input[name=login-password]', RESET_PASSWORD);
  await screen.button('登 录').click();
  await screen.expectWorkspace('demo');
});

test('signing out returns to the sign-in screen with empty fields, and typed passwords went nowhere', async () => {
  await screen.signOut();
  assert.equal(await page.locator('input[name=login-password]').inputValue(), '');
  assert.equal(await page.locator('input[name=login-account]').inputValue(), '');
  await screen.button('服务器设置').click();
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

test('the close button quits from any view, also with the WeChat overlay open', async () => {
  await screen.button('立即注册').click();
  await page.locator('.wechat-button', { hasText: '微信扫码注册' }).click();
  await page.locator('.wechat-modal').waitFor();
  // The program may end before the click has been reported back.
  await page
    .locator('.login-close')
    .click({ noWaitAfter: true })
    .catch(() => {});
  const exit = await Promise.race([session.app.exit, new Promise((resolve) => setTimeout(() => resolve(null), 15000))]);
  assert.ok(exit, 'the program is still running');
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
});
