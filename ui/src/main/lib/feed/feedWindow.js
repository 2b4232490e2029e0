// Long feeds render only the cards near the viewport; spacers stand in for the rest, so the pane
// keeps its full scroll height (paging still triggers 200 px from the real bottom). Card heights
// vary, so each card's height is measured once it has been drawn and estimated until then.
export const VIRTUAL_THRESHOLD = 150;
export const OVERSCAN_PX = 900;
export const ESTIMATED_SLOT_PX = 170;

/**
 * Remembers drawn card heights by message id, each including the gap after the card, for as long
 * as the message is loaded (keepOnly).
 */
export function createSlotBook(estimate = ESTIMATED_SLOT_PX) {
  const slots = new Map();
  let measuredTotal = 0;

  function estimated() {
    return slots.size > 0 ? measuredTotal / slots.size : estimate;
  }

  return {
    /** Records a measured slot; answers whether it changed by more than half a pixel. */
    record(id, slot) {
      const before = slots.get(id);
      if (before !== undefined && Math.abs(before - slot) <= 0.5) return false;
      if (before !== undefined) measuredTotal -= before;
      slots.set(id, slot);
      measuredTotal += slot;
      return true;
    },
    slotOf(id) {
      return slots.get(id) ?? estimated();
    },
    /** Forgets the heights of cards whose message is not in `messages` any more. */
    keepOnly(messages) {
      if (slots.size === 0) return;
      const kept = new Set(messages.map((message) => message.id));
      for (const [id, slot] of slots) {
        if (kept.has(id)) continue;
        slots.delete(id);
        measuredTotal -= slot;
      }
    },
    get size() {
      return slots.size;
    },
  };
}

/**
 * The range of cards to draw for a viewport given relative to the list's top, and the space the
 * cards before and after that range take.
 * @param {Array<{id: number}>} cards
 * @param {(id: number) => number} slotOf
 */
export function windowOf(cards, slotOf, viewTop, viewBottom, overscan = OVERSCAN_PX) {
  const from = viewTop - overscan;
  const to = viewBottom + overscan;
  let offset = 0;
  let start = cards.length;
  let before = 0;
  let index = 0;
  for (; index < cards.length; index++) {
    const slot = slotOf(cards[index].id);
    if (offset + slot > from) {
      start = index;
      before = offset;
      break;
    }
    offset += slot;
  }
  if (start === cards.length) before = offset;
  let end = start;
  for (; end < cards.length && offset < to; end++) offset += slotOf(cards[end].id);
  let after = 0;
  for (let rest = end; rest < cards.length; rest++) after += slotOf(cards[rest].id);
  return { start, end, before, after };
}
