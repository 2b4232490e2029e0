import { describe, expect, it, vi } from 'vitest';
import { LONG_HINT, SHARE_HINT, createSharePoster } from './posterDialog.js';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const pngBlob = () => new Blob([PNG], { type: 'image/png' });
const message = { id: 1042, title: '标题', body: '正文', level: 'normal', createdAt: '' };

function fakeCanvas(blob = pngBlob()) {
  return {
    toBlob: (done, type) => done(type === 'image/png' ? blob : null),
    toDataURL: () => 'data:image/png;base64,AAAA',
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
  const poster = createSharePoster({
    posterMessage: () => message,
    channelName: () => '财经',
    hostApi,
    showToast,
    clipboard: () => clipboard,
    clipboardItem: () => FakeClipboardItem,
    draw,
    previewOf: (canvas) => canvas.toDataURL(),
    now: () => new Date(2026, 4, 6, 7, 8, 9),
    ...overrides,
  });
  return { poster, hostApi, showToast, clipboard, draw };
}

describe('generatePoster', () => {
  it('starts as generating and shows the drawn picture afterwards', () => {
    const { poster, draw } = setup();
    expect(poster.state).toMatchObject({ generating: true, previewUrl: '', failed: false });
    poster.setIcon({ complete: true, naturalWidth: 512 });
    poster.generatePoster();
    expect(draw).toHaveBeenCalledWith({
      message,
      channelName: '财经',
      full: false,
      icon: { complete: true, naturalWidth: 512 },
    });
    expect(poster.state).toMatchObject({ generating: false, previewUrl: 'data:image/png;base64,AAAA', failed: false });
  });

  it('reports a drawing that throws and disables the actions', () => {
    const { poster } = setup({
      draw: () => {
        throw new Error('画布不可用');
      },
    });
    poster.generatePoster();
    expect(poster.state).toMatchObject({
      generating: false,
      failed: true,
      previewUrl: '',
      posterStatus: '生成失败：画布不可用',
    });
  });

  it('follows the mode in the hint and in the drawing, clearing the last status', () => {
    const { poster, draw } = setup();
    poster.state.posterStatus = '已保存到 x';
    expect(poster.modeHint()).toBe(SHARE_HINT);
    poster.setFullMode(true);
    poster.generatePoster();
    expect(poster.modeHint()).toBe(LONG_HINT);
    expect(draw.mock.calls[0][0].full).toBe(true);
    expect(poster.state.posterStatus).toBe('');
  });
});

describe('savePoster', () => {
  it('hands the PNG bytes to the host under the message id and the click time', async () => {
    const { poster, hostApi } = setup();
    poster.generatePoster();
    await poster.savePoster();
    expect(hostApi.saveShareImage).toHaveBeenCalledWith([...PNG], '分享-1042-20260506-070809.png');
    expect(poster.state.posterStatus).toBe('已保存到 /home/u/Pictures/Quillary/x.png');
  });

  it.each([
    ['no picture was drawn yet', {}, false, '保存失败：海报尚未生成'],
    ['the encoder yields nothing', { draw: () => fakeCanvas(null) }, true, '保存失败：导出图片失败'],
    [
      'the host refuses',
      { hostApi: { saveShareImage: () => Promise.reject('Permission denied') } },
      true,
      '保存失败：Permission denied',
    ],
  ])('reports failure when %s', async (_, overrides, drawFirst, status) => {
    const { poster } = setup(overrides);
    if (drawFirst) poster.generatePoster();
    await poster.savePoster();
    expect(poster.state.posterStatus).toBe(status);
  });
});

describe('copyPicture', () => {
  it('writes one clipboard item holding the PNG', async () => {
    const { poster, clipboard } = setup();
    poster.generatePoster();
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
    poster.generatePoster();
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
