// Branches of the channel sidebar and its now-playing bar.
import { unreadKey } from '../common/helpers.js';
import { LINE_TEXT_LENGTH, displayText } from '../../../shared/displayText.js';

export const UNMUTED_VOLUME = 0.8;

export function allCountOf(channelList) {
  return channelList.reduce((sum, channel) => sum + (Number(channel.message_count) || 0), 0);
}

export function pushLabelOf(pushEnabled, streamState) {
  if (!pushEnabled) return '已暂停推送';
  if (streamState === 'online') return '实时已连接';
  if (streamState === 'connecting') return '连接中…';
  return '离线模式';
}

/** A channel row shows its live unread count as a badge while there is one, else the service's count. */
export function channelCountOf(channel, unreadByChannel) {
  const unread = Number(unreadByChannel?.[unreadKey(channel.id)] ?? 0);
  return unread !== 0 ? { unread, count: null } : { unread: 0, count: channel.message_count };
}

/** A channel row's name, cut to its one line. */
export function channelLabelOf(channel) {
  return displayText(channel.name, LINE_TEXT_LENGTH);
}

// A tooltip is a window as tall as its text: past a few thousand characters it is taller than the
// screen, its start above the screen's top, and the window system is asked for one tens of
// thousands of pixels high. The whole of any real title fits well within this.
export const TOOLTIP_TEXT_LENGTH = 4096;

/** The now-playing bar's title: two lines of it, and the whole title as its tooltip. */
export function trackLabelsOf(title) {
  return { label: displayText(title, LINE_TEXT_LENGTH), tooltip: displayText(title, TOOLTIP_TEXT_LENGTH, '…') };
}

/** Unmuting always returns to the starting level, not to the level before muting. */
export function muteTargetOf(volumeLevel) {
  return volumeLevel > 0 ? 0 : UNMUTED_VOLUME;
}

/** Where along a bar a pointer press landed, as a fraction of the bar's width (not clamped). */
export function pointerFraction(pointerX, rect) {
  return rect.width > 0 ? (pointerX - rect.left) / rect.width : 0;
}

export const REORDER_TOAST = '拖动栏目调整顺序，完成后点图标保存';

/** What the user is told once the host has answered the saved order: stored, or why not. */
export function orderSavedToast(errorText) {
  return errorText ? `栏目顺序未能保存：${errorText}` : '栏目顺序已保存';
}
