// Dialogs that other parts of the page provide. The workspace frame works without them, so a
// build that lacks one simply leaves it out instead of failing.
const views = import.meta.glob(
  ['../../views/UpdateDialog.vue', '../../views/AccountDialog.vue', '../../views/SharePosterDialog.vue'],
  {
    eager: true,
  },
);

/** The component of a dialog by name, or null when this build has none. */
export function optionalView(name) {
  return views[`../../views/${name}.vue`]?.default ?? null;
}
