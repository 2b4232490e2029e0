import assert from 'node:assert/strict';
import { request } from 'node:http';
import { after, before, beforeEach, describe, it } from 'node:test';

import { openStream, startService, streamsOpen } from './service.mjs';

let service;
let token;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });
beforeEach(async () => {
  await service.control('reset');
  token = await service.login();
});

describe('history', () => {
  it('pages newest first with before_id until every message was seen once', async () => {
    const seen = [];
    let before = '';
    for (;;) {
      const { status, json } = await service.api('GET', `/api/messages?limit=25${before}`, { token });
      assert.equal(status, 200);
      if (json.length === 0) break;
      seen.push(...json.map((message) => message.id));
      before = `&before_id=${json.at(-1).id}`;
    }
    assert.equal(seen.length, 60);
    assert.deepEqual(seen, [...seen].sort((a, b) => b - a));
    assert.equal(new Set(seen).size, 60);
  });

  for (const [query, check] of [
    ['channel_id=2', (message) => message.channel_id === 2],
    ['channel_id=0', (message) => message.channel_id === null],
    ['q=%E5%AF%92%E6%BD%AE', (message) => `${message.title}${message.body}`.includes('寒潮')],
  ]) {
    it(`filters by ${query}`, async () => {
      const { json } = await service.api('GET', `/api/messages?limit=200&${query}`, { token });
      assert.ok(json.length > 0);
      assert.ok(json.every(check), JSON.stringify(json.map((message) => message.id)));
      const all = (await service.api('GET', '/api/messages?limit=200', { token })).json;
      assert.equal(json.length, all.filter(check).length);
    });
  }

  it('answers every message key, including the pictures, sound and urgent level of the demo data', async () => {
    const { json } = await service.api('GET', '/api/messages?limit=200', { token });
    assert.deepEqual(Object.keys(json[0]), ['id', 'title', 'body', 'link', 'channel_id', 'level', 'type', 'images', 'cover', 'audio', 'is_recalled', 'created_at']);
    const withAudio = json.find((message) => message.audio);
    const sound = await fetch(service.url + withAudio.audio.url);
    assert.equal(sound.headers.get('content-type'), withAudio.audio.mime);
    assert.equal((await sound.arrayBuffer()).byteLength, withAudio.audio.size);
    const cover = await fetch(service.url + json.find((message) => message.cover).cover);
    assert.deepEqual([...new Uint8Array(await cover.arrayBuffer()).slice(1, 4)], [0x50, 0x4e, 0x47]);
    assert.ok(json.some((message) => message.level === 'urgent'));
    assert.ok(json.some((message) => message.images.length > 0));
  });

  it('refuses a bad limit with a list detail and a missing token with 401', async () => {
    for (const limit of ['0', '201', 'ten']) {
      const { status, json } = await service.api('GET', `/api/messages?limit=${limit}`, { token });
      assert.equal(status, 422);
      assert.deepEqual(json.detail[0].loc, ['query', 'limit']);
    }
    const missing = await service.api('GET', '/api/messages');
    assert.equal(missing.status, 401);
    assert.equal(typeof missing.json.detail, 'string');
    const wrong = await service.api('GET', '/api/channels', { token: 'not-a-token' });
    assert.equal(wrong.status, 401);
  });

  it('counts channel messages and leaves recalled ones out of history', async () => {
    const channelsBefore = (await service.api('GET', '/api/channels', { token })).json;
    const newest = (await service.api('GET', '/api/messages?limit=1&channel_id=3', { token })).json[0];
    await service.control('recall', { id: newest.id });
    const channelsAfter = (await service.api('GET', '/api/channels', { token })).json;
    const count = (list) => list.find((channel) => channel.id === 3).message_count;
    assert.equal(count(channelsAfter), count(channelsBefore) - 1);
    const ids = (await service.api('GET', '/api/messages?limit=200', { token })).json.map((message) => message.id);
    assert.ok(!ids.includes(newest.id));
  });
});

describe('stream', () => {
  it('sends the stored messages after last_id in order, then live events', async () => {
    const stream = openStream(service, { token, lastId: 1055 });
    await stream.opened;
    assert.equal(stream.status, 200);
    await stream.until((s) => s.events.length === 5);
    assert.deepEqual(stream.events.map((event) => event.id), [1056, 1057, 1058, 1059, 1060]);
    assert.ok(stream.events.every((event) => event.type === 'message'));

    const published = await service.control('publish', { title: '新消息', channel_id: 2, level: 'urgent' });
    assert.equal(published.id, 1061);
    await service.control('update', { id: 1061, title: '已更正' });
    await service.control('recall', { id: 1060 });
    await stream.until((s) => s.events.length === 8);
    assert.deepEqual(stream.events.slice(5).map(({ type, id }) => [type, id]), [['message', 1061], ['update', 1061], ['recall', 1060]]);
    assert.equal(stream.events[5].title, '新消息');
    assert.equal(stream.events[6].title, '已更正');
    assert.match(stream.raw, /^data: \{.*\}\n\n/);
    stream.close();
  });

  it('publishes a batch in order, stored like single messages and sent to each stream in one write', async () => {
    const stream = openStream(service, { token, lastId: 1060 });
    await stream.opened;
    await streamsOpen(service, 1);
    const answer = await service.control('publish-batch', { messages: [{ title: '一' }, { title: '二', channel_id: 3 }, { id: 2000, title: '三' }] });
    assert.deepEqual(answer.messages.map(({ id, title }) => [id, title]), [[1061, '一'], [1062, '二'], [2000, '三']]);
    assert.equal(answer.delivered, 1);
    await stream.until((s) => s.events.length === 3);
    assert.deepEqual(stream.events.map(({ type, id }) => [type, id]), [['message', 1061], ['message', 1062], ['message', 2000]]);
    const { json } = await service.api('GET', '/api/messages?limit=3', { token });
    assert.deepEqual(json.map((m) => m.id).sort((a, b) => a - b), [1061, 1062, 2000]);
    stream.close();
  });

  it('refuses a batch that is not a list of objects', async () => {
    const { status } = await service.api('POST', '/__control/publish-batch', { json: { messages: [1] } });
    assert.equal(status, 400);
  });

  it('resumes after a drop from the last id it saw, without repeats', async () => {
    const first = openStream(service, { token, lastId: 1060 });
    await first.opened;
    await streamsOpen(service, 1);
    await service.control('publish', { title: 'a' });
    await first.until((s) => s.events.length === 1);
    assert.deepEqual(await service.control('drop-streams'), { closed: 1 });
    await first.until((s) => s.ended);
    await service.control('publish', { title: 'b' });
    await service.control('publish', { title: 'c' });

    const second = openStream(service, { token, lastId: first.events.at(-1).id });
    await second.until((s) => s.events.length === 2);
    assert.deepEqual(second.events.map((event) => event.title), ['b', 'c']);
    second.close();
  });

  it('passes raw text through unchanged and refuses a bad token', async () => {
    const stream = openStream(service, { token, lastId: 2000 });
    await stream.opened;
    await streamsOpen(service, 1);
    await service.control('raw-stream', { data: 'data: {"a":\r\n\r\n: note\n\n' });
    await stream.until((s) => s.raw.includes(': note'));
    assert.equal(stream.raw, 'data: {"a":\r\n\r\n: note\n\n');
    stream.close();

    const refused = openStream(service, { token: 'wrong', lastId: 0 });
    await refused.opened;
    assert.equal(refused.status, 401);
  });
});

// A GET with the Host header a client sends when it reached the stand-in by `host`.
function getWithHost(path, host) {
  return new Promise((resolve, reject) => {
    const req = request(`${service.url}${path}`, { headers: { authorization: `Bearer ${token}`, host } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve(JSON.parse(text)));
    });
    req.on('error', reject);
    req.end();
  });
}

const CHARGING = 'chart-charging.png';
const SNOW = '/static/images/photo-snow.png';
const bodyWith = (messages, name) => messages.find((message) => message.body.includes(name)).body;

describe('pictures in bodies', () => {
  for (const [reached, host, origin] of [
    ['the address it listens on', null, null],
    ['another name', 'tesserin.test:8787', 'http://tesserin.test:8787'],
    ['an IPv6 address', '[::1]:9000', 'http://[::1]:9000'],
    ['a Host that is no host name (the listening address instead)', 'evil.test)(x', null],
  ]) {
    it(`are written with the origin the request reached: ${reached}`, async () => {
      const messages = await getWithHost('/api/messages?limit=200', host ?? new URL(service.url).host);
      const expected = origin ?? service.url;
      assert.ok(bodyWith(messages, CHARGING).includes(`](${expected}/static/images/${CHARGING})`));
      assert.ok(messages.every((message) => !message.body.includes('{{origin}}')));
      // The one picture meant as a path stays as written.
      assert.ok(bodyWith(messages, SNOW).includes(`](${SNOW})`));
    });
  }

  it('are served where the body points', async () => {
    const messages = (await service.api('GET', '/api/messages?limit=200', { token })).json;
    const address = /\]\((http:[^)]+)\)/.exec(bodyWith(messages, CHARGING))[1];
    const picture = await fetch(address);
    assert.equal(picture.headers.get('content-type'), 'image/png');
  });

  it('reach a stream with its own origin, in the backlog and live', async () => {
    const stream = openStream(service, { token, lastId: 1010, host: 'tesserin.test:8787' });
    await stream.until((s) => s.events.length === 50);
    assert.ok(bodyWith(stream.events, CHARGING).includes(`](http://tesserin.test:8787/static/images/${CHARGING})`));
    await streamsOpen(service, 1);
    await service.control('publish', { title: 'p', body: '![a]({{origin}}/static/images/photo-live.png)' });
    await service.control('publish-batch', { messages: [{ title: 'q', body: '![b]({{origin}}/static/images/photo-batch.png)' }] });
    await stream.until((s) => s.events.length === 52);
    assert.deepEqual(stream.events.slice(-2).map((event) => event.body), [
      '![a](http://tesserin.test:8787/static/images/photo-live.png)',
      '![b](http://tesserin.test:8787/static/images/photo-batch.png)',
    ]);
    stream.close();
  });
});
