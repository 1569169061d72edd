// Switching the logger into its firmware-rewrite mode before the engine runs.
#pragma once

namespace kelvra::app {

// KelvraUpdate_CheckModeIn on `port`, able to free a logger that an earlier run left in its
// bootloader (a run that was killed, or ended with the latch's entry sequence written last):
// there the line echoes the request, and the mode switch reads its own frame back: an unknown
// status (-10). On that result the bridge's latch pins are released with the engine's own leave
// sequence (engine/programming_mode.h) and the mode switch asks once more; its second result
// counts. Every other result is the one exchange's, with nothing else on the line or the latch.
int SwitchToRewriteMode(int port);

// Whether the line of `port` gives back what is written to it: a logger held in its bootloader
// (whose line echoes every byte) rather than an application that answers, or a line fault. Two
// wake-up bytes (0x00) at the application's speed go out, which the application takes without an
// answer and the bootloader's own synchronisation sends too; true when both come back. The result
// that shows it is an unknown status (-10): the request's own sub-code read as the answer's status.
bool LineEchoes(int port);

}  // namespace kelvra::app
