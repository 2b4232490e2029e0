import { describe, expect, it, vi } from 'vitest';
import { createBridgeClient, errorText } from './channel.js';
import { scriptedAnswerWorker, threadAnswerWorker } from '../testing/answerWorkers.js';

// Stands in for the QWebChannel proxy of the shell's bridge object: a slot and two signals.
function fakeBridge() {
  const signal = () => {
    const slots = [];
    return { connect: (fn) => slots.push(fn), emit: (...args) => slots.forEach((fn) => fn(...args)) };
  };
  const bridge = { calls: [], reply: signal(), replyPart: signal(), event: signal() };
  bridge.invoke = (callId, command, argsText) => bridge.calls.push({ callId, command, argsText });
  return bridge;
}

describe('bridge client', () => {
  it('sends the arguments as JSON text and resolves with the parsed answer', async () => {
    const bridge = fakeBridge();
    const { invoke } = createBridgeClient(bridge);
    const answer = invoke('local_history', { channel: null, limit: 100 });
    expect(bridge.calls[0]).toMatchObject({ command: 'local_history', argsText: '{"channel":null,"limit":100}' });
    bridge.reply.emit(bridge.calls[0].callId, true, '[{"id":9007199254740991,"title":"标题"}]');
    await expect(answer).resolves.toEqual([{ id: 9007199254740991, title: '标题' }]);
  });

  it('sends byte arguments as base64 text', () => {
    const bridge = fakeBridge();
    createBridgeClient(bridge).invoke('save_share_image', {
      bytes: new Uint8Array([0x89, 0x50, 0x4e]),
      filename: 'a.png',
    });
    expect(JSON.parse(bridge.calls[0].argsText)).toEqual({ bytes: 'iVBO', filename: 'a.png' });
  });

  it('sends an empty object when a command takes no arguments', () => {
    const bridge = fakeBridge();
    createBridgeClient(bridge).invoke('get_session');
    expect(bridge.calls[0].argsText).toBe('{}');
  });

  it('rejects with the error text unchanged', async () => {
    const bridge = fakeBridge();
    const { invoke } = createBridgeClient(bridge);
    const answer = invoke('get_me', {});
    bridge.reply.emit(bridge.calls[0].callId, false, '未登录');
    await expect(answer).rejects.toBe('未登录');
  });

  it('matches answers to calls when they arrive out of order', async () => {
    const bridge = fakeBridge();
    const { invoke } = createBridgeClient(bridge);
    const first = invoke('a');
    const second = invoke('b');
    expect(bridge.calls[0].callId).not.toBe(bridge.calls[1].callId);
    bridge.reply.emit(bridge.calls[1].callId, true, '"B"');
    bridge.reply.emit(bridge.calls[0].callId, true, 'null');
    await expect(second).resolves.toBe('B');
    await expect(first).resolves.toBeNull();
  });

  it('ignores answers for unknown calls and a second answer for the same call', async () => {
    const bridge = fakeBridge();
    const { invoke } = createBridgeClient(bridge);
    const answer = invoke('a');
    bridge.reply.emit('nobody', true, '1');
    bridge.reply.emit(bridge.calls[0].callId, true, '2');
    bridge.reply.emit(bridge.calls[0].callId, true, '3');
    await expect(answer).resolves.toBe(2);
  });

  it('joins an answer that arrives in pieces, each call its own, events in between', async () => {
    const bridge = fakeBridge();
    const { invoke, listen } = createBridgeClient(bridge);
    const events = vi.fn();
    await listen('lorvex:event', events);
    const page = invoke('fetch_history', { limit: 50 });
    const other = invoke('local_history', {});
    const [pageCall, otherCall] = bridge.calls.map((call) => call.callId);
    const body = '长'.repeat(1000);
    bridge.replyPart.emit(pageCall, `[{"id":2,"body":"${body.slice(0, 400)}`);
    bridge.replyPart.emit(otherCall, '[{"id":');
    bridge.event.emit('lorvex:event', '{"id":3}');
    bridge.replyPart.emit(pageCall, `${body.slice(400)}"},`);
    bridge.reply.emit(otherCall, true, '9}]');
    bridge.reply.emit(pageCall, true, '{"id":1,"body":""}]');
    await expect(page).resolves.toEqual([
      { id: 2, body },
      { id: 1, body: '' },
    ]);
    await expect(other).resolves.toEqual([{ id: 9 }]);
    expect(events).toHaveBeenCalledWith({ event: 'lorvex:event', payload: { id: 3 } });
  });

  it('hands listeners an event record with the parsed payload until they unsubscribe', async () => {
    const bridge = fakeBridge();
    const { listen } = createBridgeClient(bridge);
    const handler = vi.fn();
    const other = vi.fn();
    const unlisten = await listen('bubble:badge', handler);
    await listen('bubble:toast', other);
    bridge.event.emit('bubble:badge', '120');
    unlisten();
    bridge.event.emit('bubble:badge', '121');
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ event: 'bubble:badge', payload: 120 });
    expect(other).not.toHaveBeenCalled();
  });

  it('keeps delivering to other listeners when one throws', async () => {
    const bridge = fakeBridge();
    const { listen } = createBridgeClient(bridge);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await listen('app:logout', () => {
      throw new Error('boom');
    });
    await listen('app:logout', after);
    bridge.event.emit('app:logout', 'null');
    expect(after).toHaveBeenCalledWith({ event: 'app:logout', payload: null });
    spy.mockRestore();
  });
});

describe('errorText', () => {
  it.each([
    ['请求失败（HTTP 500）', '请求失败（HTTP 500）'],
    [new Error('连接已断开'), '连接已断开'],
    [42, '42'],
  ])('%s', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe('answers that come in pieces', () => {
  const PIECE = 64 * 1024;
  const largePage = Array.from({ length: 20 }, (_, i) => ({
    id: 100 - i,
    title: `长文 ${i}`,
    body: '段'.repeat(90_000),
  }));

  /** Sends `text` to the call the way the shell sends a long answer. */
  function answerInPieces(bridge, callId, text, ok = true) {
    let at = 0;
    for (; at + PIECE < text.length; at += PIECE) bridge.replyPart.emit(callId, text.slice(at, at + PIECE));
    bridge.reply.emit(callId, ok, text.slice(at));
  }

  function client(startWorker = vi.fn(scriptedAnswerWorker)) {
    const bridge = fakeBridge();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    return { bridge, startWorker, warn, ...createBridgeClient(bridge, { startWorker }) };
  }

  const settledNow = async (promise) => {
    let settled = false;
    promise.then(
      () => (settled = true),
      () => (settled = true),
    );
    await Promise.resolve();
    return settled;
  };

  it.each([
    ['a page of large messages', JSON.stringify(largePage)],
    ['an object', JSON.stringify({ path: '/长'.repeat(200_000), count: 3 })],
  ])('%s goes to the worker piece by piece and resolves as the page would parse it', async (_, text) => {
    const { bridge, startWorker, invoke } = client();
    const answer = invoke('local_history', { limit: 100 });
    answerInPieces(bridge, bridge.calls[0].callId, text);
    const worker = startWorker.mock.results[0].value;
    const sent = worker.requests.map((request) => request.part ?? request.last).join('');
    expect(sent).toBe(text);
    expect(worker.requests.length).toBeGreaterThan(2);
    expect(await settledNow(answer)).toBe(false);
    worker.answer();
    await expect(answer).resolves.toEqual(JSON.parse(text));
  });

  it('rejects text that is not JSON with the parser message', async () => {
    const { bridge, startWorker, invoke } = client();
    const answer = invoke('fetch_history', {});
    const text = `[{"id":1,"body":"${'x'.repeat(200_000)}"`;
    answerInPieces(bridge, bridge.calls[0].callId, text);
    startWorker.mock.results[0].value.answer();
    let expected;
    try {
      JSON.parse(text);
    } catch (error) {
      expected = `无法解析应答：${error.message}`;
    }
    await expect(answer).rejects.toBe(expected);
  });

  it('parses a short answer on arrival without any worker', async () => {
    const { bridge, startWorker, invoke } = client();
    const answer = invoke('get_session', {});
    bridge.reply.emit(bridge.calls[0].callId, true, '{"username":"demo"}');
    expect(await settledNow(answer)).toBe(true);
    await expect(answer).resolves.toEqual({ username: 'demo' });
    expect(startWorker).not.toHaveBeenCalled();
  });

  it('hands on later answers and events only after the answer being parsed', async () => {
    const { bridge, startWorker, invoke, listen } = client();
    const seen = [];
    await listen('lorvex:event', ({ payload }) => seen.push(`event ${payload.id}`));
    const page = invoke('fetch_history', {}).then((list) => seen.push(`page of ${list.length}`));
    const session = invoke('get_session', {}).then((value) => seen.push(`session ${value}`));
    answerInPieces(bridge, bridge.calls[0].callId, JSON.stringify(largePage));
    bridge.event.emit('lorvex:event', '{"id":101}');
    bridge.reply.emit(bridge.calls[1].callId, true, '"demo"');
    await Promise.resolve();
    expect(seen).toEqual([]);
    startWorker.mock.results[0].value.answer();
    await Promise.all([page, session]);
    expect(seen).toEqual(['page of 20', 'event 101', 'session demo']);
  });

  it('parses on the page what a failed worker held, and starts a new worker for the next answer', async () => {
    const { bridge, startWorker, invoke, warn } = client();
    const first = invoke('local_history', {});
    const second = invoke('fetch_history', {});
    const text = JSON.stringify(largePage);
    bridge.replyPart.emit(bridge.calls[0].callId, text.slice(0, PIECE));
    bridge.replyPart.emit(bridge.calls[1].callId, text.slice(0, PIECE));
    startWorker.mock.results[0].value.fail('out of memory');
    bridge.reply.emit(bridge.calls[0].callId, true, text.slice(PIECE));
    bridge.reply.emit(bridge.calls[1].callId, true, text.slice(PIECE));
    await expect(first).resolves.toEqual(largePage);
    await expect(second).resolves.toEqual(largePage);
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[bridge\] .*out of memory/));

    const third = invoke('local_history', {});
    answerInPieces(bridge, bridge.calls[2].callId, text);
    expect(startWorker).toHaveBeenCalledTimes(2);
    startWorker.mock.results[1].value.answer();
    await expect(third).resolves.toEqual(largePage);
  });

  it('rejects with the whole error text when a long answer is a failure, and the worker forgets it', async () => {
    const { bridge, startWorker, invoke } = client();
    const answer = invoke('fetch_history', {});
    const error = `请求失败：${'原因'.repeat(100_000)}`;
    answerInPieces(bridge, bridge.calls[0].callId, error, false);
    await expect(answer).rejects.toBe(error);
    expect(startWorker.mock.results[0].value.requests.at(-1)).toEqual({ id: 1, drop: true });
  });

  const depthOf = (value) => {
    let depth = 0;
    for (; Array.isArray(value) && value.length > 0; value = value[0]) depth++;
    return depth;
  };

  it.each([
    ['a page of large messages', JSON.stringify(largePage), (value) => expect(value).toEqual(largePage)],
    [
      'lists nested past what a worker can copy back',
      `${'['.repeat(100_000)}${']'.repeat(100_000)}`,
      (value) => expect(depthOf(value)).toBe(99_999),
    ],
  ])('with the real worker script: %s', async (_, text, check) => {
    const { bridge, invoke } = client(threadAnswerWorker);
    const answer = invoke('local_history', {});
    answerInPieces(bridge, bridge.calls[0].callId, text);
    check(await answer);
  });
});
