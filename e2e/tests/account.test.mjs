// The account centre and the share poster in the real program, for an account that signed in by
// WeChat and so has no password yet: profile, login password, phone binding, sounds, theme and the
// local cache; then posters saved at both sizes, copied as a picture and as text.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { ROOT, invokeFrom, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { accountCard, accountField } from '../lib/accountCentre.mjs';
import { api, control, controlState, loggedRequests } from '../lib/service.mjs';
import { decodePng } from '../lib/png.mjs';
import { pointerClick, visibleWindows } from '../lib/windows.mjs';

const run = promisify(execFile);
const NICKNAME = '海报读者';
const NEW_PASSWORD = 'wx-secret-1';
const PHONE = '13912345678';
const RESEND_SECONDS = 45;

let session;
let page;

const describe = () => `--- program log ---\n${logTail(session.logPath)}`;
const store = (fn, arg) => page.evaluate(fn, arg);
const card = () => accountCard(page);
const field = (caption) => accountField(page, caption);
const fact = (caption) =>
  card()
    .locator('.account-facts > *')
    .filter({ has: page.getByText(caption, { exact: true }) })
    .locator(':scope > :last-child');

async function toastShown(text) {
  await page.locator('.toast', { hasText: text }).first().waitFor({ timeout: 10000 });
}

/**
 * What the window shows at the middle of a toast, topmost first. The stack takes no pointer events,
 * so it joins the hit test, which follows the painting order, only for this probe.
 */
function layersAtToast(text) {
  return page.evaluate((wanted) => {
    const toast = [...document.querySelectorAll('.toast')].find((t) => t.textContent.includes(wanted));
    const stack = toast.closest('.toast-stack');
    stack.style.pointerEvents = 'auto';
    toast.style.pointerEvents = 'auto';
    try {
      const r = toast.getBoundingClientRect();
      const at = document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { top: at[0] === toast, dialogBeneath: at.some((e) => e.classList.contains('account-overlay')) };
    } finally {
      stack.style.pointerEvents = '';
      toast.style.pointerEvents = '';
    }
  }, text);
}

async function openTab(label) {
  await card().locator('.account-tab', { hasText: label }).click();
  await card().locator('.account-tab.active', { hasText: label }).waitFor();
}

async function openAccountCentre() {
  await page.locator('button[title="客户端设置"]').click();
  await page.locator('.user-menu-item', { hasText: '账号中心' }).click();
  await card().locator('.account-tabs').waitFor();
}

/** Local time in the page as the poster's file names write it. */
const pageTimestamp = () =>
  store(() => {
    const d = new Date();
    const p = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
  });

async function xclip(target) {
  const { stdout } = await run('xclip', ['-selection', 'clipboard', '-t', target, '-o'], {
    env: { ...process.env, DISPLAY: session.display },
    encoding: 'buffer',
    maxBuffer: 64 * 1024 * 1024,
  });
  return stdout;
}

/** A real pointer click: it also gives the window the focus that the clipboard asks for. */
async function realClick(locator) {
  const main = (await visibleWindows(session.display)).find((w) => w.width >= 1000);
  const box = await locator.boundingBox();
  await pointerClick(session.display, main.x + box.x + box.width / 2, main.y + box.y + box.height / 2);
}

before(async () => {
  session = await startSession();
  page = await pageAt(session, '/index.html');
  // Sign in as a WeChat account, which the service creates without a password.
  await invokeFrom(page, 'set_server', { server: session.serviceUrl });
  const { ticket } = await invokeFrom(page, 'create_wechat_ticket');
  await invokeFrom(page, 'wechat_mock_confirm', { ticket, nickname: NICKNAME });
  const status = await invokeFrom(page, 'wechat_status', { ticket });
  assert.equal(status.has_password, false);
  await page.reload();
  page = await pageAt(session, '/index.html');
  await page.locator('.app-shell').waitFor({ timeout: 20000 });
  await waitFor('the workspace loaded', () => store(() => window.__tesserinPage.feedStore.messageList.length > 0), {
    describe,
  });
});

after(async () => {
  if (session) await stopSession(session);
});

test('the display name is saved to the service and shown at once', async () => {
  await openAccountCentre();
  await field('显示名').fill('  夜读者  ');
  await card().getByRole('button', { name: '保存资料' }).click();
  await toastShown('资料已保存');
  assert.deepEqual(
    await layersAtToast('资料已保存'),
    { top: true, dialogBeneath: true },
    'the toast is read above the dialog',
  );
  const [patch] = await loggedRequests(session, 'PATCH', '/api/auth/me');
  assert.deepEqual(patch.json, { display_name: '夜读者' });
  assert.equal(await card().locator('.account-identity-text strong').textContent(), '夜读者');
  await page.locator('.user-name', { hasText: '夜读者' }).waitFor();
});

test('a new avatar is uploaded from the identity block', async () => {
  const picture = readFileSync(join(ROOT, 'ui/src/assets/generated/icon.png'));
  await card()
    .locator('.account-avatar input[type=file]')
    .setInputFiles({ name: 'emblem.png', mimeType: 'image/png', buffer: picture });
  await toastShown('头像已更新');
  const [upload] = await loggedRequests(session, 'POST', '/api/avatars');
  assert.ok(upload, 'the avatar reached the service');
  const { avatar_url: path } = await invokeFrom(page, 'get_me');
  assert.equal(await card().locator('.account-avatar img').getAttribute('src'), `${session.serviceUrl}${path}`);
  const served = await api(session, 'GET', path, undefined, 'bytes');
  assert.deepEqual(served, { status: 200, body: picture });
});

test('an account without a password sets one without giving a current password', async () => {
  await openTab('账号');
  assert.equal(await field('当前密码').count(), 0);
  const username = await field('登录名').inputValue();
  await field('新密码').fill(NEW_PASSWORD);
  await field('确认新密码').fill(`${NEW_PASSWORD}x`);
  await card().getByRole('button', { name: '保存账号信息' }).click();
  await card().locator('.account-error', { hasText: '两次输入的新密码不一致' }).waitFor();

  await field('确认新密码').fill(NEW_PASSWORD);
  await card().getByRole('button', { name: '保存账号信息' }).click();
  await toastShown('账号信息已更新');
  const [change] = await loggedRequests(session, 'POST', '/api/auth/change-password');
  assert.deepEqual(change.json, { new_password: NEW_PASSWORD });
  const signIn = await api(session, 'POST', '/api/auth/login', { username, password: NEW_PASSWORD });
  assert.equal(signIn.status, 200);
  // The profile is loaded again: the account now has a password to confirm.
  await field('当前密码').waitFor();
  assert.equal(await field('新密码').inputValue(), '');
});

test('a phone is bound with an SMS code while the resend countdown runs', async () => {
  await control(session, 'config', { sms_required: true, sms_resend_seconds: RESEND_SECONDS });
  await openTab('绑定');
  assert.equal(await fact('手机号').textContent(), '未绑定');
  const codeButton = card().locator('.field-row .ghost-button');

  await field('绑定手机号').fill('12912345678');
  await codeButton.click();
  await card().locator('.account-error', { hasText: '请填写正确的 11 位手机号' }).waitFor();

  await field('绑定手机号').fill(PHONE);
  await codeButton.click();
  await card().locator('.account-hint', { hasText: '验证码已发送' }).waitFor();
  const first = Number.parseInt(await codeButton.textContent(), 10);
  assert.ok(first <= RESEND_SECONDS && first >= RESEND_SECONDS - 2, `countdown starts at ${first}`);
  assert.equal(await codeButton.isDisabled(), true);
  await waitFor('the countdown ticking', async () => Number.parseInt(await codeButton.textContent(), 10) < first);

  const sent = (await controlState(session, 'sms')).filter((s) => s.phone === PHONE && s.purpose === 'bind');
  assert.equal(sent.length, 1);
  await field('短信验证码').fill(sent[0].code);
  await card().getByRole('button', { name: '绑定手机号' }).click();
  await toastShown('手机号已绑定');
  assert.equal(await fact('手机号').textContent(), PHONE);
  assert.equal(await field('绑定手机号').inputValue(), '');
  assert.match(await codeButton.textContent(), /^\d+s$/, 'the countdown goes on after binding');
});

test('choosing a sound saves it and plays it once; switching sounds off hides the choice', async () => {
  await openTab('提醒');
  await store(() => {
    window.__played = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function (...args) {
      window.__played.push(this.currentSrc || this.src);
      return play.apply(this, args);
    };
  });
  await card().locator('.sound-option', { hasText: '男声' }).click();
  await card().locator('.sound-option.active', { hasText: '男声' }).waitFor();
  const played = await waitFor('the preview', async () => {
    const list = await store(() => window.__played);
    return list.length ? list : null;
  });
  assert.equal(played.length, 1);
  assert.match(played[0], /newmessagesboy/);
  await waitFor('the choice saved', async () => (await invokeFrom(page, 'get_preferences')).sound_choice === 'boy');

  const soundSwitch = card().locator('.account-switch', { hasText: '提示音' }).locator('input');
  await soundSwitch.uncheck();
  await card().locator('.sound-choice').waitFor({ state: 'detached' });
  assert.equal(await store(() => localStorage.getItem('lorvex:sound')), '0');
  await soundSwitch.check();
  await card().locator('.sound-choice').waitFor();
});

test('a theme card and the colour picker apply and save the theme', async () => {
  await openTab('外观');
  const theme = () => store(() => document.documentElement.dataset.theme);
  await card().locator('.theme-card', { hasText: '青蓝' }).click();
  assert.equal(await theme(), 'ocean');
  await card().locator('.theme-card.active', { hasText: '青蓝' }).waitFor();
  await waitFor('the theme saved', async () => (await invokeFrom(page, 'get_preferences')).theme === 'ocean');

  await card()
    .locator('#custom-color-input')
    .evaluate((input) => {
      input.value = '#336699';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  assert.equal(await theme(), 'custom');
  assert.equal(await card().locator('.custom-color-value').textContent(), '#336699');
  await waitFor('the colour saved', async () => {
    const saved = await invokeFrom(page, 'get_preferences');
    return saved.theme === 'custom' && saved.custom_color === '#336699';
  });
});

test('retention and clearing the cache refresh the figures', async () => {
  await openTab('缓存');
  const figures = async () => ({
    count: await fact('已缓存').textContent(),
    latest: await fact('最新 ID').textContent(),
  });
  const expected = (info) => ({ count: `${info.count} 条`, latest: String(info.latest_id) });
  let info = await invokeFrom(page, 'cache_info');
  assert.ok(info.count > 0, 'the workspace load filled the cache');
  await waitFor('the cache figures', async () => JSON.stringify(await figures()) === JSON.stringify(expected(info)));
  await card().locator('.sound-option.active', { hasText: '30 天' }).waitFor();
  assert.equal(await card().locator('.cache-path').textContent(), info.path);

  await card().locator('.sound-option', { hasText: '7 天' }).click();
  await toastShown('已保留最近 7 天的缓存');
  await card().locator('.sound-option.active', { hasText: '7 天' }).waitFor();
  assert.equal((await invokeFrom(page, 'cache_info')).retention_days, 7);

  info = await invokeFrom(page, 'cache_info');
  await card().getByRole('button', { name: '清空本地缓存' }).click();
  await toastShown(`已清空 ${info.count} 条本地缓存`);
  // The feed is fetched again from the service, which fills the cache anew.
  const refreshed = await invokeFrom(page, 'cache_info');
  assert.deepEqual(await figures(), expected(refreshed));
});

test('Escape closes the account centre and not the reader behind it', async () => {
  const [first] = await store(() => window.__tesserinPage.feedStore.messageList.map((m) => m.id));
  await store((id) => window.__tesserinPage.feedStore.openMessage(id), first);
  await page.locator('.reader-footer').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.account-overlay').waitFor({ state: 'detached' });
  assert.equal(await store(() => window.__tesserinPage.feedStore.openMessageId), first);
  await page.keyboard.press('Escape');
  await waitFor(
    'the reader closed',
    async () => (await store(() => window.__tesserinPage.feedStore.openMessageId)) === null,
  );
});

async function openPosterOf(message) {
  await waitFor('the message listed', () =>
    store((id) => window.__tesserinPage.feedStore.messageList.some((m) => m.id === id), message.id),
  );
  await store((id) => window.__tesserinPage.feedStore.openMessage(id), message.id);
  await page.locator('.reader-footer button', { hasText: '分享海报' }).click();
  await page.locator('.poster-preview img').waitFor();
}

async function savePoster(message) {
  const from = await pageTimestamp();
  await page.locator('.poster-actions button', { hasText: '保存图片' }).click();
  const status = page.locator('.poster-status', { hasText: '已保存到 ' });
  await status.waitFor({ timeout: 20000 });
  const to = await pageTimestamp();
  const path = (await status.textContent()).slice('已保存到 '.length);
  assert.equal(dirname(path), join(session.temp, 'home', 'Pictures', 'Quillary'));
  const name = /^分享-(\d+)-(\d{8}-\d{6})\.png$/.exec(basename(path));
  assert.ok(name, `file name ${basename(path)}`);
  assert.equal(Number(name[1]), message.id);
  assert.ok(name[2] >= from && name[2] <= to, `time ${name[2]} within ${from}…${to}`);
  return decodePng(readFileSync(path));
}

test('a long message is saved as the 9:16 picture and as the long picture, both whole PNG files', async () => {
  const body = Array.from({ length: 120 }, (_, k) => `第 ${k + 1} 段：${'长文正文内容，'.repeat(12)}结束。`).join(
    '\n\n',
  );
  const message = await control(session, 'publish', { title: '海报长文测试', body, channel_id: 1 });
  await openPosterOf(message);
  assert.deepEqual(await savePoster(message), { width: 1080, height: 1920, bitDepth: 8, colourType: 6 });

  const preview = await page.locator('.poster-preview img').getAttribute('src');
  await page.locator('.poster-modes button', { hasText: '完整长图' }).click();
  await waitFor(
    'the long preview',
    async () => (await page.locator('.poster-preview img').getAttribute('src')) !== preview,
  );
  assert.deepEqual(await savePoster(message), { width: 1080, height: 20000, bitDepth: 8, colourType: 6 });
});

test('byte arguments cross the bridge whole in either form; text that is not base64 is refused', async () => {
  // Every byte value, and a length that leaves a padded last group.
  const saved = await store(() => {
    const bytes = Uint8Array.from({ length: 256 * 3 + 1 }, (_, i) => (i * 167) & 255);
    return window.__tesserinHost.invoke('save_share_image', { bytes, filename: 'bridge-bytes.bin' });
  });
  const expected = Buffer.from(Array.from({ length: 256 * 3 + 1 }, (_, i) => (i * 167) & 255));
  assert.ok(readFileSync(saved).equals(expected), 'the saved file holds exactly the sent bytes');

  const listed = await invokeFrom(page, 'save_share_image', { bytes: [0, 127, 255], filename: 'bridge-list.bin' });
  assert.deepEqual([...readFileSync(listed)], [0, 127, 255]);

  const refusal = await store(() =>
    window.__tesserinHost
      .invoke('save_share_image', { bytes: 'AAE', filename: 'bridge-bad.bin' })
      .catch((error) => error),
  );
  assert.equal(refusal, '命令 save_share_image 的参数 bytes 无效：不是有效的 Base64 文本');
  assert.equal(existsSync(join(dirname(saved), 'bridge-bad.bin')), false);
});

test('copying the picture puts the PNG on the clipboard; copying the text puts the share text there', async () => {
  await page.locator('.poster-modes button', { hasText: '9:16 分享图' }).click();
  await page.locator('.poster-modes button.active', { hasText: '9:16 分享图' }).waitFor();
  // Copy once the 9:16 picture is drawn: a drawing that starts after the click would clear the
  // copy's status (and the copy would be of the picture before).
  await page.locator('.poster-preview img[width="1080"][height="1920"]').waitFor();
  await realClick(page.locator('.poster-actions button', { hasText: '复制图片' }));
  // Whatever the copy says, said here: a refusal (an unfocused page cannot write the clipboard)
  // names itself rather than running the wait out.
  await page.locator('.poster-status').waitFor();
  assert.equal(await page.locator('.poster-status').textContent(), '分享图已复制到剪贴板');
  const { width, height } = decodePng(await xclip('image/png'));
  assert.deepEqual({ width, height }, { width: 1080, height: 1920 });

  await page.locator('.poster-actions button', { hasText: '复制文案' }).click();
  await toastShown('分享文案已复制到剪贴板');
  const text = (await xclip('UTF8_STRING')).toString('utf8');
  assert.match(text, /^海报长文测试\n\n要闻 · \d{4}-\d{2}-\d{2} \d{2}:\d{2}\n\n第 1 段：/);
  assert.match(text, /utm_campaign=msg-\d+$/);
});

test('a short message gives the shortest long picture; Escape closes only the poster', async () => {
  await page.keyboard.press('Escape');
  await page.locator('.poster-overlay').waitFor({ state: 'detached' });
  assert.notEqual(await store(() => window.__tesserinPage.feedStore.openMessageId), null, 'the reader stays open');

  const message = await control(session, 'publish', { title: '短讯', body: '一句话。', channel_id: 2 });
  await openPosterOf(message);
  await page.locator('.poster-modes button', { hasText: '完整长图' }).click();
  await page.locator('.poster-modes button.active', { hasText: '完整长图' }).waitFor();
  const { width, height } = await savePoster(message);
  assert.deepEqual({ width, height }, { width: 1080, height: 1280 });

  // The account centre opened over the poster: each Escape closes only the top dialog.
  await store(() => window.__tesserinPage.feedStore.setAccountOpen(true));
  await card().locator('.account-tabs').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.account-overlay').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.poster-overlay').count(), 1, 'the poster stays open');
  await page.keyboard.press('Escape');
  await page.locator('.poster-overlay').waitFor({ state: 'detached' });
  assert.notEqual(await store(() => window.__tesserinPage.feedStore.openMessageId), null, 'the reader stays open');
});
