/* Entry point of a test resource library that refuses every load: only a module mapped as data,
 * whose code never runs, gets its resources. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return FALSE;
}
