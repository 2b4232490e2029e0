// Pictures in and out of the poster canvas: loading a picture so that drawing it keeps the canvas
// exportable, and turning the drawn canvas into PNG bytes.

/** True when `src` is an http(s) address of an origin other than the page's. */
export function isForeignAddress(src, pageOrigin = globalThis.location?.origin) {
  let url;
  try {
    url = new URL(src, pageOrigin && pageOrigin !== 'null' ? pageOrigin : undefined);
  } catch {
    return false;
  }
  return (url.protocol === 'http:' || url.protocol === 'https:') && url.origin !== pageOrigin;
}

/**
 * Drawing a picture of another origin makes the canvas unexportable unless the picture was
 * fetched with CORS. Tries the drawing on a one-pixel canvas and reading it back.
 */
export function canvasKeepsClean(picture, makeCanvas = () => document.createElement('canvas')) {
  try {
    const canvas = makeCanvas();
    canvas.width = 1;
    canvas.height = 1;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(picture, 0, 0, 1, 1);
    ctx.getImageData(0, 0, 1, 1);
    return true;
  } catch {
    return false;
  }
}

/**
 * Loads and decodes a picture for the poster; answers null when it cannot be loaded or would taint
 * the canvas, so the poster is then drawn without it. A picture of the service (another origin than
 * the page's app:// origin) is requested in CORS mode, which the service answers with its
 * Access-Control-Allow-Origin header; without that header the load fails and the picture is skipped.
 */
export async function loadPosterPicture(src, { makeImage = () => new Image(), isUsable = canvasKeepsClean } = {}) {
  if (!src) return null;
  const picture = makeImage();
  if (isForeignAddress(src)) picture.crossOrigin = 'anonymous';
  picture.decoding = 'async';
  try {
    await new Promise((resolve, reject) => {
      picture.onload = resolve;
      picture.onerror = () => reject(new Error('图片加载失败'));
      picture.src = src;
    });
    if (typeof picture.decode === 'function') await picture.decode();
  } catch {
    return null;
  }
  if (!picture.naturalWidth || !isUsable(picture)) return null;
  return picture;
}

/** The canvas as a PNG blob; fails with a text the dialog shows after its own prefix. */
export async function exportPng(canvas) {
  if (!canvas) throw new Error('海报尚未生成');
  const blob = await new Promise((resolve, reject) => {
    try {
      canvas.toBlob(resolve, 'image/png');
    } catch (error) {
      reject(error);
    }
  });
  if (!blob) throw new Error('导出图片失败');
  return blob;
}

/** The blob's bytes, as the host's byte arguments take them. */
export async function blobBytes(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}
