// Memory of the program's processes and of its pages, shared by the page benchmarks.
import { readFileSync } from 'node:fs';
import { processTree } from '../../e2e/lib/processes.mjs';

/** Proportional set size of `root` and every process below it, in MB: shared pages counted once in all. */
export function treePssMb(root) {
  let kb = 0;
  for (const pid of processTree(root)) {
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
        .split('\n')
        .find((l) => l.startsWith('Pss:'));
      kb += Number(line.split(/\s+/)[1]);
    } catch {}
  }
  return kb / 1024;
}

/** A page's JS heap in MB once a full collection has run, through its `cdp` session. */
export async function collectedHeapMb(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize / (1024 * 1024);
}
