// The WeChat QR sign-in panel end to end against the service stand-in: a ticket waiting, scanned and
// confirmed; one expiring and refreshed, with and without a picture; the mock scan of an account
// without a password; a scan confirmed while a password sign-in waits for a slow service.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeFrom, sleep, stopSession, waitFor } from '../lib/harness.mjs';
import { startSignedOut } from '../lib/signin.mjs';

let session;
let page;
let screen;

before(async () => {
  ({ session, page, screen } = await startSignedOut());
  await screen.reloadConfiguration();
});

after(async () => {
  if (session) await stopSession(session);
});

test('a QR ticket moves from waiting to scanned to signed in', async () => {
  await screen.control('clear-requests', {});
  await page.locator('.wechat-button').click();
  await page.locator('.wechat-modal h3', { hasText: '微信扫码' }).waitFor();
  const picture = page.locator('.wechat-qr img');
  await picture.waitFor();
  const src = await picture.getAttribute('src');
  const match = new RegExp(`^${session.serviceUrl}/static/wechat-qr/([0-9a-f]+)\\.png$`).exec(src);
  assert.ok(match, src);
  const ticket = match[1];
  await waitFor('the QR picture to load', () => picture.evaluate((img) => img.complete && img.naturalWidth > 0));
  assert.equal(await screen.textOf('.wechat-hint'), '请使用微信扫一扫');
  assert.equal(await page.locator('.wechat-qr').getAttribute('class'), 'wechat-qr');
  assert.equal(await screen.button('模拟扫码').count(), 1);
  assert.equal(await screen.button('在浏览器中打开').count(), 1);

  await screen.control('wechat', { ticket, status: 'scanning' });
  await waitFor(
    'the scanned hint',
    async () => (await screen.textOf('.wechat-hint')) === '已扫码，请在手机上确认登录',
    {
      describe: screen.describeState,
    },
  );
  await screen.control('wechat', { ticket, status: 'confirmed', username: 'alice' });
  await screen.expectWorkspace('alice');
  const polls = await screen.requestsTo('GET', `/api/auth/wechat/ticket/${ticket}`);
  assert.ok(polls.length >= 2, `polled ${polls.length} times`);
});

test('an expired QR ticket is refreshed, and closing the overlay stops the polling', async () => {
  await screen.signOut();
  assert.equal(await page.locator('.toast').count(), 0, 'a WeChat account with a password gets no toast');
  await screen.control('config', { wechat_ticket_seconds: 1 });
  await page.locator('.wechat-button').click();
  await waitFor('the expired hint', async () => (await page.locator('.wechat-hint.danger').count()) === 1, {
    timeout: 10000,
    describe: screen.describeState,
  });
  assert.equal(await screen.textOf('.wechat-hint'), '二维码已过期，请刷新');
  assert.equal(await page.locator('.wechat-qr').getAttribute('class'), 'wechat-qr dim');
  const expiredSrc = await page.locator('.wechat-qr img').getAttribute('src');

  await screen.control('config', { wechat_ticket_seconds: 300, wechat_qr_image: false });
  await screen.button('刷新二维码').click();
  await waitFor(
    'a new ticket without a picture',
    async () => (await page.locator('.wechat-qr-fallback').count()) === 1,
  );
  await waitFor(
    'the hint of a ticket without a picture',
    async () => (await screen.textOf('.wechat-hint')) === '二维码暂不可用，可在浏览器中打开扫码页',
  );
  assert.equal(await screen.textOf('.wechat-qr-fallback'), '二维码不可用');
  assert.equal(await page.locator('.wechat-qr').getAttribute('class'), 'wechat-qr');
  assert.equal(await screen.button('在浏览器中打开').count(), 1);

  await screen.control('config', { wechat_qr_image: true });
  await screen.button('刷新二维码').click();
  await waitFor('a new picture', async () => {
    const src = await page
      .locator('.wechat-qr img')
      .getAttribute('src')
      .catch(() => null);
    return src && src !== expiredSrc;
  });
  assert.equal(await screen.textOf('.wechat-hint'), '请使用微信扫一扫');

  await screen.button('返回账号密码登录').click();
  assert.equal(await page.locator('.wechat-modal').count(), 0);
  const polled = (await screen.control('requests')).filter((entry) =>
    entry.path.startsWith('/api/auth/wechat/ticket/'),
  ).length;
  await sleep(4500);
  const later = (await screen.control('requests')).filter((entry) =>
    entry.path.startsWith('/api/auth/wechat/ticket/'),
  ).length;
  assert.equal(later, polled, 'status requests went on after the overlay closed');
  assert.equal(await screen.signedIn(), false);
});

test('on a scrolled card the WeChat layer covers the card as seen, keeps its 返回 in sight and shields the form', async () => {
  // Registration with SMS codes and an invitation is taller than the sign-in window.
  await screen.control('config', { sms_required: true });
  await screen.reloadConfiguration();
  await screen.button('立即注册').click();
  await page.locator('input[name=reg-code]').waitFor();
  await screen.button('有邀请码').click();
  // Scrolled to its end as a user would, with the wheel over the card.
  const titleTop = () => page.locator('.auth-title').evaluate((title) => title.getBoundingClientRect().top);
  const top = await titleTop();
  const card = await page.locator('.login-card').boundingBox();
  await page.mouse.move(card.x + card.width / 2, card.y + card.height / 2);
  await page.mouse.wheel(0, 2000);
  await waitFor('the card scrolled', async () => top - (await titleTop()) > 40);
  await page.locator('.wechat-button').click();
  await page.locator('.wechat-qr img').waitFor();

  const seen = await page.evaluate(() => {
    const card = document.querySelector('.login-card');
    const layer = document.querySelector('.wechat-modal');
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return [r.left, r.top, r.right, r.bottom].map(Math.round);
    };
    // What the pointer meets at the middle of an element.
    const hit = (element) => {
      const r = element.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    };
    const inner = card.getBoundingClientRect();
    const fields = [...card.querySelectorAll('input')].filter((input) => {
      const r = input.getBoundingClientRect();
      return r.top >= inner.top && r.bottom <= inner.bottom;
    });
    const close = layer.querySelector('.wechat-modal-close');
    return {
      layer: box(layer),
      card: [
        inner.left + card.clientLeft,
        inner.top + card.clientTop,
        inner.left + card.clientLeft + card.clientWidth,
        inner.top + card.clientTop + card.clientHeight,
      ].map(Math.round),
      fieldsInSight: fields.length,
      fieldsShielded: fields.every((input) => layer.contains(hit(input))),
      closeOnTop: close.contains(hit(close)),
    };
  });
  assert.deepEqual(seen.layer, seen.card, 'the layer covers the card inside its border');
  assert.ok(seen.fieldsInSight >= 3, `${seen.fieldsInSight} fields in sight under the layer`);
  assert.equal(seen.fieldsShielded, true, 'a field under the layer is what the pointer meets');
  assert.equal(seen.closeOnTop, true, "the layer's 返回 is in sight and on top");

  await page.locator('.wechat-modal-close').click();
  assert.equal(await page.locator('.wechat-modal').count(), 0);
  await page.locator('input[name=reg-username]').click();
  assert.equal(await page.evaluate(() => document.activeElement?.name), 'reg-username', 'the form takes input again');
  await screen.control('config', { sms_required: false });
  await screen.button('去登录').click();
});

test('a mock scan signs in a WeChat account without a password and suggests setting one', async () => {
  await page.locator('.wechat-button').click();
  await page.locator('.wechat-qr img').waitFor();
  await screen.button('模拟扫码').click();
  await page.locator('.toast', { hasText: '微信快捷账号：建议在账号中心设置登录名与密码' }).waitFor({ timeout: 10000 });
  const current = await invokeFrom(page, 'get_session');
  assert.equal(current.logged_in, true);
  assert.match(current.username, /^wx_/);
});

test('a password sign-in held by a slow service gives way to a QR scan confirmed meanwhile, with no error', async () => {
  await screen.signOut();
  const stall = 4000;
  await screen.control('clear-requests', {});
  await screen.control('fault', { path: '/api/auth/login', stall_ms: stall });
  await screen.type('input[name=login-account]', 'demo');
  await screen.type('input[name=login-password]', 'demo123');
  await screen.button('登 录').click();
  await screen.button('登录中…').waitFor();
  await page.locator('.wechat-button').click();
  const ticket = /\/([0-9a-f]+)\.png$/.exec(await page.locator('.wechat-qr img').getAttribute('src'))[1];
  await screen.control('wechat', { ticket, status: 'confirmed', username: 'alice' });
  await screen.expectWorkspace('alice');
  // The held sign-in is answered as overtaken once its stall ends: the workspace stays, and no error
  // is shown over it.
  assert.equal((await screen.requestsTo('POST', '/api/auth/login')).length, 1);
  await sleep(stall + 1000);
  assert.equal(await page.locator('.login-page').count(), 0);
  assert.equal((await invokeFrom(page, 'get_session')).username, 'alice');
  assert.equal(await page.locator('.form-error').count(), 0);
});
