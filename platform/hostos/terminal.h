// The program's standard streams: whether they are terminals, closed ones kept closed to the
// files the program opens, waiting for a person's input, and text for a Windows console.
#pragma once

#include <chrono>
#include <string_view>

namespace kelvra::hostos {

// True when the standard stream (0 input, 1 output, 2 error) is a terminal. On Windows an output
// stream counts only when its console takes the terminal's control sequences (this switches them
// on); a console that cannot gets plain lines.
bool standardStreamIsTerminal(int stream);
// POSIX: puts /dev/null on each standard descriptor (0 to 2) the program was started without
// (`>&-`, `<&-`), so that the first port, pseudo-terminal or file it opens never takes that number
// and receives the program's output as if it were its data; a write to an output number still
// fails, as on the closed stream. Call it first thing in main. Windows: nothing to do, a closed
// standard handle is never handed out again.
void keepStandardStreamsOpen();
// Waits at most `limit` for standard input to have something to read (on a terminal: a whole
// line) or to end; false when the limit passed or a signal came first, so a caller asking a
// person can look at its stop request between waits. Windows: true at once (the read blocks).
bool waitForStandardInput(std::chrono::milliseconds limit);

// Writes UTF-8 text to the standard stream (1 output, 2 error) when that stream is a Windows
// console, as UTF-16, so the console shows it whatever its code page; `ok` then says whether it
// was written. False when the stream is no console (always on POSIX): the caller writes the bytes.
bool writeConsoleText(int stream, std::string_view utf8, bool& ok);

}  // namespace kelvra::hostos
