// Watches what the X server shows of the program's windows from the moment they are mapped, to
// tell painted frames from blank ones. Pixels are read straight over the display socket (GetImage
// of a few rows and columns), which is quick enough to catch a frame that lasts a few milliseconds.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { openDisplay } from './x11.mjs';

const run = promisify(execFile);
const WINDOW_TITLE = '^Tesserin$';
const POLL_MS = 5;
const FIND_EVERY_MS = 100;
const STRIPS = [0.2, 0.4, 0.6, 0.8];

async function allWindowIds(display) {
  try {
    const { stdout } = await run('xdotool', ['search', '--name', WINDOW_TITLE], {
      env: { ...process.env, DISPLAY: display },
    });
    return stdout.split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** Distinct colours on a few rows and columns of the window's part that lies on the screen. */
async function sampleColours(x11, id, screen) {
  const g = await x11.geometry(id);
  const left = Math.max(0, -g.x);
  const top = Math.max(0, -g.y);
  const width = Math.min(g.width, screen.width - g.x) - left;
  const height = Math.min(g.height, screen.height - g.y) - top;
  if (width <= 0 || height <= 0) return null;
  const seen = new Set();
  for (const f of STRIPS) {
    for (const v of await x11.pixels(id, left, top + Math.floor(height * f), width, 1)) seen.add(v);
    for (const v of await x11.pixels(id, left + Math.floor(width * f), top, 1, height)) seen.add(v);
  }
  return { width: g.width, height: g.height, colours: seen.size };
}

/**
 * Starts watching. `changes()` answers every change of what a window shows, in order:
 * {id, width, height, colours, at} with `at` in epoch ms and colours 0 while it is not shown;
 * `firstFrames()` the first frame of every showing of a window; `stop()` ends the watch.
 */
export async function watchFrames(display, screen) {
  const x11 = await openDisplay(display);
  const last = new Map();
  const changes = [];
  let ids = [];
  let lastFind = 0;
  let running = true;
  const done = (async () => {
    while (running) {
      if (Date.now() - lastFind > FIND_EVERY_MS) {
        ids = await allWindowIds(display);
        lastFind = Date.now();
      }
      for (const id of ids) {
        let sample = null;
        try {
          sample = await sampleColours(x11, id, screen);
        } catch {
          sample = null; // not viewable (or gone)
        }
        const colours = sample?.colours ?? 0;
        if (last.get(id) === colours) continue;
        last.set(id, colours);
        changes.push({ id, width: sample?.width ?? 0, height: sample?.height ?? 0, colours, at: Date.now() });
      }
      await new Promise((r) => setTimeout(r, POLL_MS));
    }
  })();
  return {
    changes: () => [...changes],
    firstFrames: () =>
      changes.filter((change, i) => {
        if (change.colours === 0) return false;
        const before = changes.slice(0, i).findLast((c) => c.id === change.id);
        return !before || before.colours === 0;
      }),
    async stop() {
      running = false;
      await done.catch(() => {});
      x11.close();
    },
  };
}
