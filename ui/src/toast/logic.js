// What the toast card shows for a payload; free of the DOM so it can be tested on its own.
import { LINE_TEXT_LENGTH, displayText } from '../shared/displayText.js';

export const URGENT_TAG = '紧急资讯';
export const GENERIC_TEXT = '新资讯';

export function toastView(payload) {
  const urgent = payload?.urgent === true;
  const channel = typeof payload?.channel === 'string' ? payload.channel : '';
  const title = typeof payload?.title === 'string' ? payload.title : '';
  // The card has a line for the tag and two for the title, and must never take long to draw.
  return {
    id: Number.isInteger(payload?.id) ? payload.id : 0,
    tag: urgent ? URGENT_TAG : channel !== '' ? displayText(channel, LINE_TEXT_LENGTH) : GENERIC_TEXT,
    title: title !== '' ? displayText(title, LINE_TEXT_LENGTH) : GENERIC_TEXT,
    urgent,
  };
}
