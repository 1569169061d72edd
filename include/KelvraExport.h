/*
 * Calling convention and symbol visibility shared by the Kelvra libraries' public headers.
 * Every export is written the same way, inside an extern "C" block:
 *   KELVRA_EXPORT int KELVRA_CALL Library_Name(arguments);
 */
#ifndef KELVRA_EXPORT_H
#define KELVRA_EXPORT_H

/*
 * Windows: exports use the Windows API calling convention (__stdcall; the callee removes the
 * arguments) under undecorated names. A program that includes these headers imports the
 * functions from the DLLs. Inside the toolkit's own build (KELVRA_BUILDING_LIBRARY) each DLL's
 * export table comes from its .def list, so nothing else of the code it links (the platform
 * layer, the C++ runtime) is exported by accident.
 * Elsewhere: the exports are the only symbols of default visibility.
 */
#if defined(_WIN32)
#define KELVRA_CALL __stdcall
#if defined(KELVRA_BUILDING_LIBRARY)
#define KELVRA_EXPORT
#else
#define KELVRA_EXPORT __declspec(dllimport)
#endif
#else
#define KELVRA_CALL
#define KELVRA_EXPORT __attribute__((visibility("default")))
#endif

#endif
