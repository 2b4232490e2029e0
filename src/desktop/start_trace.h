#pragma once

class QString;
class QWebEnginePage;

namespace tesserin {

// The start-up benchmark's view of the shell: with TESSERIN_TRACE_START set, each step prints
// "[start] <wall-clock ms since the epoch> <step>" on standard error, so the benchmark can place
// it against the moment it launched the program. Without it a step costs one test of a flag.
void trace_start(const char *step);

// Traces when the page of the window `label` starts and finishes loading.
void trace_page_loads(QWebEnginePage *page, const QString &label);

} // namespace tesserin
