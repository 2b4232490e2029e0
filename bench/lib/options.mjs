// The benchmarks' command line.

/** The quick form, as the test script runs every benchmark: `--quick` or TESSERIN_BENCH_QUICK=1. */
export const QUICK = process.argv.includes('--quick') || process.env.TESSERIN_BENCH_QUICK === '1';

/** The word after `--name` on the command line, or `fallback`. */
export function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i === -1 ? fallback : process.argv[i + 1];
}

/** The number after `--name` on the command line, or `fallback`. */
export const numberOption = (name, fallback) => Number(option(name, fallback));
