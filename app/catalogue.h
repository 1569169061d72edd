// Catalogue lookups of the updater: every text it shows is loaded by number from the active
// resource module, and "%s" in a text stands for the model name.
#pragma once

#include "app/resources.h"
#include "app/text.h"

namespace kelvra::app {

inline constexpr char16_t kModelName[] = u"Tessiv";

// The catalogue's texts by number: every text the updater and its faces show.
enum TextId : int {
    kTitleText = 500,            // the window title before the version
    kStatusStartText = 501,      // the status line at start-up
    kNoLoggerText = 1000,        // no logger attached
    kSeveralLoggersText = 1001,  // more than one logger attached
    kFailureText = 1003,         // the failure box, with the result code
    kSuccessText = 1004,         // the success box and status line
    kCloseQuestionText = 1005,   // the question before a close during an update
    kUpdateAgainText = 1006,     // after a close during an update
    kClockQuestionText = 1007,   // the offer to set the logger's clock
    kBusyText = 1010,            // the logger refused the mode switch: busy
    kFirstStageText = 2000,      // stage texts: 2000 + the engine's stage (0 to 10)
    kBadStageText = 2011,        // a stage number out of range
    // Our own texts, numbered clear of the catalogue's: an attached logger that this run cannot
    // use, told apart from none attached. A resource bundle without them shows kNoLoggerText.
    kPortBusyText = 3000,       // another program holds the logger's port
    kNoPortAccessText = 3001,   // this user may not open the logger's port
    kNoLatchAccessText = 3002,  // this user may not open the bridge's USB device (mode switch)
};

// Makes `module` the active resource module (nullptr: none, every lookup gives nothing). The
// module must outlive its use; the program sets it once at start-up.
void setResourceModule(const ResourceModule* module);
const ResourceModule* resourceModule();

// The text with that number from the active module; empty when it holds no such text.
Text LoadText(int id);
// LoadText(id) with every "%s" replaced by the model name, left to right without overlaps.
Text LoadModelText(int id);

}  // namespace kelvra::app
