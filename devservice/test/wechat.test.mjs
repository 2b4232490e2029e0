import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import { startService } from './service.mjs';

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });
beforeEach(async () => { await service.control('reset'); });

async function newTicket() {
  const reply = await service.api('POST', '/api/auth/wechat/ticket', { json: { client: 'desktop' } });
  assert.equal(reply.status, 200);
  return reply.json;
}

const status = async (ticket) => (await service.api('GET', `/api/auth/wechat/ticket/${ticket}`)).json;

describe('WeChat tickets', () => {
  it('go pending, scanning on opening the scan page, then confirmed with a token', async () => {
    const ticket = await newTicket();
    assert.equal(ticket.mock, true);
    assert.ok(ticket.qr_page_url.startsWith(service.url));
    assert.equal((await fetch(service.url + ticket.qr_image_url)).headers.get('content-type'), 'image/png');
    assert.equal((await status(ticket.ticket)).status, 'pending');
    assert.equal((await status(ticket.ticket)).token, null);

    assert.equal((await fetch(ticket.qr_page_url)).status, 200);
    assert.equal((await status(ticket.ticket)).status, 'scanning');

    const confirm = await service.api('POST', `/api/auth/wechat/ticket/${ticket.ticket}/mock-confirm`, { json: { nickname: null } });
    assert.equal(confirm.status, 200);
    const confirmed = await status(ticket.ticket);
    assert.equal(confirmed.status, 'confirmed');
    assert.equal(confirmed.token.has_password, false);
    assert.equal(confirmed.token.wechat_bound, true);
    const me = await service.api('GET', '/api/auth/me', { token: confirmed.token.access_token });
    assert.equal(me.json.username, confirmed.token.username);
  });

  it('sign in to the same WeChat account for the same nickname', async () => {
    const names = [];
    for (let i = 0; i < 2; i++) {
      const { ticket } = await newTicket();
      await service.api('POST', `/api/auth/wechat/ticket/${ticket}/mock-confirm`, { json: { nickname: '小王' } });
      names.push((await status(ticket)).token.username);
    }
    assert.equal(names[0], names[1]);
  });

  it('end as expired or cancelled, after which confirming fails', async () => {
    const expired = await newTicket();
    await service.control('wechat', { ticket: expired.ticket, status: 'expired', detail: '二维码已过期' });
    assert.deepEqual({ ...(await status(expired.ticket)), expires_in: 0 },
      { status: 'expired', purpose: 'login', expires_in: 0, token: null, detail: '二维码已过期' });
    const late = await service.api('POST', `/api/auth/wechat/ticket/${expired.ticket}/mock-confirm`, { json: { nickname: null } });
    assert.equal(late.status, 400);

    await service.control('config', { wechat_ticket_seconds: 0 });
    const timedOut = await newTicket();
    assert.equal((await status(timedOut.ticket)).status, 'expired');
  });

  it('can be confirmed as an existing account from the control endpoint', async () => {
    const { ticket } = await newTicket();
    await service.control('wechat', { ticket, status: 'confirmed', username: 'demo' });
    assert.equal((await status(ticket)).token.username, 'demo');
  });

  it('follow the configuration switches', async () => {
    await service.control('config', { wechat_qr_image: false, wechat_mock: false });
    const ticket = await newTicket();
    assert.equal(ticket.qr_image_url, null);
    const refused = await service.api('POST', `/api/auth/wechat/ticket/${ticket.ticket}/mock-confirm`, { json: { nickname: null } });
    assert.equal(refused.status, 403);
    await service.control('config', { wechat_enabled: false });
    assert.deepEqual((await service.api('GET', '/api/auth/wechat/config')).json, { enabled: false, official: false, mock: false });
    assert.equal((await service.api('POST', '/api/auth/wechat/ticket', { json: { client: 'desktop' } })).status, 403);
    assert.equal((await service.api('GET', '/api/auth/wechat/ticket/unknown')).status, 404);
  });
});
