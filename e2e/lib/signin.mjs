// Drives the sign-in screen of a running program session: typing into its fields, steering the
// service stand-in, and signing out through the bubble's menu as a user switching accounts would.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { invokeFrom, logTail, pageAt, sleep, startSession, waitFor } from './harness.mjs';
import { visibleWindows } from './windows.mjs';
import { requestClose } from './x11.mjs';

export const SIGN_IN_WINDOW = { width: 420, height: 680 };
const BUBBLE = { width: 76, height: 76 };

/** A program started signed out, its main page on the sign-in screen, and the helpers below for it. */
export async function startSignedOut() {
  const session = await startSession();
  const page = await pageAt(session, '/index.html');
  await page.locator('.login-page').waitFor({ state: 'visible', timeout: 20000 });
  return { session, page, screen: signInScreen(session, page) };
}

/** The helpers below, bound to one session and its main page. */
export function signInScreen(session, page) {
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
    await waitFor('the workspace window size', async () =>
      (await visibleWindows(session.display)).some((w) => w.width > SIGN_IN_WINDOW.width),
    );
  }

  const xdotool = (...args) =>
    promisify(execFile)('xdotool', args, { env: { ...process.env, DISPLAY: session.display } });

  // Sign-out through the bubble's menu.
  async function signOut() {
    // The workspace layout may remap the main window for a moment.
    const main = await waitFor('the main window', async () =>
      (await visibleWindows(session.display)).find((w) => w.width > SIGN_IN_WINDOW.width),
    );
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
    await waitFor(
      'the sign-in screen after signing out',
      async () => (await page.locator('.login-page').count()) === 1,
      {
        describe: describeState,
      },
    );
    assert.equal(await signedIn(), false);
    await waitFor('the sign-in window size again', async () =>
      (await visibleWindows(session.display)).some(
        (w) => w.width === SIGN_IN_WINDOW.width && w.height === SIGN_IN_WINDOW.height,
      ),
    );
  }

  return {
    control,
    requestsTo,
    smsCodeFor,
    describeState,
    type,
    button,
    textOf,
    expectError,
    useServer,
    reloadConfiguration,
    signedIn,
    expectWorkspace,
    signOut,
  };
}
