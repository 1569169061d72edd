// The updater's resources as data: the dialog templates, the string table, the icons, the version
// information and the manifest of one resource module, read from a resource script. The program's
// own resources and a resource bundle beside it are both such modules; one of them is active and
// answers every lookup, with no fallback to the other.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/text.h"

namespace kelvra::app {

// Numbers of the resources that the program looks up.
inline constexpr int kMainDialogId = 102;
inline constexpr int kIconId = 128;

struct ControlTemplate {
    std::string statement;  // PUSHBUTTON, DEFPUSHBUTTON, LTEXT, CONTROL, ...
    std::string className;  // window class of CONTROL ("msctls_progress32", "SysLink", ...)
    int id = 0;
    Text text;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::vector<std::string> styles;   // style names as written, e.g. "WS_TABSTOP"
    bool hasStyle(std::string_view name) const;
};

struct DialogTemplate {
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    Text caption;
    Text fontName;
    int fontPointSize = 8;
    std::vector<std::string> styles, exStyles;
    std::vector<ControlTemplate> controls;  // template order = tab order
    const ControlTemplate* control(int id) const;
    bool hasStyle(std::string_view name) const;
};

struct VersionInfo {
    std::vector<int> fileVersion, productVersion;  // four numbers each
    std::map<std::string, Text> strings;           // FileDescription, ProductName, ...
};

struct ResourceModule {
    int language = 0;  // primary language of the LANGUAGE statement (0x11 Japanese, 0x09 English)
    std::map<int, Text> strings;
    std::map<int, DialogTemplate> dialogs;
    std::map<int, std::string> icons;      // file names, relative to the script's folder
    std::map<int, std::string> manifests;  // file names, relative to the script's folder
    std::optional<VersionInfo> version;

    const Text* string(int id) const;
    const DialogTemplate* dialog(int id) const;
};

struct ScriptError {
    int line = 0;
    std::string message;
};

// Reads a resource script (UTF-8, the subset the updater's scripts use: LANGUAGE, STRINGTABLE,
// DIALOGEX with its controls, ICON, VERSIONINFO, manifests; preprocessor lines are skipped).
// nullopt with `error` filled when the script is malformed.
std::optional<ResourceModule> readResourceScript(std::string_view script,
                                                 ScriptError* error = nullptr);

}  // namespace kelvra::app
