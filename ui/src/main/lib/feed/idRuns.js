// An exact set of message ids that costs memory per run of consecutive ids, not per id. A service
// hands out its ids mostly in order, and the page takes in each of them sooner or later (live or
// with a page), so the ids one page life has seen form a few runs however long it stays open.
// An id that is no integer a double holds exactly (a fraction, one past 2^53) cannot be part of a
// run and is kept by itself.

export function createIdRuns() {
  // Runs ascending, disjoint and never adjacent: starts[i]..ends[i] holds every integer between.
  const starts = [];
  const ends = [];
  const loose = new Set();

  /** Index of the last run that starts at or below id, or -1. */
  function runAtOrBelow(id) {
    let low = 0;
    let high = starts.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (starts[middle] <= id) low = middle + 1;
      else high = middle;
    }
    return low - 1;
  }

  function has(id) {
    if (!Number.isSafeInteger(id)) return loose.has(id);
    const run = runAtOrBelow(id);
    return run >= 0 && id <= ends[run];
  }

  /** Adds id; answers true when it was not there before. */
  function add(id) {
    if (!Number.isSafeInteger(id)) {
      if (loose.has(id)) return false;
      loose.add(id);
      return true;
    }
    const run = runAtOrBelow(id);
    if (run >= 0 && id <= ends[run]) return false;
    const joinsBelow = run >= 0 && ends[run] === id - 1;
    const joinsAbove = run + 1 < starts.length && starts[run + 1] === id + 1;
    if (joinsBelow && joinsAbove) {
      ends[run] = ends[run + 1];
      starts.splice(run + 1, 1);
      ends.splice(run + 1, 1);
    } else if (joinsBelow) {
      ends[run] = id;
    } else if (joinsAbove) {
      starts[run + 1] = id;
    } else {
      starts.splice(run + 1, 0, id);
      ends.splice(run + 1, 0, id);
    }
    return true;
  }

  return {
    has,
    add,
    /** How many pieces the set is kept in: its runs and its loose ids. */
    get pieces() {
      return starts.length + loose.size;
    },
    /** The runs as [first, last] pairs, ascending, then each loose id as [id, id]. */
    runs() {
      return [...starts.map((start, index) => [start, ends[index]]), ...[...loose].map((id) => [id, id])];
    },
  };
}
