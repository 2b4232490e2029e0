import { describe, expect, it } from 'vitest';
import QRCode from 'qrcode';
import { FADE_TEXT, drawPoster, posterFont, posterLayout, qrCells } from './posterDrawing.js';
import { posterUrl } from './posterText.js';

// Full-width characters one em, others half an em: 32 body characters per line.
const measure = (text, size) => [...text].reduce((w, ch) => w + (ch.codePointAt(0) > 0x2e80 ? size : size / 2), 0);
const UA = 'Mozilla/5.0 (X11; Linux x86_64) Chrome/102.0';

/** A 2D context that records what is drawn, with the font and colour in force. */
function recordingCanvas(width, height) {
  const calls = [];
  const ctx = {
    font: '',
    fillStyle: '',
    textAlign: 'start',
    textBaseline: 'alphabetic',
    fillText(text, x, y) {
      calls.push({ op: 'text', text, x, y, font: this.font, colour: this.fillStyle, align: this.textAlign });
    },
    fillRect(x, y, w, h) {
      calls.push({ op: 'rect', x, y, w, h, colour: this.fillStyle });
    },
    drawImage(picture, x, y, w, h) {
      calls.push({ op: 'image', picture, x, y, w, h });
    },
    createLinearGradient(x0, y0, x1, y1) {
      const stops = [];
      return { kind: 'gradient', x0, y0, x1, y1, stops, addColorStop: (at, colour) => stops.push([at, colour]) };
    },
    beginPath() {},
    moveTo() {},
    arcTo() {},
    closePath() {},
    fill() {
      calls.push({ op: 'fill', colour: this.fillStyle });
    },
    save() {},
    restore() {},
  };
  return { width, height, calls, getContext: () => ctx, ctx };
}

function draw(message, { full = false, channelName = '财经', icon = null } = {}) {
  const canvas = drawPoster(
    {
      message: { id: 1001, title: '标题', body: '正文', level: 'normal', createdAt: '', ...message },
      channelName,
      full,
      icon,
    },
    { createCanvas: recordingCanvas, measure, userAgent: UA },
  );
  const texts = canvas.calls.filter((c) => c.op === 'text');
  return { canvas, texts, textAt: (t) => texts.find((c) => c.text === t) };
}

const paragraphs = (n) => Array.from({ length: n }, (_, k) => `第${k}段`).join('\n\n');

describe('posterLayout', () => {
  it.each([
    ['one title line', '标题', 1, 356, 400, 21],
    ['four title lines', '字'.repeat(64), 4, 584, 628, 17],
  ])('the share picture with %s', (_, title, lines, ruleY, bodyTop, bodyLines) => {
    const layout = posterLayout({ title, body: '正'.repeat(32 * 40) }, false, measure);
    expect(layout).toMatchObject({ ruleY, bodyTop, height: 1920, footerTop: 1584, bodyBottom: 1540 });
    expect(layout.titleLines).toHaveLength(lines);
    expect(layout.body.lines).toHaveLength(bodyLines);
    expect(layout.body.truncated).toBe(true);
  });

  it.each([
    [1, 1280],
    [9, 1280],
    [10, 1316],
    [11, 1368],
  ])('a long picture of %i body lines is %i px high', (lines, height) => {
    const layout = posterLayout({ title: '标题', body: '正'.repeat(32 * lines) }, true, measure);
    expect(layout.body.lines).toHaveLength(lines);
    expect(layout).toMatchObject({ height, footerTop: height - 336, bodyBottom: height - 380 });
  });

  it('cuts a body too long for the tallest picture at 20,000 px with 369 lines', () => {
    const layout = posterLayout({ title: '标题', body: '正'.repeat(32 * 400) }, true, measure);
    expect(layout.body).toMatchObject({ truncated: true });
    expect(layout.body.lines).toHaveLength(369);
    expect(layout).toMatchObject({ height: 20000, footerTop: 19664, bodyBottom: 19620 });
  });

  it.each([
    ['a blank title', '  ', '（无标题）'],
    ['an absent title', undefined, '（无标题）'],
  ])('%s draws the placeholder title', (_, title, shown) => {
    expect(posterLayout({ title, body: 'x' }, false, measure).titleLines).toEqual([shown]);
  });

  it('a blank body draws the placeholder and is never cut', () => {
    const layout = posterLayout({ title: 'T', body: '  \n```\ncode\n```' }, false, measure);
    expect(layout.body).toEqual({ lines: ['（暂无正文）'], truncated: false });
  });
});

describe('drawPoster', () => {
  it('fills a 1080 px canvas and writes the header texts', () => {
    const { canvas, textAt } = draw({ title: '今日要闻', createdAt: '2026-05-06T07:08:00' });
    expect([canvas.width, canvas.height]).toEqual([1080, 1920]);
    expect(canvas.calls[0]).toMatchObject({ op: 'rect', x: 0, y: 0, w: 1080, h: 1920, colour: '#FDFBF6' });
    expect(textAt('Tesserin')).toMatchObject({ x: 144, y: 88, font: posterFont(38, true), colour: '#1B1915' });
    expect(textAt('tesserin.app')).toMatchObject({ x: 1008, y: 136, align: 'right' });
    expect(textAt('今日要闻')).toMatchObject({ x: 72, y: 292, font: posterFont(56, true) });
    expect(textAt('2026-05-06 07:08')).toMatchObject({ y: 199, colour: '#7A7264' });
  });

  it('puts the urgent pill between the channel pill and the date', () => {
    const normal = draw({ createdAt: '2026-05-06T07:08:00' });
    const urgent = draw({ createdAt: '2026-05-06T07:08:00', level: 'urgent' });
    // Channel pill: 2 characters at bold 24 plus 40 of padding, then a gap of 16.
    expect(normal.textAt('财经')).toMatchObject({ x: 72 + 44, align: 'center', colour: '#96660F' });
    expect(normal.textAt('2026-05-06 07:08').x).toBe(72 + 88 + 16);
    expect(normal.textAt('紧急')).toBeUndefined();
    expect(urgent.textAt('紧急')).toMatchObject({ x: 176 + 44, colour: '#B4342A' });
    expect(urgent.textAt('2026-05-06 07:08').x).toBe(176 + 88 + 16);
  });

  it('names the pill "资讯" without a channel', () => {
    expect(draw({}, { channelName: '' }).textAt('资讯')).toBeTruthy();
  });

  it('writes body lines every 52 px and keeps the blank line between paragraphs', () => {
    const { textAt } = draw({ body: '第一段\n\n第二段' });
    expect(textAt('第一段').y).toBe(400 + 26);
    expect(textAt('第二段').y).toBe(400 + 26 + 104);
  });

  it.each([
    [false, 1340, 1461],
    [true, 20000 - 380 - 200, 20000 - 380 - 200 + 121],
  ])('covers a cut body with the fade (long picture: %s)', (full, fadeTop, lineY) => {
    const { canvas, textAt, texts } = draw({ body: `${'正'.repeat(32 * 400)}。` }, { full });
    const fade = canvas.calls.find((c) => c.op === 'rect' && c.colour?.kind === 'gradient' && c.y === fadeTop);
    expect(fade).toMatchObject({ x: 0, w: 1080, h: 200 });
    expect(fade.colour.stops.map(([at]) => at)).toEqual([0, 0.55, 1]);
    expect(textAt(FADE_TEXT)).toMatchObject({ x: 540, y: lineY, font: posterFont(30, true), align: 'center' });
    const bodyLines = texts.filter((t) => t.font === posterFont(29, false));
    expect(bodyLines.at(-1).text.endsWith('…')).toBe(true);
  });

  it('draws no fade for a body that fits', () => {
    const { textAt, texts } = draw({ body: paragraphs(3) }, { full: true });
    expect(textAt(FADE_TEXT)).toBeUndefined();
    expect(texts.some((t) => t.text.endsWith('…'))).toBe(false);
  });

  it('places the footer texts from the footer top', () => {
    const { textAt } = draw({ body: '短' }, { full: true });
    expect(textAt('扫码安装 Linux 客户端')).toMatchObject({ x: 72, y: 944 + 67, font: posterFont(34, true) });
    expect(textAt('内容来自公开资讯，仅供学习交流；如有侵权请联系删除。').y).toBe(944 + 224);
  });

  it.each([
    ['a loaded picture', { complete: true, naturalWidth: 512 }, 1],
    ['a picture that failed to decode', { complete: true, naturalWidth: 0 }, 0],
    ['no picture', null, 0],
  ])('draws the emblem only for %s', (_, icon, count) => {
    const images = draw({}, { icon }).canvas.calls.filter((c) => c.op === 'image');
    expect(images).toHaveLength(count);
    if (count) expect(images[0]).toMatchObject({ x: 72, y: 60, w: 56, h: 56 });
  });

  it('draws the QR code of the poster address in the footer', () => {
    const { canvas } = draw({ id: 42 });
    const qr = qrCells(800, 1584 + 40, 208, posterUrl(42));
    const dark = canvas.calls.filter((c) => c.op === 'rect' && c.colour === '#1B1915');
    expect(dark.map(({ x, y, w, h }) => [x, y, w, h])).toEqual(qr.rects);
  });
});

describe('qrCells', () => {
  const value = posterUrl(1001);

  it('reproduces the level-M code on whole pixels with a two-module quiet zone', () => {
    const { modules } = QRCode.create(value, { errorCorrectionLevel: 'M' });
    const { size, rects } = qrCells(800, 1624, 208, value);
    const pitch = 208 / (size + 4);
    // Sample the drawn picture at every module's centre and compare with the code.
    const covered = (px, py) => rects.some(([x, y, w, h]) => px >= x && px < x + w && py >= y && py < y + h);
    for (let r = 0; r < size; r++) {
      for (let c = 0; c < size; c++) {
        const centre = [800 + (c + 2.5) * pitch, 1624 + (r + 2.5) * pitch];
        expect(covered(...centre)).toBe(Boolean(modules.get(r, c)));
      }
    }
    const edges = rects.flatMap(([x, y, w, h]) => [x, y, w, h]);
    expect(edges.every(Number.isInteger)).toBe(true);
    expect(Math.min(...rects.map(([x]) => x))).toBeGreaterThanOrEqual(800 + Math.floor(2 * pitch));
  });

  it('leaves no gap and no overlap between neighbouring modules', () => {
    const { rects } = qrCells(800, 1624, 208, value);
    const byLeft = new Map(rects.map((r) => [`${r[0]},${r[1]}`, r]));
    let neighbours = 0;
    for (const [x, y, w] of rects) {
      const right = [...byLeft.values()].find((r) => r[1] === y && r[0] > x && r[0] <= x + w);
      if (right) {
        expect(right[0]).toBe(x + w);
        neighbours++;
      }
    }
    expect(neighbours).toBeGreaterThan(10);
  });
});
