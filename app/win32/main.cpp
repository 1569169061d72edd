// Flashmere.exe: the Windows updater. The application object picks the resource module (the
// resource library beside the program, or the program itself), feeds its string table to the
// core's catalogue, and runs the main dialog modally; the program ends with the dialog.
#include <windows.h>
#undef MessageBox

#include "app/catalogue.h"
#include "app/flashmere.h"
#include "app/win32/main_dialog.h"
#include "app/win32/resource_library.h"

namespace kelvra::app::win32 {
namespace {

// Ends without a window: the active module has no main dialog to show.
constexpr int kNoDialogExit = 1;

// The program file's name without its extension: the caption of the application's boxes.
Text ApplicationName() {
    const Text path = ModulePath();
    std::size_t start = path.find_last_of(u"\\/");
    start = start == Text::npos ? 0 : start + 1;
    Text name = path.substr(start);
    const std::size_t dot = name.find_last_of(u'.');
    if (dot != Text::npos && dot > 0) name.resize(dot);
    return name;
}

class CBrenloUpdateApp {
public:
    // Looks for the resource library when the application starts, as the original program does
    // in its application object's constructor. A missing library is no error.
    CBrenloUpdateApp() { m_resources.LoadBesideProgram(); }

    int InitInstance() {
        InitDialogControls();

        const HMODULE active = m_resources.Active();
        m_catalogue = ReadStringTable(active);
        setResourceModule(&m_catalogue);
        if (!m_resources.HasMainDialog()) return kNoDialogExit;

        CBrenloUpdateDlg dialog(active, ApplicationName());
        const INT_PTR result = dialog.DoModal();
        setResourceModule(nullptr);
        return result == -1 ? kNoDialogExit : 0;
    }

private:
    ResourceLibrary m_resources;
    ResourceModule m_catalogue;
};

}  // namespace
}  // namespace kelvra::app::win32

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    kelvra::app::win32::CBrenloUpdateApp app;
    return app.InitInstance();
}
