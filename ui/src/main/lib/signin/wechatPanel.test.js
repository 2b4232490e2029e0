import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../../testing/deferred.js';
import { DEFAULT_SERVER_URL } from './loginScreen.js';
import { createWechatPanel, hintText, panelTexts, qrSource } from './wechatPanel.js';

const ticketA = {
  ticket: 'aaa',
  purpose: 'login',
  expires_in: 300,
  qr_image_url: '/static/wechat-qr/aaa.png',
  qr_page_url: 'http://127.0.0.1:9000/wechat/scan/aaa',
  mock: true,
};
const ticketB = { ...ticketA, ticket: 'bbb', qr_image_url: '/static/wechat-qr/bbb.png', qr_page_url: 'http://p/bbb' };
const session = { server_url: 'http://127.0.0.1:9000', logged_in: true, username: 'wx_1' };
const waiting = { status: 'pending', detail: null, session: null, has_password: false, wechat_bound: false };

// Each host method answers from a queue the test fills; an empty queue answers the last entry again.
function setup({ tickets = [ticketA], statuses = [waiting], server = 'http://127.0.0.1:9000/' } = {}) {
  const events = [];
  const queues = { tickets: [...tickets], statuses: [...statuses] };
  const next = (queue) => {
    const item = queue.length > 1 ? queue.shift() : queue[0];
    if (item instanceof Error) return Promise.reject(item.message);
    if (item && typeof item.then === 'function') return item;
    return Promise.resolve(item);
  };
  const api = {
    createWechatTicket: vi.fn(() => next(queues.tickets)),
    wechatStatus: vi.fn(() => next(queues.statuses)),
    cancelWechatTicket: vi.fn(() => Promise.resolve(null)),
    wechatMockConfirm: vi.fn(() => Promise.resolve(null)),
  };
  const panel = createWechatPanel({ api, server: () => server, emit: (...event) => events.push(event) });
  return { api, panel, events };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('qrSource', () => {
  it.each([
    ['/static/q.png', 'http://127.0.0.1:9000///', 'http://127.0.0.1:9000/static/q.png'],
    ['/static/q.png', 'http://127.0.0.1:9000', 'http://127.0.0.1:9000/static/q.png'],
    ['/static/q.png', ' 127.0.0.1:9000 ', 'http://127.0.0.1:9000/static/q.png'],
    ['/static/q.png', '', `${DEFAULT_SERVER_URL}/static/q.png`],
    ['https://cdn.example/q.png', 'http://127.0.0.1:9000', 'https://cdn.example/q.png'],
    ['HTTP://cdn.example/q.png', 'http://127.0.0.1:9000', 'HTTP://cdn.example/q.png'],
    ['', 'http://127.0.0.1:9000', ''],
    [null, 'http://127.0.0.1:9000', ''],
  ])('%j below %j → %j', (image, server, src) => {
    expect(qrSource(image, server)).toBe(src);
  });
});

describe('hintText', () => {
  it.each([
    ['loading', 'ignored', panelTexts.loading],
    ['pending', '', panelTexts.pending],
    ['pending', panelTexts.noPicture, panelTexts.noPicture],
    ['scanning', 'ignored', panelTexts.scanning],
    ['expired', '', panelTexts.expired],
    ['expired', '已取消登录', '已取消登录'],
    ['failed', '', panelTexts.failed],
    ['failed', '微信登录未启用', '微信登录未启用'],
  ])('%s with %j → %j', (phase, statusText, hint) => {
    expect(hintText(phase, statusText)).toBe(hint);
  });
});

describe('the panel', () => {
  it('shows the ticket and asks for its status every 2 s, the first time 2 s after it arrived', async () => {
    const { api, panel } = setup();
    expect(panel.state.phase).toBe('loading');
    await panel.createTicket();
    expect(panel.state).toMatchObject({ phase: 'pending', currentTicket: 'aaa', statusText: '' });
    expect(panel.qrSrc.value).toBe('http://127.0.0.1:9000/static/wechat-qr/aaa.png');
    await vi.advanceTimersByTimeAsync(1999);
    expect(api.wechatStatus).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.wechatStatus).toHaveBeenCalledWith('aaa');
    await vi.advanceTimersByTimeAsync(4000);
    expect(api.wechatStatus).toHaveBeenCalledTimes(3);
  });

  it('moves from waiting to scanning to a session, which ends polling', async () => {
    const signedIn = { status: 'confirmed', detail: null, session, has_password: false, wechat_bound: true };
    const { api, panel, events } = setup({ statuses: [waiting, { ...waiting, status: 'scanning' }, signedIn] });
    await panel.createTicket();
    await vi.advanceTimersByTimeAsync(2000);
    expect(panel.state.phase).toBe('pending');
    await vi.advanceTimersByTimeAsync(2000);
    expect(panel.state.phase).toBe('scanning');
    expect(panel.hint.value).toBe(panelTexts.scanning);
    await vi.advanceTimersByTimeAsync(2000);
    expect(events).toEqual([['success', session, false]]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(api.wechatStatus).toHaveBeenCalledTimes(3);
  });

  it('a session ends the work whatever the status says', async () => {
    const { panel, events } = setup({ statuses: [{ ...waiting, status: 'expired', session, has_password: true }] });
    await panel.createTicket();
    await vi.advanceTimersByTimeAsync(2000);
    expect(events).toEqual([['success', session, true]]);
    expect(panel.state.phase).toBe('pending');
  });

  it.each([
    ['expired', '二维码已过期，请刷新', '二维码已过期，请刷新'],
    ['cancelled', '已取消登录', '已取消登录'],
    ['failed', null, panelTexts.expired],
    ['expired', '', panelTexts.expired],
  ])('status %s with detail %j shows the expired phase with %j and stops', async (status, detail, hint) => {
    const { api, panel, events } = setup({ statuses: [{ ...waiting, status, detail }] });
    await panel.createTicket();
    await vi.advanceTimersByTimeAsync(2000);
    expect(panel.state.phase).toBe('expired');
    expect(panel.hint.value).toBe(hint);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(api.wechatStatus).toHaveBeenCalledTimes(1);
    expect(events).toEqual([]);
  });

  it('ignores failed status requests and keeps asking', async () => {
    const { api, panel } = setup({ statuses: [Error('连接被拒绝'), Error('请求失败（HTTP 500）'), waiting] });
    await panel.createTicket();
    await vi.advanceTimersByTimeAsync(6000);
    expect(api.wechatStatus).toHaveBeenCalledTimes(3);
    expect(panel.state).toMatchObject({ phase: 'pending', statusText: '' });
  });

  it('a ticket without a picture stays usable through the browser page', async () => {
    const { api, panel } = setup({ tickets: [{ ...ticketA, qr_image_url: null }] });
    await panel.createTicket();
    expect(panel.qrSrc.value).toBe('');
    expect(panel.state).toMatchObject({ phase: 'pending', qrPageUrl: ticketA.qr_page_url });
    expect(panel.hint.value).toBe(panelTexts.noPicture);
    await vi.advanceTimersByTimeAsync(2000);
    expect(api.wechatStatus).toHaveBeenCalledTimes(1);
  });

  it('a refused ticket shows the failed phase, reports the text and does not poll', async () => {
    const { api, panel, events } = setup({ tickets: [Error('微信登录未启用')] });
    await panel.createTicket();
    expect(panel.state.phase).toBe('failed');
    expect(panel.hint.value).toBe('微信登录未启用');
    expect(events).toEqual([['error', '微信登录未启用']]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(api.wechatStatus).not.toHaveBeenCalled();
  });

  it('refresh drops the picture at once and keeps the old scan page until the new ticket arrives', async () => {
    const second = deferred();
    const { panel } = setup({ tickets: [ticketA, second.promise], statuses: [{ ...waiting, status: 'expired' }] });
    await panel.createTicket();
    await vi.advanceTimersByTimeAsync(2000);
    expect(panel.state.phase).toBe('expired');
    const refreshing = panel.createTicket();
    expect(panel.state).toMatchObject({
      phase: 'loading',
      currentTicket: '',
      qrImageUrl: '',
      qrPageUrl: ticketA.qr_page_url,
    });
    expect(panel.qrSrc.value).toBe('');
    second.resolve(ticketB);
    await refreshing;
    expect(panel.state).toMatchObject({
      phase: 'pending',
      currentTicket: 'bbb',
      qrPageUrl: 'http://p/bbb',
      statusText: '',
    });
  });

  it('an answer about a replaced ticket does not change the new one', async () => {
    const late = deferred();
    const { panel } = setup({ tickets: [ticketA, ticketB], statuses: [late.promise, waiting] });
    await panel.createTicket();
    await vi.advanceTimersByTimeAsync(2000);
    await panel.createTicket();
    late.resolve({ ...waiting, status: 'expired', detail: '二维码已过期，请刷新' });
    await flush();
    expect(panel.state).toMatchObject({ phase: 'pending', currentTicket: 'bbb' });
  });

  it('mock confirmation sends the ticket without a nickname and reports a refusal', async () => {
    const { api, panel, events } = setup();
    await panel.mockConfirm();
    expect(api.wechatMockConfirm).not.toHaveBeenCalled(); // no ticket yet
    await panel.createTicket();
    await panel.mockConfirm();
    expect(api.wechatMockConfirm).toHaveBeenCalledWith('aaa', null);
    api.wechatMockConfirm.mockRejectedValueOnce('未开启模拟扫码');
    await panel.mockConfirm();
    expect(events).toEqual([['error', '未开启模拟扫码']]);
    expect(panel.state.phase).toBe('pending');
  });

  it.each([
    ['closing the panel', (panel) => panel.dispose(), ['aaa']],
    ['refreshing', (panel) => panel.createTicket(), ['aaa']],
    ['closing after a refresh', async (panel) => (await panel.createTicket(), panel.dispose()), ['aaa', 'bbb']],
  ])('%s closes the ticket it stops following, even with a status on its way', async (_, stop, closed) => {
    const late = deferred();
    const { api, panel } = setup({ tickets: [ticketA, ticketB], statuses: [late.promise, waiting] });
    await panel.createTicket();
    await vi.advanceTimersByTimeAsync(2000);
    expect(api.cancelWechatTicket).not.toHaveBeenCalled();
    await stop(panel);
    expect(api.cancelWechatTicket.mock.calls).toEqual(closed.map((ticket) => [ticket]));
  });

  it('a ticket that arrives after the panel went is closed, and a ticket that signed in is not', async () => {
    const pending = deferred();
    const removed = setup({ tickets: [pending.promise] });
    const creating = removed.panel.createTicket();
    removed.panel.dispose();
    pending.resolve(ticketA);
    await creating;
    expect(removed.api.cancelWechatTicket.mock.calls).toEqual([['aaa']]);
    expect(removed.api.wechatStatus).not.toHaveBeenCalled();

    const signedIn = setup({ statuses: [{ ...waiting, status: 'confirmed', session }] });
    await signedIn.panel.createTicket();
    await vi.advanceTimersByTimeAsync(2000);
    signedIn.panel.dispose();
    expect(signedIn.events).toEqual([['success', session, false]]);
    expect(signedIn.api.cancelWechatTicket).not.toHaveBeenCalled();
  });

  it('once removed, stops polling and drops answers on their way', async () => {
    const late = deferred();
    const { api, panel, events } = setup({ statuses: [late.promise] });
    await panel.createTicket();
    await vi.advanceTimersByTimeAsync(2000);
    panel.dispose();
    late.resolve({ ...waiting, status: 'confirmed', session, has_password: true });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(api.wechatStatus).toHaveBeenCalledTimes(1);
    expect(events).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
