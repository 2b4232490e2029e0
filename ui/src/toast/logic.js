// What the toast card shows for a payload; free of the DOM so it can be tested on its own.

export const URGENT_TAG = '紧急资讯';
export const GENERIC_TEXT = '新资讯';

export function toastView(payload) {
  const urgent = payload?.urgent === true;
  const channel = typeof payload?.channel === 'string' ? payload.channel : '';
  const title = typeof payload?.title === 'string' ? payload.title : '';
  return {
    id: Number.isInteger(payload?.id) ? payload.id : 0,
    tag: urgent ? URGENT_TAG : channel !== '' ? channel : GENERIC_TEXT,
    title: title !== '' ? title : GENERIC_TEXT,
    urgent,
  };
}
