// Starts the real stand-in as a child process on a free port and talks to it over loopback.

import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../server.mjs', import.meta.url));

export async function startService() {
  const child = spawn(process.execPath, [SERVER, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const firstLine = await new Promise((resolve, reject) => {
    let buffered = '';
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      const end = buffered.indexOf('\n');
      if (end !== -1) resolve(buffered.slice(0, end));
    });
    child.once('exit', (code) => reject(new Error(`stand-in exited (${code}): ${stderr}`)));
  });
  const url = firstLine.replace(/^listening on /, '');
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  async function api(method, path, { token, json, body, headers = {} } = {}) {
    const init = { method, headers: { ...headers } };
    if (token) init.headers.authorization = `Bearer ${token}`;
    if (json !== undefined) {
      init.headers['content-type'] = 'application/json';
      init.body = JSON.stringify(json);
    } else if (body !== undefined) {
      init.body = body;
    }
    const response = await fetch(url + path, init);
    const text = await response.text();
    let value;
    try { value = JSON.parse(text); } catch { value = undefined; }
    return { status: response.status, json: value, text, headers: response.headers };
  }

  return {
    url,
    firstLine,
    child,
    exited,
    get stderr() { return stderr; },
    api,
    control: async (action, value = {}) => (await api('POST', `/__control/${action}`, { json: value })).json,
    requests: async () => (await api('GET', '/__control/requests')).json,
    login: async (username = 'demo', password = 'demo123') =>
      (await api('POST', '/api/auth/login', { json: { password, username } })).json.access_token,
    stop: async () => {
      if (child.exitCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

// An open `/api/stream` connection that collects what arrives: the raw text and the parsed events.
// `host` stands in for the name the client reached the stand-in by (the Host header).
export function openStream(service, { token, lastId, host } = {}) {
  const query = lastId === undefined ? '' : `?last_id=${lastId}`;
  const stream = { status: 0, raw: '', events: [], ended: false, error: null };
  const waiters = [];
  const settle = () => {
    for (const waiter of [...waiters]) {
      if (waiter.done()) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve();
      }
    }
  };
  const opened = new Promise((resolve, reject) => {
    const req = request(`${service.url}/api/stream${query}`, {
      headers: { authorization: `Bearer ${token}`, accept: 'text/event-stream', ...(host ? { host } : {}) },
    }, (res) => {
      stream.status = res.statusCode;
      resolve();
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        stream.raw += chunk;
        stream.events = stream.raw.split('\n\n').slice(0, -1)
          .map((block) => block.split('\n').filter((line) => line.startsWith('data:')).map((line) => line.slice(5).trimStart()).join('\n'))
          .filter((data) => data !== '')
          .map((data) => { try { return JSON.parse(data); } catch { return { unparsed: data }; } });
        settle();
      });
      res.on('end', () => { stream.ended = true; settle(); });
      res.on('error', (error) => { stream.error = error; stream.ended = true; settle(); });
    });
    req.on('error', (error) => { stream.error = error; stream.ended = true; reject(error); settle(); });
    req.end();
    stream.close = () => req.destroy();
  });
  stream.opened = opened;
  // Resolves once `done(stream)` holds; the test runner's own timeout bounds the wait.
  stream.until = (done) => new Promise((resolve) => {
    const waiter = { done: () => done(stream), resolve };
    if (waiter.done()) resolve(); else waiters.push(waiter);
  });
  return stream;
}

// Waits until the stand-in counts `count` open streams.
export async function streamsOpen(service, count) {
  for (;;) {
    const { json } = await service.api('GET', '/__control/streams');
    if (json.open === count) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
