import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import { startService } from './service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });
beforeEach(async () => { await service.control('reset'); });

describe('process', () => {
  it('prints the start line first and leaves on SIGTERM with status 0', async () => {
    const own = await startService();
    assert.match(own.firstLine, /^listening on http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(own.url.split(':').at(-1), '0');
    assert.deepEqual(await own.stop(), { code: 0, signal: null });
  });

  it('never prints passwords or tokens', async () => {
    const own = await startService();
    await own.api('POST', '/api/auth/login', { json: { password: 'demo123', username: 'demo' } });
    await own.api('GET', '/api/auth/me', { token: 'demo-token' });
    await own.api('POST', '/api/auth/login', { json: 'garbage' });
    await own.stop();
    assert.ok(!own.stderr.includes('demo123') && !own.stderr.includes('demo-token'), own.stderr);
  });
});

describe('faults', () => {
  it('answers the given status and body for `times` requests, then serves normally', async () => {
    await service.control('fault', { path: '/api/public/config', status: 503, body: '{"detail":"维护中"}', times: 2 });
    for (let i = 0; i < 2; i++) {
      const { status, json } = await service.api('GET', '/api/public/config');
      assert.equal(status, 503);
      assert.deepEqual(json, { detail: '维护中' });
    }
    assert.equal((await service.api('GET', '/api/public/config')).status, 200);
  });

  it('sends a non-JSON body as is and matches a path prefix', async () => {
    await service.control('fault', { path: '/api/auth/wechat/ticket/*', status: 500, body: '<html>boom</html>' });
    const { status, text, headers } = await service.api('GET', '/api/auth/wechat/ticket/abc');
    assert.equal(status, 500);
    assert.equal(text, '<html>boom</html>');
    assert.match(headers.get('content-type'), /^text\/plain/);
  });

  it('stalls a request while others are answered', async () => {
    await service.control('fault', { path: '/api/channels', stall_ms: 1500, status: 502 });
    let settled = false;
    const stalled = service.api('GET', '/api/channels', { token: 'demo-token' }).then((reply) => { settled = true; return reply; });
    assert.equal((await service.api('GET', '/api/public/config')).status, 200);
    assert.equal(settled, false);
    assert.equal((await stalled).status, 502);
  });

  it('drops the connection without an answer', async () => {
    await service.control('fault', { path: '/api/auth/me', drop: true });
    await assert.rejects(service.api('GET', '/api/auth/me', { token: 'demo-token' }));
    assert.equal((await service.api('GET', '/api/auth/me', { token: 'demo-token' })).status, 200);
  });
});

describe('request log', () => {
  it('records method, path, raw query, headers as sent and the raw body, oldest first', async () => {
    await service.api('GET', '/api/messages?limit=50&before_id=123&q=a+b%26c', { token: 'demo-token' });
    await service.api('POST', '/api/auth/login', { json: { password: 'p w', username: 'demo' } });
    const log = await service.requests();
    assert.deepEqual(log.map(({ method, path }) => `${method} ${path}`), ['GET /api/messages', 'POST /api/auth/login']);
    assert.equal(log[0].query, 'limit=50&before_id=123&q=a+b%26c');
    assert.equal(log[0].headers.authorization, 'Bearer demo-token');
    assert.equal(log[1].body, '{"password":"p w","username":"demo"}');
    assert.equal(log[1].headers['content-type'], 'application/json');
    await service.control('clear-requests');
    assert.deepEqual(await service.requests(), []);
  });
});

describe('state', () => {
  it('reset brings back the seeded messages and drops published ones', async () => {
    await service.control('publish', { title: 'x' });
    await service.control('recall', { id: 1001 });
    await service.control('reset');
    const ids = (await service.api('GET', '/api/messages?limit=200', { token: 'demo-token' })).json.map((message) => message.id);
    assert.equal(ids.length, 60);
    assert.equal(Math.min(...ids), 1001);
    assert.equal(Math.max(...ids), 1060);
  });

  it('update patches the stored copy that history serves; unknown ids are 404', async () => {
    await service.control('update', { id: 1010, title: '改后标题', link: null, images: ['/a.png', 3] });
    const [message] = (await service.api('GET', '/api/messages?limit=1&before_id=1011', { token: 'demo-token' })).json;
    assert.equal(message.title, '改后标题');
    assert.equal(message.link, null);
    assert.deepEqual(message.images, ['/a.png']);
    assert.equal((await service.api('POST', '/__control/recall', { json: { id: 99 } })).status, 404);
  });

  it('config switches behaviours and refuses unknown keys', async () => {
    assert.equal((await service.api('GET', '/api/public/config')).json.sms_required, false);
    await service.control('config', { sms_required: true, sms_resend_seconds: 30 });
    assert.deepEqual((await service.api('GET', '/api/public/config')).json, { register_enabled: true, sms_required: true, sms_resend_seconds: 30 });
    assert.equal((await service.api('POST', '/__control/config', { json: { sms_requird: true } })).status, 400);
  });
});
