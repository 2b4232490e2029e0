import { describe, expect, it, vi } from 'vitest';
import { createBridgeClient, errorText } from './channel.js';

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
