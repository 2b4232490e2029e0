// Top-level windows of the program as the X server sees them (without a window manager, positions
// are exactly what the program asked for; with one, `framed` adds the frame it drew).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);
const WINDOW_TITLE = '^Tesserin$';

async function windowIds(display) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', WINDOW_TITLE], {
      env: { ...process.env, DISPLAY: display },
    });
    return stdout.split(/\s+/).filter(Boolean).map(Number);
  } catch (error) {
    if (error.code === 1) return []; // xdotool answers 1 when nothing matches
    throw error;
  }
}

async function geometry(display, id) {
  try {
    const { stdout } = await run('xwininfo', ['-id', String(id)], {
      env: { ...process.env, DISPLAY: display },
    });
    const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
    if (!/Map State:\s+IsViewable/.test(stdout)) return null;
    // A window the program prepares off-screen (wholly at negative coordinates) is not shown.
    if (field('Absolute upper-left X') + field('Width') <= 0 || field('Absolute upper-left Y') + field('Height') <= 0)
      return null;
    return {
      id,
      x: field('Absolute upper-left X'),
      y: field('Absolute upper-left Y'),
      width: field('Width'),
      height: field('Height'),
    };
  } catch {
    return null; // the window went away between the search and the question
  }
}

/**
 * The outer rectangle of a window with the frame a window manager drew around it (from the
 * window's _NET_FRAME_EXTENTS); the window itself where none did.
 */
export async function framed(display, w) {
  let extents = [0, 0, 0, 0];
  try {
    const { stdout } = await run('xprop', ['-id', String(w.id), '_NET_FRAME_EXTENTS'], {
      env: { ...process.env, DISPLAY: display },
    });
    const found = /=\s*(\d+), (\d+), (\d+), (\d+)/.exec(stdout);
    if (found) extents = found.slice(1).map(Number);
  } catch {
    // the window went away meanwhile
  }
  const [left, right, top, bottom] = extents;
  return { x: w.x - left, y: w.y - top, width: w.width + left + right, height: w.height + top + bottom };
}

/** The program's mapped windows with their absolute geometry. */
export async function visibleWindows(display) {
  const ids = await windowIds(display);
  const all = await Promise.all(ids.map((id) => geometry(display, id)));
  return all.filter(Boolean);
}

export async function screenSize(display) {
  const { stdout } = await run('xdotool', ['getdisplaygeometry'], {
    env: { ...process.env, DISPLAY: display },
  });
  const [width, height] = stdout.trim().split(/\s+/).map(Number);
  return { width, height };
}

/** Finds the mapped window of a given size (the program's windows all differ in size). */
export function bySize(windows, width, height) {
  return windows.find((w) => w.width === width && w.height === height) ?? null;
}

/** Asks the X server to give a window a new size (there is no window manager to refuse it). */
export async function resizeWindow(display, id, width, height) {
  await run('xdotool', ['windowsize', String(id), String(width), String(height)], {
    env: { ...process.env, DISPLAY: display },
  });
}

/** Moves the real pointer and clicks the primary button there. */
export async function pointerClick(display, x, y) {
  const env = { ...process.env, DISPLAY: display };
  // One xdotool run: the server handles the fake motion before the fake click. (--sync is avoided:
  // this xdotool waits for a motion that never comes when the pointer is already there.)
  await run('xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y)), 'click', '1'], { env });
}

// Pause between pointer steps, so the program sees a movement rather than a jump.
const DRAG_STEP_PAUSE_MS = 30;

/** Presses the primary button at `from`, moves by `by` in `steps` equal steps, and releases. */
export async function pointerDrag(display, from, by, steps) {
  const env = { ...process.env, DISPLAY: display };
  const at = (x, y) => ['mousemove', String(Math.round(x)), String(Math.round(y))];
  await run('xdotool', [...at(from.x, from.y), 'mousedown', '1'], { env });
  for (let i = 1; i <= steps; i++) {
    await run('xdotool', at(from.x + (by.x * i) / steps, from.y + (by.y * i) / steps), { env });
    await new Promise((r) => setTimeout(r, DRAG_STEP_PAUSE_MS));
  }
  await run('xdotool', ['mouseup', '1'], { env });
}
