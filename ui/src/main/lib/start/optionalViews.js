// Dialogs that other parts of the page provide. The workspace frame works without them, so a
// build that lacks one simply leaves it out instead of failing. Each is a chunk of its own,
// fetched when it is first shown: none of them (nor the poster's drawing and QR code, or the
// account centre) is needed before the first messages are on screen.
import { defineAsyncComponent } from 'vue';

const loaders = import.meta.glob([
  '../../views/UpdateDialog.vue',
  '../../views/AccountDialog.vue',
  '../../views/SharePosterDialog.vue',
]);
const views = new Map();

/** The component of a dialog by name, or null when this build has none. */
export function optionalView(name) {
  const load = loaders[`../../views/${name}.vue`];
  if (!load) return null;
  if (!views.has(name)) views.set(name, defineAsyncComponent(load));
  return views.get(name);
}
