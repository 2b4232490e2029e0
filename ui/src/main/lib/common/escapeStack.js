// Dialogs that close on Escape. Each registers when it opens; one capturing listener hands the key
// to the dialog opened last, so a single Escape closes only the top dialog and the views behind it
// (reader, header search) never see it.

/** @param {EventTarget} target where the keys arrive (the page's window) */
export function createEscapeStack(target) {
  const closers = [];

  function onKeydown(event) {
    if (event.key !== 'Escape' || closers.length === 0) return;
    event.stopPropagation();
    closers[closers.length - 1]();
  }

  /** Registers `close`; the answer unregisters it. */
  function push(close) {
    if (closers.length === 0) target.addEventListener('keydown', onKeydown, true);
    closers.push(close);
    return () => {
      const index = closers.lastIndexOf(close);
      if (index < 0) return;
      closers.splice(index, 1);
      if (closers.length === 0) target.removeEventListener('keydown', onKeydown, true);
    };
  }

  return { push };
}

let pageStack = null;

/** Closes the calling dialog on Escape while it is the top one; the answer unregisters it. */
export function closeOnEscape(close) {
  pageStack ??= createEscapeStack(window);
  return pageStack.push(close);
}
