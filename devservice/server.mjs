// The local stand-in of the feed service. Usage: node devservice/server.mjs --port PORT (0 = a free port).
// Loopback only; the first line on stdout is "listening on http://127.0.0.1:PORT". Nothing else is
// printed per request, so no password or token ever reaches the terminal.

import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';

import { accountRoutes } from './accounts.mjs';
import { asciiJson, gzipBomb, gzipText, jsonWithInvalidByte } from './bulk.mjs';
import { controlRoutes } from './control.mjs';
import { createState } from './data.mjs';
import { startDemoPublisher } from './demo.mjs';
import { feedRoutes } from './feed.mjs';
import { ApiError, readBody, sendBytes, sendJson } from './http.mjs';
import { staticFile } from './static.mjs';
import { StreamHub } from './stream.mjs';
import { wechatRoutes } from './wechat.mjs';

const HOST = '127.0.0.1';
const DEFAULT_PORT = 8787;
const REQUEST_LOG_LIMIT = 2000;
const STREAMING = Symbol('streaming');

const routes = [...accountRoutes, ...feedRoutes, ...wechatRoutes, ...controlRoutes];

function matchRoute(method, path) {
  let pathKnown = false;
  for (const [routeMethod, pattern, handler] of routes) {
    const params = typeof pattern === 'string' ? (pattern === path ? [] : null) : pattern.exec(path)?.slice(1);
    if (!params) continue;
    pathKnown = true;
    if (routeMethod === method) return { handler, params };
  }
  return { pathKnown };
}

function isValidUtf8(buffer) {
  return Buffer.from(buffer.toString('utf8'), 'utf8').equals(buffer);
}

function logRequest(state, req, url, body) {
  const entry = {
    method: req.method,
    path: url.pathname,
    query: url.search.replace(/^\?/, ''),
    headers: { ...req.headers },
    body: body.toString('utf8'),
    time: new Date().toISOString(),
  };
  if (!isValidUtf8(body)) entry.body_base64 = body.toString('base64');
  state.requestLog.push(entry);
  if (state.requestLog.length > REQUEST_LOG_LIMIT) state.requestLog.shift();
}

function faultMatches(fault, url) {
  const path = url.pathname;
  const pathMatches = fault.path.endsWith('*') ? path.startsWith(fault.path.slice(0, -1)) : fault.path === path;
  const spared = Object.keys(fault.unless_query).length > 0 &&
    Object.entries(fault.unless_query).every(([name, value]) => url.searchParams.get(name) === value);
  return pathMatches && !spared;
}

function takeFault(state, url) {
  const fault = state.faults.find((entry) => faultMatches(entry, url));
  if (!fault) return null;
  if (fault.times > 0 && --fault.times === 0) state.faults.splice(state.faults.indexOf(fault), 1);
  return fault;
}

function sleep(ms, res) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    res.on('close', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// Answers a fault; false when it only stalled (or holds the answer back) and the request goes on normally.
async function applyFault(fault, req, res) {
  if (fault.stall_ms > 0) await sleep(fault.stall_ms, res);
  if (res.destroyed) return true;
  if (fault.drop) {
    req.socket.destroy();
    return true;
  }
  if (fault.gzip_bomb) {
    const type = fault.content_type ?? (req.url.startsWith('/api/stream') ? 'text/event-stream' : 'application/json');
    sendBytes(res, fault.status ?? 200, gzipBomb(), type, { 'content-encoding': 'gzip', ...fault.headers });
    return true;
  }
  if (fault.status === undefined) return false;
  let text = fault.body ?? '';
  let type = fault.content_type;
  if (typeof text !== 'string') {
    text = JSON.stringify(text);
    type ??= 'application/json';
  }
  if (!type) {
    try {
      JSON.parse(text);
      type = 'application/json';
    } catch {
      type = 'text/plain; charset=utf-8';
    }
  }
  if (fault.gzip) {
    sendBytes(res, fault.status, gzipText(text), type, { 'content-encoding': 'gzip', ...fault.headers });
  } else {
    sendBytes(res, fault.status, Buffer.from(text, 'utf8'), type, fault.headers);
  }
  return true;
}

// `asciiOnly`: JSON written with every character outside ASCII escaped, as some services do.
// `fault`: the fault taken for this request, which may damage the answer it lets through.
function answer(res, result, asciiOnly, fault) {
  if (result && typeof result === 'object' && 'text' in result && 'contentType' in result) {
    sendBytes(res, result.status, Buffer.from(result.text, 'utf8'), result.contentType);
  } else if (fault?.invalid_utf8_in !== undefined && result !== undefined) {
    const bytes = jsonWithInvalidByte(result, fault.invalid_utf8_in, asciiOnly ? asciiJson : JSON.stringify);
    sendBytes(res, 200, bytes, 'application/json');
  } else if (asciiOnly && result !== undefined) {
    sendBytes(res, 200, Buffer.from(asciiJson(result), 'utf8'), 'application/json');
  } else {
    sendJson(res, 200, result);
  }
}

function answerError(req, res, error) {
  if (error instanceof ApiError) {
    sendJson(res, error.status, { detail: error.detail }, error.headers);
  } else {
    process.stderr.write(`[devservice] ${req.method} ${req.url?.split('?')[0]} failed: ${error?.stack ?? error}\n`);
    sendJson(res, 500, { detail: 'Internal Server Error' });
  }
}

// A fault's `hold_answer_ms`: the request's work is done and seen by every later request, while its
// answer waits, until the time is up or a test lets it go (POST /__control/release-held). Each held
// answer is listed with its outcome, so that a test can tell whether and when the client has been
// answered; an answer whose client has gone is dropped without a word.
async function holdAnswer(heldAnswers, req, res, ms) {
  const entry = {
    method: req.method,
    path: new URL(req.url, `http://${HOST}`).pathname,
    answer_at: new Date(Date.now() + ms).toISOString(),
    outcome: 'held',
  };
  const released = new Promise((resolve) => {
    // Not listed: the entry is what GET /__control/held-answers answers.
    Object.defineProperty(entry, 'release', { value: resolve, enumerable: false });
  });
  heldAnswers.push(entry);
  if (heldAnswers.length > REQUEST_LOG_LIMIT) heldAnswers.shift();
  await Promise.race([sleep(ms, res), released]);
  entry.outcome = res.destroyed ? 'dropped' : 'answered';
}

export function startServer({ port = DEFAULT_PORT } = {}) {
  const state = createState();
  const hub = new StreamHub();
  // Answers held back by a fault, oldest first; not part of `state`, since a reset does not call them back.
  const heldAnswers = [];
  let baseUrl = '';

  // Serves one request up to its answer, which it hands back unsent: a fault may hold it back.
  async function serve(req, res, url, body, fault) {
    const path = url.pathname;
    const control = path.startsWith('/__control/');
    if (path.startsWith('/static/') && (req.method === 'GET' || req.method === 'HEAD')) {
      const file = staticFile(state, path);
      if (!file) throw new ApiError(404, 'Not Found');
      return () =>
        sendBytes(res, 200, file.bytes, file.type, { 'cache-control': 'max-age=3600', 'access-control-allow-origin': '*' });
    }
    const { handler, params, pathKnown } = matchRoute(req.method, path);
    if (!handler) throw new ApiError(pathKnown ? 405 : 404, pathKnown ? 'Method Not Allowed' : 'Not Found');
    const ctx = { state, hub, heldAnswers, req, res, url, params, body, baseUrl, streaming: STREAMING };
    const result = await handler(ctx);
    if (result === STREAMING) return () => {};
    return () => answer(res, result, !control && state.config.json_ascii, fault);
  }

  async function handle(req, res) {
    const url = new URL(req.url, `http://${HOST}`);
    const body = await readBody(req);
    let fault = null;
    if (!url.pathname.startsWith('/__control/')) {
      logRequest(state, req, url, body);
      fault = takeFault(state, url);
      if (fault && (await applyFault(fault, req, res))) return;
    }
    const send = await serve(req, res, url, body, fault).catch((error) => () => answerError(req, res, error));
    if (fault?.hold_answer_ms > 0) await holdAnswer(heldAnswers, req, res, fault.hold_answer_ms);
    send();
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((error) => answerError(req, res, error));
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      baseUrl = `http://${HOST}:${server.address().port}`;
      resolve({
        server,
        state,
        hub,
        url: baseUrl,
        close: () => new Promise((done) => {
          hub.closeAll('end');
          server.closeAllConnections();
          server.close(() => done());
        }),
      });
    });
  });
}

function portArgument(argv) {
  const index = argv.indexOf('--port');
  if (index === -1) return DEFAULT_PORT;
  const port = Number(argv[index + 1]);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    process.stderr.write('[devservice] usage: node devservice/server.mjs --port PORT [--demo]\n');
    process.exit(2);
  }
  return port;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const service = await startServer({ port: portArgument(process.argv) });
  if (process.argv.includes('--demo')) startDemoPublisher(service);
  const stop = () => service.close().then(() => process.exit(0));
  // The handlers are in place before the address is announced: whoever reads the line may stop us at once.
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdout.write(`listening on ${service.url}\n`);
}
