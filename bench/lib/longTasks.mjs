// The page's long tasks (Chromium reports tasks of 50 ms or more), shared by the page benchmarks.

/**
 * Page script: from now on, every long task of the page is noted as `{start, duration}`. Run it
 * with `page.evaluate`, or with `page.addInitScript` to watch a page from its first script on.
 */
export const WATCH_LONG_TASKS = () => {
  window.__benchLongTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      window.__benchLongTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask' });
};

/** Starts noting the long tasks of `page` (again from nothing when it already did). */
export const watchLongTasks = (page) => page.evaluate(WATCH_LONG_TASKS);

/** The long tasks noted so far. */
export const longTasksOf = (page) => page.evaluate(() => window.__benchLongTasks ?? []);

/** Forgets the long tasks noted so far; those after are still noted. */
export const forgetLongTasks = (page) => page.evaluate(() => (window.__benchLongTasks = []));

/** The longest of `tasks` in ms, 0 for none. */
export const longestOf = (tasks) => tasks.reduce((most, task) => Math.max(most, task.duration), 0);
