// Where the Windows updater takes its resources from: its own module, or the resource library
// "Tessiv_UpdateRes.dll" beside it, mapped as data and never run. The active module answers every
// lookup (dialog, icon, texts) with no fallback to the other.
#pragma once

#include <windows.h>
#undef MessageBox  // the core's Host::MessageBox, not the A/W macro

#include <string>

#include "app/resources.h"
#include "app/text.h"

namespace kelvra::app::win32 {

inline constexpr wchar_t kResourceLibraryName[] = L"Tessiv_UpdateRes.dll";

// The module's own path (nullptr: the running program) as the platform reports it; empty when
// the platform cannot tell.
Text ModulePath(HMODULE module = nullptr);

class ResourceLibrary {
public:
    ResourceLibrary() = default;
    ~ResourceLibrary();
    ResourceLibrary(const ResourceLibrary&) = delete;
    ResourceLibrary& operator=(const ResourceLibrary&) = delete;

    // Maps `path` as a resource-only module. A missing or unreadable file leaves the program's
    // own resources active, without a message. True when the library is now active.
    bool Load(const Text& path);
    // The library beside the program (its folder joined with the library's name).
    bool LoadBesideProgram();

    // The module every lookup goes to: the library when one is loaded, else the program.
    HMODULE Active() const;
    bool FromLibrary() const { return m_library != nullptr; }

    // Whether the active module holds the main dialog's template.
    bool HasMainDialog() const;

private:
    HMODULE m_library = nullptr;
};

// The texts of a module's string table, every number it holds, as the core's catalogue wants
// them. Strings are read with LoadStringW on that module, so they are what Windows would show.
ResourceModule ReadStringTable(HMODULE module);

}  // namespace kelvra::app::win32
