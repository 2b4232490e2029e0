// The program's process tree as /proc shows it, and what kind of engine process each one is.
import { readdirSync, readFileSync } from 'node:fs';

/** `root` and every process below it. */
export function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      /* gone meanwhile */
    }
  }
  const tree = [];
  for (const pending = [root]; pending.length > 0; ) {
    const pid = pending.pop();
    tree.push(pid);
    pending.push(...(children.get(pid) ?? []));
  }
  return tree;
}

/** The engine's `--type` of a helper process ("renderer", "zygote", ...), or null. */
export function engineProcessType(pid) {
  try {
    // The engine rewrites its helpers' command lines into one space-separated text.
    return /--type=([\w-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'latin1'))?.[1] ?? null;
  } catch {
    return null;
  }
}
