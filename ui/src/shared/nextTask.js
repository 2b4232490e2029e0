// Runs a function in a task of its own, after the tasks already queued. A posted message runs as
// the next task even while the window is hidden, where timers and animation frames are throttled:
// alerts and answers must not wait for the user to look.

const tasks = [];
let port = null;

function taskPort() {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => tasks.shift()();
  // A test run under Node must not be held open by the port.
  channel.port1.unref?.();
  return channel.port2;
}

/** Runs `task` in a task of its own, after whatever the current one leaves to run. */
export function nextTask(task) {
  if (typeof MessageChannel !== 'function') {
    setTimeout(task, 0);
    return;
  }
  port ??= taskPort();
  tasks.push(task);
  port.postMessage(null);
}
