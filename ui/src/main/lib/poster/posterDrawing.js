// Draws the share poster on a 2D canvas: the 9:16 share picture or the long picture whose height
// follows the body. Layout figures are in picture pixels.
import QRCode from 'qrcode';
import {
  formatPosterDate,
  platformLabel,
  posterPlainText,
  posterSiteHost,
  posterUrl,
  visibleBodyLines,
  wrapBody,
  wrapTitle,
} from './posterText.js';
import { displayText } from '../../../shared/displayText.js';

export const POSTER_WIDTH = 1080;
export const POSTER_HEIGHT = 1920;
export const POSTER_MARGIN = 72;
export const FADE_HEIGHT = 200;
export const FADE_FONT_SIZE = 30;
export const FADE_TEXT = '注册会员阅读更多';
export const LONG_MAX_HEIGHT = 20000;
export const POSTER_FONT_STACK =
  '"Microsoft YaHei UI", "Microsoft YaHei", "PingFang SC", "Noto Sans CJK SC", "Segoe UI", sans-serif';

const TITLE_SIZE = 56;
const TITLE_TOP = 292;
const TITLE_LINE_HEIGHT = 76;
const BODY_SIZE = 29;
const BODY_LINE_HEIGHT = 52;
const MIN_BODY_LINES = 3;
const SHARE_FOOTER_TOP = 1584;
const SHARE_BODY_BOTTOM = 1540;
const LONG_MIN_HEIGHT = 1280;
// Room below the last body line of a long picture, then the footer card with its bottom margin.
const LONG_BODY_GAP = 60;
const FOOTER_HEIGHT = 336;
const FOOTER_GAP = 44;
const CARD_INSET = 32;
const QR_SIZE = 208;
const QR_QUIET_MODULES = 2;
const PILL_TOP = 176;
const PILL_HEIGHT = 46;
const PILL_CENTRE = 199;
const PILL_SIZE = 24;
const PILL_PADDING = 40;
const PILL_GAP = 16;
const ICON_SIZE = 56;

const PAPER = '#FDFBF6';
const WHITE = '#FFFFFF';
const INK = '#1B1915';
const BODY_INK = '#3B352B';
const MUTED = '#7A7264';
const GOLD = '#D9A02F';
const DEEP_GOLD = '#96660F';
const PILL_FILL = '#FBF0D9';
const HAIRLINE = '#EAE2D3';
const BAND_START = '#E8B44C';
const BAND_END = '#B47816';
const URGENT_FILL = '#FBECEA';
const URGENT_INK = '#B4342A';

export function posterFont(size, bold) {
  return `${bold ? 'bold ' : ''}${size}px ${POSTER_FONT_STACK}`;
}

// One off-screen context for every measurement of the page's life.
let measureContext = null;

export function measurePosterText(text, size, bold) {
  if (!measureContext) measureContext = document.createElement('canvas').getContext('2d');
  measureContext.font = posterFont(size, bold);
  return measureContext.measureText(text).width;
}

/**
 * Title, body and the vertical figures of one poster.
 * `measure(text, size, bold)` answers a text's width.
 */
export function posterLayout(message, full, measure = measurePosterText) {
  // Lines are filled by measuring; a letter under thousands of marks would be measured as often.
  const title = displayText(String(message?.title ?? '').trim());
  const titleLines = wrapTitle(title || '（无标题）', (text) => measure(text, TITLE_SIZE, true));
  const ruleY = 254 + TITLE_LINE_HEIGHT * titleLines.length + 26;
  const bodyTop = ruleY + 44;
  const bodyText = displayText(posterPlainText(message?.body).trim()) || '（暂无正文）';
  const measureBody = (text) => measure(text, BODY_SIZE, false);
  if (!full) {
    const limit = Math.max(MIN_BODY_LINES, Math.floor((SHARE_BODY_BOTTOM - bodyTop) / BODY_LINE_HEIGHT));
    const body = wrapBody(bodyText, limit, measureBody);
    return {
      titleLines,
      body,
      ruleY,
      bodyTop,
      height: POSTER_HEIGHT,
      footerTop: SHARE_FOOTER_TOP,
      bodyBottom: SHARE_BODY_BOTTOM,
    };
  }
  // The most lines that still leave the gap and the footer inside the tallest picture.
  const longBottom = LONG_MAX_HEIGHT - FOOTER_HEIGHT - LONG_BODY_GAP;
  const limit = Math.max(MIN_BODY_LINES, Math.floor((longBottom - bodyTop) / BODY_LINE_HEIGHT));
  const body = wrapBody(bodyText, limit, measureBody);
  const height = body.truncated
    ? LONG_MAX_HEIGHT
    : Math.max(LONG_MIN_HEIGHT, bodyTop + BODY_LINE_HEIGHT * body.lines.length + LONG_BODY_GAP + FOOTER_HEIGHT);
  const footerTop = height - FOOTER_HEIGHT;
  return { titleLines, body, ruleY, bodyTop, height, footerTop, bodyBottom: footerTop - FOOTER_GAP };
}

/** Traces a rounded rectangle; drawn with arcs so it does not depend on the context's own roundRect. */
function roundedRect(ctx, x, y, width, height, radius) {
  const r = Math.min(radius, width / 2, height / 2);
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + width, y, x + width, y + height, r);
  ctx.arcTo(x + width, y + height, x, y + height, r);
  ctx.arcTo(x, y + height, x, y, r);
  ctx.arcTo(x, y, x + width, y, r);
  ctx.closePath();
}

function fillRounded(ctx, x, y, width, height, radius, colour) {
  roundedRect(ctx, x, y, width, height, radius);
  ctx.fillStyle = colour;
  ctx.fill();
}

function text(ctx, value, x, y, size, bold, colour, align = 'left') {
  ctx.font = posterFont(size, bold);
  ctx.fillStyle = colour;
  ctx.textAlign = align;
  ctx.fillText(value, x, y);
}

/** The dark modules of `value` as QR code level M with a 2-module quiet zone, edges on whole pixels. */
export function qrCells(x, y, size, value) {
  const { modules } = QRCode.create(value, { errorCorrectionLevel: 'M' });
  const n = modules.size;
  const cells = n + 2 * QR_QUIET_MODULES;
  const pitch = size / cells;
  const offset = (size - pitch * cells) / 2;
  const edge = (origin, index) => Math.round(origin + offset + (index + QR_QUIET_MODULES) * pitch);
  const rects = [];
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      if (!modules.get(r, c)) continue;
      const left = edge(x, c);
      const top = edge(y, r);
      rects.push([left, top, edge(x, c + 1) - left, edge(y, r + 1) - top]);
    }
  }
  return { size: n, rects };
}

export function drawQrCode(ctx, x, y, size, value) {
  const { rects } = qrCells(x, y, size, value);
  ctx.save();
  fillRounded(ctx, x, y, size, size, 18, WHITE);
  ctx.fillStyle = INK;
  for (const [left, top, width, height] of rects) ctx.fillRect(left, top, width, height);
  ctx.restore();
}

function isDrawablePicture(icon) {
  if (!icon) return false;
  if (typeof icon.complete === 'boolean') return icon.complete && icon.naturalWidth > 0;
  return icon.width > 0;
}

function createCanvas(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/**
 * Draws the poster.
 * @param {{message: object, channelName: string, full: boolean, icon: object|null}} options
 * @param {{createCanvas?: Function, measure?: Function, userAgent?: string}} environment
 * @returns the drawn canvas, 1080 px wide
 */
export function drawPoster(options, environment = {}) {
  const { message, channelName, full, icon } = options;
  const make = environment.createCanvas ?? createCanvas;
  const measure = environment.measure ?? measurePosterText;
  const layout = posterLayout(message, full, measure);
  const { height, footerTop, bodyTop, ruleY, bodyBottom } = layout;
  const canvas = make(POSTER_WIDTH, height);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('无法创建画布');
  ctx.textBaseline = 'middle';

  ctx.fillStyle = PAPER;
  ctx.fillRect(0, 0, POSTER_WIDTH, height);
  const band = ctx.createLinearGradient(0, 0, POSTER_WIDTH, 0);
  band.addColorStop(0, BAND_START);
  band.addColorStop(0.55, GOLD);
  band.addColorStop(1, BAND_END);
  ctx.fillStyle = band;
  ctx.fillRect(0, 0, POSTER_WIDTH, 14);

  if (isDrawablePicture(icon)) ctx.drawImage(icon, POSTER_MARGIN, 60, ICON_SIZE, ICON_SIZE);
  text(ctx, 'Tesserin', 144, 88, 38, true, INK);
  text(ctx, '实时资讯 · 专注阅读', POSTER_MARGIN, 136, 22, false, MUTED);
  text(ctx, posterSiteHost, POSTER_WIDTH - POSTER_MARGIN, 136, 22, false, MUTED, 'right');

  let x = POSTER_MARGIN;
  const pill = (label, fill, colour) => {
    const width = measure(label, PILL_SIZE, true) + PILL_PADDING;
    fillRounded(ctx, x, PILL_TOP, width, PILL_HEIGHT, PILL_HEIGHT / 2, fill);
    text(ctx, label, x + width / 2, PILL_CENTRE, PILL_SIZE, true, colour, 'center');
    x += width + PILL_GAP;
  };
  pill(channelName || '资讯', PILL_FILL, DEEP_GOLD);
  if (message?.level === 'urgent') pill('紧急', URGENT_FILL, URGENT_INK);
  text(ctx, formatPosterDate(message?.createdAt), x, PILL_CENTRE, PILL_SIZE, false, MUTED);

  layout.titleLines.forEach((line, k) => {
    text(ctx, line, POSTER_MARGIN, TITLE_TOP + TITLE_LINE_HEIGHT * k, TITLE_SIZE, true, INK);
  });

  fillRounded(ctx, POSTER_MARGIN, ruleY, 68, 6, 3, GOLD);
  ctx.fillStyle = HAIRLINE;
  ctx.fillRect(154, ruleY + 2, 854, 2);

  visibleBodyLines(layout.body).forEach((line, k) => {
    if (line !== '') text(ctx, line, POSTER_MARGIN, bodyTop + 26 + BODY_LINE_HEIGHT * k, BODY_SIZE, false, BODY_INK);
  });

  if (layout.body.truncated) {
    const fadeTop = bodyBottom - FADE_HEIGHT;
    const fade = ctx.createLinearGradient(0, fadeTop, 0, bodyBottom);
    fade.addColorStop(0, 'rgba(253, 251, 246, 0)');
    fade.addColorStop(0.55, 'rgba(253, 251, 246, 0.85)');
    fade.addColorStop(1, 'rgba(253, 251, 246, 1)');
    ctx.fillStyle = fade;
    ctx.fillRect(0, fadeTop, POSTER_WIDTH, FADE_HEIGHT);
    text(ctx, FADE_TEXT, POSTER_WIDTH / 2, fadeTop + 121, FADE_FONT_SIZE, true, DEEP_GOLD, 'center');
  }

  const cardHeight = height - footerTop - CARD_INSET;
  fillRounded(ctx, CARD_INSET, footerTop, POSTER_WIDTH - 2 * CARD_INSET, cardHeight, 28, WHITE);
  fillRounded(ctx, CARD_INSET, footerTop, 10, cardHeight, 5, GOLD);
  text(ctx, `扫码安装 ${platformLabel(environment.userAgent)}`, POSTER_MARGIN, footerTop + 67, 34, true, INK);
  text(ctx, '实时资讯、紧急提醒、离线阅读一次装好', POSTER_MARGIN, footerTop + 124, 25, false, BODY_INK);
  text(ctx, posterSiteHost, POSTER_MARGIN, footerTop + 178, 26, true, DEEP_GOLD);
  text(ctx, '内容来自公开资讯，仅供学习交流；如有侵权请联系删除。', POSTER_MARGIN, footerTop + 224, 19, false, MUTED);

  drawQrCode(ctx, 800, footerTop + 40, QR_SIZE, posterUrl(message?.id));
  return canvas;
}
