/* Calling convention and symbol visibility shared by the Kelvra libraries' public headers. */
#ifndef KELVRA_EXPORT_H
#define KELVRA_EXPORT_H

#if defined(_WIN32)
#  define KELVRA_CALL __stdcall
#  define KELVRA_EXPORT __declspec(dllexport)
#else
#  define KELVRA_CALL
#  define KELVRA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define KELVRA_EXTERN_C extern "C"
#else
#  define KELVRA_EXTERN_C
#endif

#endif
