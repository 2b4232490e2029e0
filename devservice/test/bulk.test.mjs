import assert from 'node:assert/strict';
import { request } from 'node:http';
import { after, before, beforeEach, describe, it } from 'node:test';
import { gunzipSync, inflateRawSync } from 'node:zlib';

import { gzipBomb } from '../bulk.mjs';
import { startService } from './service.mjs';

const MiB = 1024 * 1024;

let service;
before(async () => { service = await startService(); });
after(async () => { await service.stop(); });
beforeEach(async () => { await service.control('reset'); });

// The raw answer, as it went over the wire: fetch() would inflate a compressed body by itself.
function raw(path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request(`${service.url}${path}`, { headers: { authorization: 'Bearer demo-token', ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end();
  });
}

describe('compressed faults', () => {
  it('answers a gzip bomb: about 1 MB that declares 1 GiB of blanks, for a path and for the stream', async () => {
    await service.control('fault', { path: '/api/messages', gzip_bomb: true });
    await service.control('fault', { path: '/api/stream', gzip_bomb: true });
    for (const [path, type] of [['/api/messages?limit=50', 'application/json'], ['/api/stream?last_id=0', 'text/event-stream']]) {
      const { status, headers, body } = await raw(path);
      assert.equal(status, 200);
      assert.equal(headers['content-encoding'], 'gzip');
      assert.equal(headers['content-type'], type);
      assert.ok(body.length < 1.1 * MiB, String(body.length));
      assert.equal(body.readUInt32LE(body.length - 4), 1024 * MiB);
      // The first blocks inflate to blanks (the whole of it would take a gigabyte).
      const start = inflateRawSync(body.subarray(10, 10 + 4 * 1038), { finishFlush: 2 });
      assert.ok(start.length >= 3 * MiB && start.every((byte) => byte === 0x20));
    }
    assert.equal((await raw('/api/messages?limit=1')).headers['content-encoding'], undefined);
  });

  it('makes bombs that inflate whole, checksum included', () => {
    const bomb = gzipBomb(5 * MiB);
    const text = gunzipSync(bomb);
    assert.equal(text.length, 5 * MiB);
    assert.ok(text.every((byte) => byte === 0x20));
  });

  it('compresses a given body on request', async () => {
    await service.control('fault', { path: '/api/channels', status: 200, body: '[{"id":7,"name":"压缩"}]', gzip: true });
    const { headers, body } = await raw('/api/channels');
    assert.equal(headers['content-encoding'], 'gzip');
    assert.deepEqual(JSON.parse(gunzipSync(body).toString('utf8')), [{ id: 7, name: '压缩' }]);
  });
});

describe('large content', () => {
  it('publishes generated messages with bodies of the asked size, pictures first', async () => {
    const { ids } = await service.control('publish-generated', { count: 3, body_bytes: 100000, picture_chars: 20000, channel_id: 2 });
    assert.equal(ids.length, 3);
    const page = (await service.api('GET', '/api/messages?limit=3', { token: 'demo-token' })).json;
    assert.deepEqual(page.map((message) => message.id), [...ids].reverse());
    for (const message of page) {
      assert.equal(message.channel_id, 2);
      const [, picture, rest] = /^!\[插图 \d+\]\((data:image\/png;base64,[^)]+)\)\n\n([\s\S]*)$/.exec(message.body);
      assert.ok(Math.abs(picture.length - 20000) < 200, String(picture.length));
      assert.deepEqual([...Buffer.from(picture.split(',')[1], 'base64').subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
      assert.equal(Buffer.byteLength(rest), 100000);
      assert.ok(rest.startsWith(message.title));
    }
  });

  it('writes one byte that is not UTF-8 inside the body of the one message asked, plain or escaped', async () => {
    const { id } = await service.control('publish', { title: '坏字节', body: '前半段后半段' });
    await service.control('fault', { path: '/api/messages', invalid_utf8_in: id, times: 3 });
    for (const [query, listed] of [['limit=3', 3], ['limit=1', 1]]) {
      const { body } = await raw(`/api/messages?${query}`);
      assert.equal(body.filter((byte) => byte === 0xff).length, 1, query);
      const page = JSON.parse(body.toString('utf8'));
      assert.equal(page.length, listed);
      assert.equal(page[0].body, '前半段\ufffd后半段');
      assert.ok(page.slice(1).every((message) => !message.body.includes('\ufffd')));
    }
    await service.control('config', { json_ascii: true });
    const escaped = (await raw('/api/messages?limit=1')).body;
    assert.deepEqual([...escaped].filter((byte) => byte > 0x7e), [0xff]);
    assert.equal(JSON.parse(escaped.toString('utf8'))[0].body, '前半段\ufffd后半段');
    assert.equal((await raw('/api/messages?limit=1')).body.includes(0xff), false);
  });

  it('writes its JSON answers with every character outside ASCII escaped when asked', async () => {
    await service.control('publish', { title: '实时 😀', body: '正文' });
    const plain = (await raw('/api/messages?limit=1')).body.toString('utf8');
    await service.control('config', { json_ascii: true });
    const escaped = (await raw('/api/messages?limit=1')).body.toString('utf8');
    assert.match(escaped, /^[\x20-\x7e]*$/);
    assert.match(escaped, /\\u5b9e\\u65f6 \\ud83d\\ude00/);
    assert.deepEqual(JSON.parse(escaped), JSON.parse(plain));
  });
});
