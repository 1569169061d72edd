// Switching the logger into its firmware-rewrite mode before the engine runs.
#pragma once

namespace kelvra::app {

// KelvraUpdate_CheckModeIn on `port`, able to free a logger that an earlier run left in its
// bootloader (a run that was killed, or ended with the latch's entry sequence written last):
// there the line echoes the request, and the mode switch reads its own frame back as an answer
// that fails the check. On such an answer (none of the application's own codes: 0, no answer,
// refused, busy) the bridge's latch pins are released with the engine's leave sequence and the
// mode switch asks once more; its second result counts. A logger whose application runs gives
// the result of its one exchange, with nothing else on the line or the latch.
int SwitchToRewriteMode(int port);

// The engine's leave sequence on the latch of `port`'s bridge: 0 done, else the engine's code
// (opening: -7 busy, -4 failed; SetProgrammingMode's codes).
int LeaveProgrammingMode(int port);

}  // namespace kelvra::app
