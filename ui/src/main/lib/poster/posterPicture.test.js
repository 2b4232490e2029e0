import { afterEach, describe, expect, it, vi } from 'vitest';
import { canvasKeepsClean, isForeignAddress, loadPosterPicture } from './posterPicture.js';

const PAGE = 'app://localhost';

/** An image element that loads (or fails) as soon as its address is set. */
function fakeImage({ fails = false, width = 512 } = {}) {
  const image = {
    naturalWidth: 0,
    complete: false,
    crossOrigin: null,
    decode: async () => {},
    set src(value) {
      this.address = value;
      queueMicrotask(() => {
        this.complete = true;
        if (fails) this.onerror?.();
        else {
          this.naturalWidth = width;
          this.onload?.();
        }
      });
    },
  };
  return image;
}

describe('isForeignAddress', () => {
  it.each([
    ['http://127.0.0.1:8080/static/a.png', true],
    ['https://feed.tesserin.app/a.png', true],
    ['/assets/icon.png', false],
    ['app://localhost/assets/icon.png', false],
    ['data:image/png;base64,AAAA', false],
    ['blob:app://localhost/1', false],
  ])('%s → %s', (src, foreign) => {
    expect(isForeignAddress(src, PAGE)).toBe(foreign);
  });
});

describe('loadPosterPicture', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('asks the service for a CORS answer so the canvas stays exportable', async () => {
    vi.stubGlobal('location', { origin: PAGE });
    const image = fakeImage();
    const picture = await loadPosterPicture('http://127.0.0.1:8080/static/a.png', {
      makeImage: () => image,
      isUsable: () => true,
    });
    expect(picture).toBe(image);
    expect(image.crossOrigin).toBe('anonymous');
  });

  it('loads a picture of the page itself without CORS', async () => {
    vi.stubGlobal('location', { origin: PAGE });
    const image = fakeImage();
    await loadPosterPicture('/assets/icon.png', { makeImage: () => image, isUsable: () => true });
    expect(image.crossOrigin).toBe(null);
  });

  it.each([
    ['fails to load', { fails: true }, () => true],
    ['decodes to nothing', { width: 0 }, () => true],
    ['would taint the canvas', {}, () => false],
  ])('answers none for a picture that %s', async (_, behaviour, isUsable) => {
    const picture = await loadPosterPicture('/x.png', { makeImage: () => fakeImage(behaviour), isUsable });
    expect(picture).toBe(null);
  });

  it('answers none without an address', async () => {
    expect(await loadPosterPicture('')).toBe(null);
  });
});

describe('canvasKeepsClean', () => {
  const canvasReading = (read) => () => ({ getContext: () => ({ drawImage() {}, getImageData: read }) });

  it.each([
    ['a readable canvas', () => ({}), true],
    [
      'a tainted canvas',
      () => {
        throw new DOMException('The canvas has been tainted by cross-origin data.', 'SecurityError');
      },
      false,
    ],
  ])('%s', (_, read, clean) => {
    expect(canvasKeepsClean({}, canvasReading(read))).toBe(clean);
  });
});
