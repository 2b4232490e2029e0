import { describe, expect, it, vi } from 'vitest';
import { LONG_HINT, SHARE_HINT, createSharePoster } from './posterDialog.js';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const pngBlob = () => new Blob([PNG], { type: 'image/png' });
const message = { id: 1042, title: '标题', body: '正文', level: 'normal', createdAt: '' };

function fakeCanvas(blob = pngBlob()) {
  // The engine encodes asynchronously.
  return {
    width: 1080,
    height: 1920,
    toBlob: vi.fn((done, type) => setTimeout(() => done(type === 'image/png' ? blob : null))),
  };
}

class FakeClipboardItem {
  constructor(items) {
    this.items = items;
  }
}

function setup(overrides = {}) {
  const hostApi = { saveShareImage: vi.fn(async () => '/home/u/Pictures/Quillary/x.png') };
  const showToast = vi.fn();
  const clipboard = { write: vi.fn(async () => {}), writeText: vi.fn(async () => {}) };
  const draw = vi.fn(() => fakeCanvas());
  let previews = 0;
  const previewUrls = { create: vi.fn(() => `blob:preview-${++previews}`), revoke: vi.fn() };
  const poster = createSharePoster({
    posterMessage: () => message,
    channelName: () => '财经',
    hostApi,
    showToast,
    clipboard: () => clipboard,
    clipboardItem: () => FakeClipboardItem,
    draw,
    previewUrls,
    now: () => new Date(2026, 4, 6, 7, 8, 9),
    ...overrides,
  });
  return { poster, hostApi, showToast, clipboard, draw, previewUrls };
}

describe('generatePoster', () => {
  it('starts as generating and shows the encoded picture afterwards', async () => {
    const { poster, draw } = setup();
    expect(poster.state).toMatchObject({ generating: true, previewUrl: '', failed: false });
    poster.setIcon({ complete: true, naturalWidth: 512 });
    const drawn = poster.generatePoster();
    expect(poster.state.generating).toBe(true);
    await drawn;
    expect(draw).toHaveBeenCalledWith({
      message,
      channelName: '财经',
      full: false,
      icon: { complete: true, naturalWidth: 512 },
    });
    expect(poster.state).toMatchObject({
      generating: false,
      previewUrl: 'blob:preview-1',
      previewSize: { width: 1080, height: 1920 },
      failed: false,
    });
  });

  it.each([
    [
      'a drawing that throws',
      () => {
        throw new Error('画布不可用');
      },
      '生成失败：画布不可用',
    ],
    ['an encoder that yields nothing', () => fakeCanvas(null), '生成失败：导出图片失败'],
  ])('reports %s and disables the actions', async (_, draw, status) => {
    const { poster } = setup({ draw });
    await poster.generatePoster();
    expect(poster.state).toMatchObject({ generating: false, failed: true, previewUrl: '', posterStatus: status });
  });

  it('keeps the last picture in view while the other mode is encoded, then lets it go', async () => {
    const { poster, draw, previewUrls } = setup();
    await poster.generatePoster();
    poster.state.posterStatus = '已保存到 x';
    expect(poster.modeHint()).toBe(SHARE_HINT);
    poster.setFullMode(true);
    const redrawn = poster.generatePoster();
    expect(poster.state).toMatchObject({ previewUrl: 'blob:preview-1', posterStatus: '', generating: true });
    await redrawn;
    expect(poster.modeHint()).toBe(LONG_HINT);
    expect(draw.mock.calls[1][0].full).toBe(true);
    expect(poster.state.previewUrl).toBe('blob:preview-2');
    expect(previewUrls.revoke.mock.calls).toEqual([['blob:preview-1']]);
    poster.dispose();
    expect(previewUrls.revoke.mock.calls).toEqual([['blob:preview-1'], ['blob:preview-2']]);
  });

  it('shows only the newest drawing when an older one finishes encoding later', async () => {
    const slow = fakeCanvas();
    slow.toBlob = (done) => setTimeout(() => done(pngBlob()), 20);
    const canvases = [slow, fakeCanvas()];
    const { poster, previewUrls } = setup({ draw: () => canvases.shift() });
    const first = poster.generatePoster();
    await poster.generatePoster();
    await first;
    expect(previewUrls.create).toHaveBeenCalledTimes(1);
    expect(poster.state).toMatchObject({ previewUrl: 'blob:preview-1', generating: false });
  });
});

describe('savePoster', () => {
  it('hands the PNG bytes to the host under the message id and the click time', async () => {
    const canvas = fakeCanvas();
    const { poster, hostApi } = setup({ draw: () => canvas });
    await poster.generatePoster();
    await poster.savePoster();
    expect(hostApi.saveShareImage).toHaveBeenCalledWith(PNG, '分享-1042-20260506-070809.png');
    expect(poster.state.posterStatus).toBe('已保存到 /home/u/Pictures/Quillary/x.png');
    expect(canvas.toBlob).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no picture was drawn yet', {}, false, '保存失败：海报尚未生成'],
    ['the encoder yields nothing', { draw: () => fakeCanvas(null) }, true, '保存失败：海报尚未生成'],
    [
      'the host refuses',
      { hostApi: { saveShareImage: () => Promise.reject('Permission denied') } },
      true,
      '保存失败：Permission denied',
    ],
  ])('reports failure when %s', async (_, overrides, drawFirst, status) => {
    const { poster } = setup(overrides);
    if (drawFirst) await poster.generatePoster();
    await poster.savePoster();
    expect(poster.state.posterStatus).toBe(status);
  });
});

describe('copyPicture', () => {
  it('writes one clipboard item holding the PNG', async () => {
    const { poster, clipboard } = setup();
    await poster.generatePoster();
    await poster.copyPicture();
    const [[items]] = clipboard.write.mock.calls;
    expect(items).toHaveLength(1);
    expect(Object.keys(items[0].items)).toEqual(['image/png']);
    expect(items[0].items['image/png'].type).toBe('image/png');
    expect(poster.state.posterStatus).toBe('分享图已复制到剪贴板');
  });

  it.each([
    ['no clipboard', { clipboard: () => null }],
    ['no clipboard items', { clipboardItem: () => undefined }],
    ['a refused write', { clipboard: () => ({ write: () => Promise.reject(new Error('Document is not focused.')) }) }],
    ['no picture to export', { draw: () => fakeCanvas(null) }],
  ])('points to saving instead on %s', async (_, overrides) => {
    const { poster } = setup(overrides);
    await poster.generatePoster();
    await poster.copyPicture();
    expect(poster.state.posterStatus).toBe('复制图片失败，请改用「保存图片」');
  });
});

describe('copyText', () => {
  it('copies the share text and confirms with a toast, leaving the status line alone', async () => {
    const { poster, clipboard, showToast } = setup();
    poster.state.posterStatus = '已保存到 x';
    await poster.copyText();
    expect(clipboard.writeText.mock.calls[0][0]).toMatch(/^标题\n\n财经\n\n正文\n\n更多实时资讯，/);
    expect(showToast).toHaveBeenCalledWith('分享文案已复制到剪贴板');
    expect(poster.state.posterStatus).toBe('已保存到 x');
  });

  it.each([
    ['no clipboard', () => null],
    ['a refused write', () => ({ writeText: () => Promise.reject(new Error('denied')) })],
  ])('reports %s in the status line', async (_, clipboard) => {
    const { poster, showToast } = setup({ clipboard });
    await poster.copyText();
    expect(poster.state.posterStatus).toBe('复制文案失败');
    expect(showToast).not.toHaveBeenCalled();
  });
});
