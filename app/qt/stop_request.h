// Signals that end the updater's session (Ctrl-C, SIGTERM at shutdown, SIGHUP when the terminal or
// session closes) become a request the dialog takes on its own thread: a run in progress is
// cancelled where the engine safely can, instead of the process dying between two flash blocks
// and leaving the working copy and a half-written logger behind.
#pragma once

namespace kelvra::app::qt {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (those the system has).
void InstallStopSignals();
// Records a stop request; async-signal-safe.
void RequestStop();
// True once after each request (or several requests that came together).
bool TakeStopRequest();

}  // namespace kelvra::app::qt
