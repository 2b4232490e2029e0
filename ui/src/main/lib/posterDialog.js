// State and actions of the share-poster dialog, apart from its template so they run without a page.
import { reactive } from 'vue';
import { errorText } from '../../bridge/channel.js';
import { drawPoster } from './posterDrawing.js';
import { blobBytes, exportPng } from './posterPicture.js';
import { posterFileName, shareText } from './posterText.js';

export const SHARE_HINT = '9:16 竖屏分享图，适合朋友圈、小红书和抖音';
export const LONG_HINT = '完整长图保留全部正文与段落，预览仅显示顶部';

function pageClipboard() {
  return globalThis.navigator?.clipboard ?? null;
}

/**
 * @param {object} deps
 * @param {() => object} deps.posterMessage the message as the poster draws it
 * @param {() => string} deps.channelName
 * @param {{saveShareImage: Function}} deps.hostApi
 * @param {(text: string) => void} deps.showToast
 * @param {() => object|null} [deps.clipboard] the page's clipboard, or null
 * @param {() => Function|undefined} [deps.clipboardItem] the ClipboardItem class, when the page has one
 * @param {Function} [deps.draw] draws the poster and answers its canvas
 * @param {(canvas: object) => string} [deps.previewOf] the canvas as a PNG data address
 * @param {() => Date} [deps.now]
 */
export function createSharePoster({
  posterMessage,
  channelName,
  hostApi,
  showToast,
  clipboard = pageClipboard,
  clipboardItem = () => globalThis.ClipboardItem,
  draw = drawPoster,
  previewOf = (canvas) => canvas.toDataURL('image/png'),
  now = () => new Date(),
}) {
  // The drawn canvas and the emblem are large objects Vue need not track.
  let posterCanvas = null;
  let posterIcon = null;
  const state = reactive({
    fullMode: false,
    generating: true,
    previewUrl: '',
    posterStatus: '',
    failed: false,
  });

  function modeHint() {
    return state.fullMode ? LONG_HINT : SHARE_HINT;
  }

  function setIcon(picture) {
    posterIcon = picture ?? null;
  }

  function generatePoster() {
    state.generating = true;
    state.failed = false;
    state.posterStatus = '';
    try {
      posterCanvas = draw({
        message: posterMessage(),
        channelName: channelName(),
        full: state.fullMode,
        icon: posterIcon,
      });
      state.previewUrl = previewOf(posterCanvas);
    } catch (error) {
      posterCanvas = null;
      state.failed = true;
      state.previewUrl = '';
      state.posterStatus = `生成失败：${errorText(error)}`;
    } finally {
      state.generating = false;
    }
  }

  async function savePoster() {
    const clickedAt = now();
    try {
      const bytes = await blobBytes(await exportPng(posterCanvas));
      const path = await hostApi.saveShareImage(bytes, posterFileName(posterMessage().id, clickedAt));
      state.posterStatus = `已保存到 ${path}`;
    } catch (error) {
      state.posterStatus = `保存失败：${errorText(error)}`;
    }
  }

  async function copyPicture() {
    try {
      const board = clipboard();
      const Item = clipboardItem();
      if (!board || typeof board.write !== 'function' || typeof Item !== 'function') {
        throw new Error('clipboard unavailable');
      }
      const blob = await exportPng(posterCanvas);
      await board.write([new Item({ 'image/png': blob })]);
      state.posterStatus = '分享图已复制到剪贴板';
    } catch {
      state.posterStatus = '复制图片失败，请改用「保存图片」';
    }
  }

  async function copyText() {
    try {
      const board = clipboard();
      if (!board || typeof board.writeText !== 'function') throw new Error('clipboard unavailable');
      await board.writeText(shareText(posterMessage(), channelName()));
      showToast('分享文案已复制到剪贴板');
    } catch {
      state.posterStatus = '复制文案失败';
    }
  }

  function setFullMode(full) {
    state.fullMode = full;
  }

  return {
    state,
    modeHint,
    setIcon,
    setFullMode,
    generatePoster,
    savePoster,
    copyPicture,
    copyText,
    get posterCanvas() {
      return posterCanvas;
    },
  };
}
