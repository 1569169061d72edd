// Stop requests: Ctrl-C, a closed terminal and SIGTERM ask the running operation to stop safely,
// and a wait nothing else interrupts still ends on one. The one place that knows signals.
#pragma once

#include <functional>
#include <string>

namespace kelvra::cli {

// Ctrl-C: the first one asks the running operation to stop through the libraries' cancel; a
// second one ends the program.
void installInterruptHandler();
bool interrupted();

// Runs `work`, a wait no signal interrupts (a named pipe's open, a pipe's read or write), on a
// thread of its own: true once it finished; false as soon as a stop signal came (the thread is
// abandoned and ends with the program, so `work` must own what it touches). `waiting`, when
// given, is said once the wait takes longer than a moment.
bool untilDoneOrStopped(std::function<void()> work, const std::string& waiting = {});

}  // namespace kelvra::cli
