import { describe, expect, it, vi } from 'vitest';
import { createHostFacilities, isDragRegionPress, progressEvent } from './host.js';

function recordingBridge(answers = {}) {
  const calls = [];
  const listeners = new Map();
  return {
    calls,
    listeners,
    invoke: vi.fn((command, args) => {
      calls.push({ command, args });
      const answer = answers[command];
      return typeof answer === 'function' ? answer(args) : Promise.resolve(answer ?? null);
    }),
    listen: vi.fn((event, handler) => {
      listeners.set(event, handler);
      return Promise.resolve(() => listeners.delete(event));
    }),
  };
}

describe('notification permission', () => {
  // [page permission, host state, granted?, host asked?]
  it.each([
    ['granted', 'denied', true, false],
    ['denied', 'granted', false, false],
    ['default', 'granted', true, true],
    ['default', 'default', false, true],
    ['default', 'denied', false, true],
  ])('page %s, host %s', async (page, host, granted, asked) => {
    const bridge = recordingBridge({ 'host:notification.permission_state': host });
    const facilities = createHostFacilities(bridge, () => page);
    await expect(facilities.isPermissionGranted()).resolves.toBe(granted);
    expect(bridge.calls.length > 0).toBe(asked);
  });

  it('shows a notification with the message id as extra data and reports clicks with it', async () => {
    const bridge = recordingBridge();
    const facilities = createHostFacilities(bridge, () => 'granted');
    await facilities.sendNotification({ title: '新资讯', body: '正文', extra: { messageId: 12 } });
    expect(bridge.calls[0]).toEqual({
      command: 'host:notification.notify',
      args: { title: '新资讯', body: '正文', extra: { messageId: 12 } },
    });
    const clicked = vi.fn();
    await facilities.onNotificationAction(clicked);
    bridge.listeners.get('host:notification-action')({ event: 'host:notification-action', payload: { messageId: 12 } });
    expect(clicked).toHaveBeenCalledWith({ messageId: 12 });
  });
});

describe('updater', () => {
  it('answers null when there is no newer version', async () => {
    const bridge = recordingBridge({ 'host:updater.check': null });
    const facilities = createHostFacilities(bridge);
    await expect(facilities.checkUpdate({ timeout: 15000 })).resolves.toBeNull();
    expect(bridge.calls[0]).toEqual({ command: 'host:updater.check', args: { timeout_ms: 15000 } });
  });

  it('downloads with progress reported in order and releases the handle', async () => {
    const progress = [];
    const bridge = recordingBridge({
      'host:updater.check': { rid: 4, version: '1.2.0', date: null, body: '修复', current_version: '1.1.0' },
      'host:updater.download_and_install': () => {
        // The shell emits progress while the call runs; the subscription must already exist.
        const emit = bridge.listeners.get('host:updater-progress');
        emit({ payload: { event: 'Started', content_length: 300 } });
        emit({ payload: { event: 'Progress', chunk_length: 100 } });
        emit({ payload: { event: 'Progress', chunk_length: 200 } });
        emit({ payload: { event: 'Finished' } });
        return Promise.resolve(null);
      },
    });
    const facilities = createHostFacilities(bridge);
    const update = await facilities.checkUpdate({ timeout: 15000 });
    expect(update).toMatchObject({ version: '1.2.0', body: '修复', currentVersion: '1.1.0', date: undefined });
    await update.downloadAndInstall((event) => progress.push(event));
    expect(progress).toEqual([
      { event: 'Started', data: { contentLength: 300 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 200 } },
      { event: 'Finished' },
    ]);
    expect(bridge.listeners.has('host:updater-progress')).toBe(false);
    await update.close();
    expect(bridge.calls.at(-1)).toEqual({ command: 'host:resources.close', args: { rid: 4 } });
  });

  it('stops listening for progress when the install fails', async () => {
    const bridge = recordingBridge({
      'host:updater.check': { rid: 1, version: '2.0.0', current_version: '1.0.0' },
      'host:updater.download_and_install': () => Promise.reject('签名校验失败'),
    });
    const update = await createHostFacilities(bridge).checkUpdate({ timeout: 15000 });
    await expect(update.downloadAndInstall(() => {})).rejects.toBe('签名校验失败');
    expect(bridge.listeners.has('host:updater-progress')).toBe(false);
  });

  it('a start event without a length carries none', () => {
    expect(progressEvent({ event: 'Started', content_length: null })).toEqual({
      event: 'Started',
      data: { contentLength: undefined },
    });
  });
});

describe('drag regions', () => {
  const element = (attributes) => ({ getAttribute: (name) => (name in attributes ? attributes[name] : null) });

  it.each([
    ['primary press on the region itself', 0, element({ 'data-drag-region': '' }), true],
    ['primary press on a child of the region', 0, element({}), false],
    ['secondary press on the region', 2, element({ 'data-drag-region': '' }), false],
    ['region switched off', 0, element({ 'data-drag-region': 'false' }), false],
    ['a press outside any element', 0, null, false],
  ])('%s', (_, button, target, drags) => {
    expect(isDragRegionPress({ button, target })).toBe(drags);
  });
});
