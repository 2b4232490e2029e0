// Marks along the main page's start in the page's performance timeline, which the start-up
// benchmark reads: `tesserin:<step>` marks and a `tesserin:command:<name>` measure per host
// command. They end with the first listed message, so a page that runs for days does not keep
// adding entries to the timeline.
const PREFIX = 'tesserin:';

let open = typeof performance !== 'undefined' && typeof performance.mark === 'function';

export function markStartStep(step) {
  if (open) performance.mark(PREFIX + step);
}

/** No more marks or measures from here on. */
export function endStartMarks() {
  open = false;
}

/** `invoke` whose calls during the start are measured from call to answer (or failure). */
export function measuredInvoke(invoke) {
  return (command, args) => {
    const answer = invoke(command, args);
    if (!open) return answer;
    const start = performance.now();
    const settle = () => {
      if (open) performance.measure(`${PREFIX}command:${command}`, { start, end: performance.now() });
    };
    answer.then(settle, settle);
    return answer;
  };
}
