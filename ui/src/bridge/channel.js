// Page side of the host bridge: one QWebChannel object named "bridge" per page.
// JSON travels as text both ways; a QJsonValue signal argument reaches the page as [] in Qt 6.4.
import { encodeByteArguments } from './byteText.js';

/**
 * Builds the command and event client over a connected bridge object. Kept separate from the
 * QWebChannel handshake so it can be exercised with a stand-in object.
 * @param {{invoke: Function, reply: {connect: Function}, replyPart?: {connect: Function}, event: {connect: Function}}} bridge
 */
export function createBridgeClient(bridge) {
  const pending = new Map();
  const listeners = new Map();
  let nextCallId = 0;

  // A long answer arrives in pieces, in order, before its reply, which carries the last piece:
  // the shell sends it that way so that no single message holds its event loop for long.
  bridge.replyPart?.connect((callId, text) => {
    pending.get(callId)?.parts.push(text);
  });

  bridge.reply.connect((callId, ok, last) => {
    const call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    const text = call.parts.length ? call.parts.join('') + (last ?? '') : last;
    if (!ok) {
      call.reject(text);
      return;
    }
    try {
      call.resolve(text === '' || text == null ? null : JSON.parse(text));
    } catch (error) {
      call.reject(`无法解析应答：${error.message}`);
    }
  });

  bridge.event.connect((name, payloadText) => {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    let payload = null;
    try {
      payload = payloadText === '' || payloadText == null ? null : JSON.parse(payloadText);
    } catch {
      return;
    }
    // A copy, so a handler that unsubscribes does not disturb this round.
    for (const handler of [...handlers]) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error(`[bridge] ${name}:`, error);
      }
    }
  });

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
      pending.set(callId, { resolve, reject, parts: [] });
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
