// State and actions of the share-poster dialog, apart from its template so they run without a page.
import { reactive } from 'vue';
import { errorText } from '../../../bridge/channel.js';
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
 * @param {{create: (blob: Blob) => string, revoke: (url: string) => void}} [deps.previewUrls]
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
  previewUrls = { create: (blob) => URL.createObjectURL(blob), revoke: (url) => URL.revokeObjectURL(url) },
  now = () => new Date(),
}) {
  // The drawn canvas and the emblem are large objects Vue need not track.
  let posterCanvas = null;
  let posterIcon = null;
  // Each drawing is encoded once, off the page's thread: encoding a long picture takes seconds, and
  // the preview, the saved file and the copied picture are the same PNG.
  let posterPng = null;
  let drawing = 0;
  const state = reactive({
    fullMode: false,
    generating: true,
    previewUrl: '',
    // The picture's own size, so that the preview takes its place before the picture has loaded:
    // a dialog that grows when it arrives has its backdrop blurred again, all of it.
    previewSize: null,
    posterStatus: '',
    failed: false,
  });

  function modeHint() {
    return state.fullMode ? LONG_HINT : SHARE_HINT;
  }

  function setIcon(picture) {
    posterIcon = picture ?? null;
  }

  function showPreview(url, size = null) {
    const previous = state.previewUrl;
    state.previewUrl = url;
    state.previewSize = size;
    if (previous) previewUrls.revoke(previous);
  }

  function fail(error) {
    posterCanvas = null;
    posterPng = null;
    state.failed = true;
    showPreview('');
    state.posterStatus = `生成失败：${errorText(error)}`;
  }

  /** Draws at once; the preview follows when the picture is encoded. Answers when it is shown. */
  async function generatePoster() {
    const current = ++drawing;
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
      posterPng = exportPng(posterCanvas);
      const size = { width: posterCanvas.width, height: posterCanvas.height };
      const blob = await posterPng;
      if (current === drawing) showPreview(previewUrls.create(blob), size);
    } catch (error) {
      if (current === drawing) fail(error);
    } finally {
      if (current === drawing) state.generating = false;
    }
  }

  /** The PNG of the picture in view, encoded by its drawing. */
  function currentPng() {
    return posterPng ?? exportPng(posterCanvas);
  }

  async function savePoster() {
    const clickedAt = now();
    try {
      const bytes = await blobBytes(await currentPng());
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
      const blob = await currentPng();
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

  /** Lets the preview's picture go when the dialog closes. */
  function dispose() {
    drawing++;
    showPreview('');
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
    dispose,
    get posterCanvas() {
      return posterCanvas;
    },
  };
}
