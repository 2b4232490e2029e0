#pragma once

namespace tesserin {

// Turns SIGTERM and SIGINT into an orderly end of the event loop with exit code 0, so the
// windows are torn down and web storage is flushed as on any other quit (a signal that
// simply killed the process lost the last seconds of page storage).
void quit_on_termination_signals();

} // namespace tesserin
