// Decisions of the bubble page, free of the DOM so they can be tested on their own.

export const BADGE_CAP = 99;
/** A press becomes a window drag once the pointer leaves this square around the press point (screen px). */
export const DRAG_THRESHOLD_PX = 4;
const PRIMARY_BUTTON = 0;
const PRIMARY_ONLY_MASK = 1;

/** What the badge shows for an unread count: hidden (text kept as it was) or the text to show. */
export function badgeView(count) {
  if (typeof count !== 'number' || !(count > 0)) return { visible: false };
  return { visible: true, text: count > BADGE_CAP ? '99+' : String(Math.trunc(count)) };
}

/**
 * Press / drag / click state of the bubble. `startDrag` and `click` are the effects; the tracker only
 * decides when each happens.
 */
export function createPointerTracker({ startDrag, click }) {
  let pressed = false;
  let dragging = false;
  let originX = 0;
  let originY = 0;

  return {
    /** Returns true when the press belongs to the tracker (its default action should be prevented). */
    down(event) {
      if (event.button !== PRIMARY_BUTTON) return false;
      pressed = true;
      dragging = false;
      originX = event.screenX;
      originY = event.screenY;
      return true;
    },
    move(event) {
      if (!pressed || dragging || event.buttons !== PRIMARY_ONLY_MASK) return;
      const dx = Math.abs(event.screenX - originX);
      const dy = Math.abs(event.screenY - originY);
      if (dx > DRAG_THRESHOLD_PX || dy > DRAG_THRESHOLD_PX) {
        dragging = true;
        startDrag();
      }
    },
    up(event) {
      if (event.button !== PRIMARY_BUTTON) return;
      const isClick = pressed && !dragging;
      pressed = false;
      if (isClick) click();
    },
    get state() {
      return { pressed, dragging };
    },
  };
}
