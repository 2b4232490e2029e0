import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import { startService } from './service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });
beforeEach(async () => { await service.control('reset'); });

const post = (path, json, token) => service.api('POST', path, { json, token });

async function smsCode(phone, purpose) {
  const { json } = await post('/api/auth/sms/send', { phone, purpose });
  assert.equal(json.sent, true, JSON.stringify(json));
  return (await service.api('GET', '/__control/sms')).json.findLast((entry) => entry.phone === phone && entry.purpose === purpose).code;
}

describe('sign-in', () => {
  it('answers a token usable on the signed-in endpoints, by name or by phone', async () => {
    for (const username of ['demo', '13800138000']) {
      const { status, json } = await post('/api/auth/login', { password: 'demo123', username });
      assert.equal(status, 200);
      assert.equal(json.username, 'demo');
      const me = await service.api('GET', '/api/auth/me', { token: json.access_token });
      assert.equal(me.status, 200);
      assert.deepEqual(Object.keys(me.json), ['id', 'username', 'display_name', 'avatar_url', 'role', 'phone', 'vip_status',
        'vip_days_left', 'vip_expires_at', 'has_password', 'wechat_bound', 'created_at']);
    }
  });

  for (const [name, body, status] of [
    ['a wrong password', { password: 'demo124', username: 'demo' }, 401],
    ['an unknown account', { password: 'demo123', username: 'nobody' }, 401],
    ['an account waiting for review', { password: 'carol123', username: 'carol' }, 403],
  ]) {
    it(`refuses ${name} with ${status} and a text detail`, async () => {
      const reply = await post('/api/auth/login', body);
      assert.equal(reply.status, status);
      assert.match(reply.json.detail, /[\u4e00-\u9fff]/);
    });
  }

  it('refuses malformed bodies with 422 and a list detail', async () => {
    for (const body of ['{', '[]', '{"username": 1, "password": "x"}']) {
      const reply = await service.api('POST', '/api/auth/login', { body, headers: { 'content-type': 'application/json' } });
      assert.equal(reply.status, 422, body);
      assert.ok(Array.isArray(reply.json.detail));
    }
  });
});

describe('profile', () => {
  it('changes the display name (null clears it) with PATCH and PUT', async () => {
    let reply = await service.api('PATCH', '/api/auth/me', { token: 'alice-token', json: { display_name: '  新名字 ' } });
    assert.equal(reply.json.display_name, '新名字');
    reply = await service.api('PUT', '/api/auth/me', { token: 'alice-token', json: { display_name: null } });
    assert.equal(reply.json.display_name, null);
  });

  it('changes password and login name; the old password and a wrong current one stop working', async () => {
    const wrong = await post('/api/auth/change-password', { new_password: 'newpass1', old_password: 'bad' }, 'alice-token');
    assert.equal(wrong.status, 400);
    assert.equal(wrong.json.detail, '当前密码错误');
    const taken = await post('/api/auth/change-password', { new_password: 'newpass1', old_password: 'alice123', username: 'demo' }, 'alice-token');
    assert.equal(taken.status, 409);
    const ok = await post('/api/auth/change-password', { new_password: 'newpass1', old_password: 'alice123', username: 'alice2' }, 'alice-token');
    assert.equal(ok.status, 200);
    assert.equal((await post('/api/auth/login', { password: 'alice123', username: 'alice2' })).status, 401);
    assert.equal((await post('/api/auth/login', { password: 'newpass1', username: 'alice2' })).status, 200);
    assert.equal((await service.api('GET', '/api/auth/me', { token: 'alice-token' })).json.username, 'alice2');
  });

  it('uploads an avatar from the multipart part "file" and serves it back byte for byte', async () => {
    const picture = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 0xff, 0x0d, 0x0a]);
    const form = new FormData();
    form.append('file', new Blob([picture], { type: 'image/png' }), '头像.png');
    const reply = await service.api('POST', '/api/avatars', { token: 'demo-token', body: form });
    assert.equal(reply.status, 200, reply.text);
    assert.match(reply.json.avatar_url, /^\/static\/avatars\/.+\.png$/);
    const served = Buffer.from(await (await fetch(service.url + reply.json.avatar_url)).arrayBuffer());
    assert.deepEqual(served, picture);

    const text = new FormData();
    text.append('file', new Blob(['x'], { type: 'text/plain' }), 'a.txt');
    assert.equal((await service.api('POST', '/api/avatars', { token: 'demo-token', body: text })).status, 400);
    const empty = new FormData();
    empty.append('file', new Blob([], { type: 'image/png' }), 'a.png');
    assert.equal((await service.api('POST', '/api/avatars', { token: 'demo-token', body: empty })).status, 400);
  });
});

describe('SMS, registration and reset', () => {
  it('sends no code while SMS is off; reset is refused then', async () => {
    const reply = await post('/api/auth/sms/send', { phone: '13700137000', purpose: 'register' });
    assert.deepEqual(reply.json, { sent: false, sms_required: false, resend_seconds: 0, detail: '短信服务尚未启用' });
    assert.equal((await post('/api/auth/reset-password', { phone: '13800138000', sms_code: '123456', new_password: 'abcdef' })).status, 400);
  });

  it('registers for review without SMS, and with an invite code straight away', async () => {
    let reply = await post('/api/auth/register', { password: 'secret12', source: 'desktop', username: 'newbie' });
    assert.deepEqual({ ...reply.json, message: undefined }, { username: 'newbie', status: 'pending', review_required: true, message: undefined });
    assert.equal((await post('/api/auth/login', { password: 'secret12', username: 'newbie' })).status, 403);
    reply = await post('/api/auth/register', { invite_code: 'TESSERIN2026', password: 'secret12', username: 'invited' });
    assert.equal(reply.json.review_required, false);
    assert.equal((await post('/api/auth/login', { password: 'secret12', username: 'invited' })).status, 200);
    assert.equal((await post('/api/auth/register', { password: 'secret12', username: 'invited' })).status, 409);
  });

  it('with SMS on, needs the code for registration, spends it once and throttles resends', async () => {
    await service.control('config', { sms_required: true, review_required: false });
    const body = { password: 'secret12', phone: '13700137000', username: 'phoneuser' };
    assert.equal((await post('/api/auth/register', { ...body, sms_code: '123456' })).json.detail, '请先获取验证码');
    const code = await smsCode('13700137000', 'register');
    assert.equal((await post('/api/auth/sms/send', { phone: '13700137000', purpose: 'register' })).status, 429);
    assert.equal((await post('/api/auth/register', { ...body, sms_code: '000000' })).json.detail, '验证码错误');
    assert.equal((await post('/api/auth/register', { ...body, sms_code: code })).status, 200);
    assert.equal((await post('/api/auth/login', { password: 'secret12', username: '13700137000' })).status, 200);
  });

  it('resets a password and binds a phone with their codes', async () => {
    await service.control('config', { sms_required: true });
    const resetCode = await smsCode('13800138000', 'reset');
    assert.equal((await post('/api/auth/reset-password', { phone: '13800138000', sms_code: resetCode, new_password: 'fresh99' })).status, 200);
    assert.equal((await post('/api/auth/login', { password: 'fresh99', username: 'demo' })).status, 200);

    const bindCode = await smsCode('13600136000', 'bind');
    const taken = await post('/api/auth/bind-phone', { phone: '13800138000', sms_code: bindCode }, 'alice-token');
    assert.equal(taken.status, 409);
    const bound = await post('/api/auth/bind-phone', { phone: '13600136000', sms_code: bindCode }, 'alice-token');
    assert.equal(bound.json.phone, '13600136000');
  });
});
