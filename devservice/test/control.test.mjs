import assert from 'node:assert/strict';
import { request } from 'node:http';
import { after, before, beforeEach, describe, it } from 'node:test';

import { startService } from './service.mjs';

let service;

const HELD_WAIT_MS = 5000;

// Waits until the stand-in holds back `count` answers; answers them.
async function heldAnswers(count) {
  const deadline = Date.now() + HELD_WAIT_MS;
  for (;;) {
    const held = (await service.api('GET', '/__control/held-answers')).json.filter((entry) => entry.outcome === 'held');
    if (held.length === count) return held;
    assert.ok(Date.now() < deadline, `held ${held.length} answers, not ${count}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const lastHeldAnswer = async () => (await service.api('GET', '/__control/held-answers')).json.at(-1);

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

  it('does the work at once and holds its answer back: the rename is there before the answer', async () => {
    await service.control('fault', { path: '/api/auth/change-password', hold_answer_ms: 3000 });
    const token = await service.login('demo', 'demo123');
    let settled = false;
    const renaming = service
      .api('POST', '/api/auth/change-password', {
        token,
        json: { old_password: 'demo123', new_password: 'demo456', username: 'demo2' },
      })
      .then((reply) => { settled = true; return reply; });
    const [held] = await heldAnswers(1);
    assert.equal(held.method, 'POST');
    assert.equal(held.path, '/api/auth/change-password');

    assert.equal((await service.api('GET', '/api/auth/me', { token })).json.username, 'demo2');
    assert.ok(await service.login('demo2', 'demo456'));
    assert.equal((await service.api('POST', '/api/auth/login', { json: { username: 'demo', password: 'demo123' } })).status, 401);
    assert.equal(settled, false);

    const { status, json } = await renaming;
    assert.equal(status, 200);
    assert.deepEqual(json, { ok: true });
    assert.equal((await lastHeldAnswer()).outcome, 'answered');
  });

  it('lets a held answer go when asked, long before its time is up', async () => {
    await service.control('fault', { path: '/api/auth/change-password', hold_answer_ms: 600000 });
    const answered = service.api('POST', '/api/auth/change-password', {
      token: 'demo-token',
      json: { old_password: 'demo123', new_password: 'demo456' },
    });
    await heldAnswers(1);
    assert.deepEqual(await service.control('release-held'), { released: 1 });
    assert.equal((await answered).status, 200);
    assert.equal((await lastHeldAnswer()).outcome, 'answered');
    assert.deepEqual(await service.control('release-held'), { released: 0 });
  });

  it('holds a refusal as it holds a success', async () => {
    await service.control('fault', { path: '/api/auth/change-password', hold_answer_ms: 1000 });
    const answered = service.api('POST', '/api/auth/change-password', {
      token: 'demo-token',
      json: { old_password: 'wrong', new_password: 'demo456' },
    });
    await heldAnswers(1);
    const { status, json } = await answered;
    assert.equal(status, 400);
    assert.deepEqual(json, { detail: '当前密码错误' });
  });

  it('lets a held answer go without a word when its client has left', async () => {
    await service.control('fault', { path: '/api/auth/me', hold_answer_ms: 60000 });
    const leaving = request(`${service.url}/api/auth/me`, { headers: { authorization: 'Bearer demo-token' } });
    leaving.on('error', () => {});
    leaving.end();
    await heldAnswers(1);
    leaving.destroy();
    await heldAnswers(0);
    assert.equal((await lastHeldAnswer()).outcome, 'dropped');
    assert.equal((await service.api('GET', '/api/auth/me', { token: 'demo-token' })).status, 200);
    assert.equal(service.stderr, '');
  });

  it('holds only the answer of the request\'s own work', async () => {
    for (const taking of [{ status: 500 }, { drop: true }, { gzip_bomb: true }]) {
      const { status } = await service.api('POST', '/__control/fault', { json: { path: '/api/auth/me', hold_answer_ms: 100, ...taking } });
      assert.equal(status, 400, JSON.stringify(taking));
    }
    const { status } = await service.api('POST', '/__control/fault', { json: { path: '/api/auth/me', hold_answer_ms: -1 } });
    assert.equal(status, 400);
  });

  it('spares the requests whose query holds `unless_query`, without counting them', async () => {
    await service.control('fault', { path: '/api/messages', status: 500, times: 2, unless_query: { limit: '1' } });
    const status = async (query) => (await service.api('GET', `/api/messages${query}`, { token: 'demo-token' })).status;
    assert.equal(await status('?limit=1'), 200);
    assert.equal(await status('?limit=1&channel_id=2'), 200);
    assert.equal(await status('?limit=50'), 500);
    assert.equal(await status(''), 500);
    assert.equal(await status('?limit=50'), 200);
    const refused = await service.api('POST', '/__control/fault', { json: { path: '/api/messages', unless_query: { limit: 1 } } });
    assert.equal(refused.status, 400);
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
