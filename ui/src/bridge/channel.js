// Page side of the host bridge: one QWebChannel object named "bridge" per page.
// JSON travels as text both ways; a QJsonValue signal argument reaches the page as [] in Qt 6.4.
import { encodeByteArguments } from './byteText.js';
import { createAnswerParser } from './answerParser.js';
import { parseAnswerText } from './answerParsing.js';
import { nextTask } from '../shared/nextTask.js';

/** The page's answer worker, built with the page; null where there are no workers. */
function pageAnswerWorker() {
  return typeof Worker === 'function'
    ? () => new Worker(new URL('./answerWorker.js', import.meta.url), { type: 'module' })
    : null;
}

/**
 * Builds the command and event client over a connected bridge object. Kept separate from the
 * QWebChannel handshake so it can be exercised with a stand-in object.
 * @param {{invoke: Function, reply: {connect: Function}, replyPart?: {connect: Function}, event: {connect: Function}}} bridge
 * @param {{startWorker?: (() => import('./answerParser.js').WorkerLike) | null}} [options] where answers
 *   that come in pieces are parsed; without one, on the page like every other answer
 */
export function createBridgeClient(bridge, { startWorker = pageAnswerWorker() } = {}) {
  const pending = new Map();
  const listeners = new Map();
  const parser = startWorker ? createAnswerParser(startWorker) : null;
  let nextCallId = 0;
  // Answers and events are handed on in the order the shell sent them, as if each were parsed on
  // arrival: one still being parsed in the worker holds back whatever came after it, so that no
  // caller sees a later event before an earlier answer. Those held back go one per task, so that
  // what each one starts (the awaiting callers) runs before the next, as when each came alone.
  const deliveries = [];
  let flushing = false;

  function deliver(run) {
    if (deliveries.length === 0) {
      run();
      return;
    }
    deliveries.push({ run });
  }

  function flushSoon() {
    if (flushing || !deliveries[0]?.run) return;
    flushing = true;
    nextTask(() => {
      flushing = false;
      try {
        deliveries.shift().run();
      } finally {
        flushSoon();
      }
    });
  }

  function deliverWhenParsed(parsed) {
    const entry = { run: null };
    deliveries.push(entry);
    parsed.then((run) => {
      entry.run = run;
      flushSoon();
    });
  }

  function settle(call, ok, parsed) {
    if (!ok) call.reject(parsed);
    else if ('error' in parsed) call.reject(`无法解析应答：${parsed.error}`);
    else call.resolve(parsed.value);
  }

  // A long answer arrives in pieces, in order, before its reply, which carries the last piece:
  // the shell sends it that way so that no single message holds its event loop for long. Parsing it
  // would hold the page as long, so the pieces go on to the worker as they come.
  bridge.replyPart?.connect((callId, text) => {
    const call = pending.get(callId);
    if (!call) return;
    if (call.parts.length === 0 && !call.job) call.job = parser?.begin() ?? null;
    if (call.job) call.job.add(text);
    else call.parts.push(text);
  });

  bridge.reply.connect((callId, ok, last) => {
    const call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    if (call.job && ok) {
      deliverWhenParsed(call.job.finish(last).then((parsed) => () => settle(call, true, parsed)));
      return;
    }
    const text = call.job ? call.job.text(last) : call.parts.length ? call.parts.join('') + (last ?? '') : last;
    deliver(() => settle(call, ok, ok ? parseAnswerText(text) : text));
  });

  bridge.event.connect((name, payloadText) => {
    deliver(() => dispatch(name, payloadText));
  });

  function dispatch(name, payloadText) {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    const parsed = parseAnswerText(payloadText);
    if ('error' in parsed) return;
    const payload = parsed.value;
    // A copy, so a handler that unsubscribes does not disturb this round.
    for (const handler of [...handlers]) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error(`[bridge] ${name}:`, error);
      }
    }
  }

  function invoke(command, args = {}) {
    return new Promise((resolve, reject) => {
      const callId = `c${++nextCallId}`;
      let argsText;
      try {
        argsText = JSON.stringify(encodeByteArguments(args ?? {}));
      } catch (error) {
        reject(`无法发送参数：${error.message}`);
        return;
      }
      pending.set(callId, { resolve, reject, parts: [], job: null });
      bridge.invoke(callId, command, argsText);
    });
  }

  function listen(name, handler) {
    let handlers = listeners.get(name);
    if (!handlers) {
      handlers = new Set();
      listeners.set(name, handlers);
    }
    // Wrapped so the same handler may be registered twice and removed once per registration.
    const entry = (record) => handler(record);
    handlers.add(entry);
    return Promise.resolve(() => {
      handlers.delete(entry);
    });
  }

  return { invoke, listen };
}

let clientPromise = null;

function connectChannel() {
  return new Promise((resolve, reject) => {
    const QWebChannel = globalThis.QWebChannel;
    const transport = globalThis.qt?.webChannelTransport;
    if (typeof QWebChannel !== 'function' || !transport) {
      reject('宿主桥接不可用');
      return;
    }
    new QWebChannel(transport, (channel) => {
      const bridge = channel.objects.bridge;
      if (!bridge) {
        reject('宿主桥接不可用');
        return;
      }
      resolve(createBridgeClient(bridge));
    });
  });
}

function client() {
  if (!clientPromise) clientPromise = connectChannel();
  return clientPromise;
}

/** Invokes a host command; resolves with its JSON answer, rejects with its error text. */
export function invoke(command, args = {}) {
  return client().then((c) => c.invoke(command, args));
}

/** Subscribes to a host event; resolves with the unsubscribe function. */
export function listen(event, handler) {
  return client().then((c) => c.listen(event, handler));
}

/** The error value of a failed call as the text that callers show. */
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// End-to-end tests drive the pages over the remote-debugging protocol and need the page's own client:
// a second QWebChannel on the same transport would steal the page's replies.
if (typeof window !== 'undefined' && !('__tesserinHost' in window)) {
  Object.defineProperty(window, '__tesserinHost', { value: Object.freeze({ invoke, listen }) });
}
