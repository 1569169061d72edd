/*
 * A caller that binds the DLLs at run time, as many Windows programs do: LoadLibrary, then every
 * named export of the build's export lists through GetProcAddress by its undecorated name, then
 * real calls through those pointers against the simulated logger on COM3 (the harness maps it and
 * puts the CP210x runtime test double beside this program): discovery, identity, the mode switch
 * and a verified update through the engine. On 32-bit x86 every call also checks the Windows API
 * convention: the callee removes exactly the argument bytes that the export list gives, and the
 * stack pointer comes back where the caller had it.
 *   exports_by_name <list>...      (lists: "<name> <argument bytes> [@<ordinal> NONAME]" a line)
 * Prints one line per check and "exports by name: all passed" at the end; the 32-bit build's
 * test is judged by that line, as Wine's exit status does not tell whether a 32-bit program ran.
 */
#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { kMaxExports = 128, kMaxArgs = 8, kLoggerPort = 3 };

typedef struct {
    char name[64];
    unsigned bytes; /* argument bytes, as the __stdcall decoration counts them */
    FARPROC address;
} Export;

static Export exports[kMaxExports];
static int exportCount;
static int failures;

static void check(int ok, const char* what) {
    printf("%s %s\n", ok ? "ok    " : "FAILED", what);
    if (!ok) {
        ++failures;
    }
}

/* Reads one export list and resolves each named export in the DLL the list is named after. */
static void resolveList(const char* listPath) {
    char dll[MAX_PATH];
    const char* base = strrchr(listPath, '/');
    const char* base2 = strrchr(listPath, '\\');
    base = base2 > base ? base2 : base;
    snprintf(dll, sizeof dll, "%s", base ? base + 1 : listPath);
    char* dot = strstr(dll, ".exports");
    if (dot) {
        strcpy(dot, ".dll");
    }
    HMODULE module = LoadLibraryA(dll);
    char what[256];
    snprintf(what, sizeof what, "LoadLibrary %s", dll);
    check(module != NULL, what);
    FILE* list = fopen(listPath, "r");
    check(list != NULL, listPath);
    if (!module || !list) {
        if (list) {
            fclose(list);
        }
        return;
    }
    char line[256];
    while (fgets(line, sizeof line, list) && exportCount < kMaxExports) {
        Export* e = &exports[exportCount];
        if (line[0] == '#' || sscanf(line, "%63s %u", e->name, &e->bytes) != 2 ||
            strstr(line, "NONAME")) {
            continue;
        }
        e->address = GetProcAddress(module, e->name);
        snprintf(what, sizeof what, "GetProcAddress %s!%s", dll, e->name);
        check(e->address != NULL, what);
        ++exportCount;
    }
    fclose(list);
}

static Export* find(const char* name) {
    for (int i = 0; i < exportCount; ++i) {
        if (strcmp(exports[i].name, name) == 0 && exports[i].address) {
            return &exports[i];
        }
    }
    return NULL;
}

#if defined(__i386__)
/* Pushes `count` 32-bit arguments right to left and calls `fn` as a caller that leaves the
   clean-up to the callee; gives back what the callee left on the stack, in bytes. */
static intptr_t callStdcall(FARPROC fn, const uintptr_t* args, unsigned count, int* leftBytes) {
    intptr_t result;
    unsigned n = count;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "jecxz 2f\n"
        "1:\n\t"
        "pushl -4(%%edi,%%ecx,4)\n\t"
        "loop 1b\n"
        "2:\n\t"
        "call *%%ebx\n\t"
        "movl %%esi, %%ecx\n\t"
        "subl %%esp, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "+c"(n)
        : "b"(fn), "D"(args)
        : "edx", "esi", "memory", "cc");
    *leftBytes = (int)n;
    return result;
}
#endif

/* Calls the export `name` with `count` pointer-sized arguments. */
static intptr_t call(const char* name, unsigned count, ...) {
    uintptr_t args[kMaxArgs] = {0};
    va_list list;
    va_start(list, count);
    for (unsigned i = 0; i < count && i < kMaxArgs; ++i) {
        args[i] = va_arg(list, uintptr_t);
    }
    va_end(list);
    Export* e = find(name);
    char what[160];
    if (!e) {
        snprintf(what, sizeof what, "%s: not resolved, not called", name);
        check(0, what);
        return INT32_MIN;
    }
#if defined(__i386__)
    snprintf(what, sizeof what, "%s: the list gives %u argument bytes, the header %u", name,
             e->bytes, count * 4);
    check(e->bytes == count * 4, what);
    int left = 0;
    const intptr_t result = callStdcall(e->address, args, count, &left);
    snprintf(what, sizeof what, "%s: the callee removed its %u argument bytes (%d left)", name,
             count * 4, left);
    check(left == 0, what);
    return result;
#else
    typedef intptr_t(WINAPI * Fn6)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                   uintptr_t);
    /* x86-64 has one convention, and surplus register arguments are harmless to a callee. */
    return ((Fn6)e->address)(args[0], args[1], args[2], args[3], args[4], args[5]);
#endif
}

/* `size` bytes of a counting pattern from address 0 as Intel HEX, beside this program. */
static int writeHex(const char* path, unsigned size) {
    FILE* out = fopen(path, "wb");
    if (!out) {
        return 0;
    }
    for (unsigned at = 0; at < size; at += 16) {
        unsigned sum = 0x10 + ((at >> 8) & 0xFF) + (at & 0xFF);
        fprintf(out, ":10%04X00", at);
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned byte = ((at + i) * 5 + 3) & 0xFF;
            sum += byte;
            fprintf(out, "%02X", byte);
        }
        fprintf(out, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    fputs(":00000001FF\r\n", out);
    return fclose(out) == 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: exports_by_name <export list>...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        resolveList(argv[i]);
    }
    char what[200];

    unsigned short table[256];
    memset(table, 0xEE, sizeof table);
    intptr_t r = call("VxBrenloUpdate_ComTable_PID", 2, (uintptr_t)0xDE10, (uintptr_t)table);
    snprintf(what, sizeof what, "ComTable_PID finds COM%d only: %d, table[3]=%u", kLoggerPort,
             (int)r, table[kLoggerPort]);
    check(r == 1 && table[kLoggerPort] == 1 && table[1] == 0, what);

    unsigned int id = 0;
    unsigned short model = 0;
    r = call("VxKelvraCom_GetConctDevice", 3, (uintptr_t)kLoggerPort, (uintptr_t)&id,
             (uintptr_t)&model);
    snprintf(what, sizeof what, "GetConctDevice: %d, id %08X, model %04X", (int)r, id, model);
    check(r == 0 && id == 0x00C0FFEEu && model == 0x0482, what);
    unsigned char name[9] = {0};
    r = call("VxKelvraCom_GetDeviceName", 2, (uintptr_t)id, (uintptr_t)name);
    snprintf(what, sizeof what, "GetDeviceName: %d, \"%s\"", (int)r, (const char*)name);
    check(r == 0 && strcmp((const char*)name, "TESSIV01") == 0, what);

    const char* text = (const char*)call("KelvraPlatform_LastErrorText", 0);
    check(text != NULL && text[0] == '\0', "LastErrorText after a good call: empty");

    /* KelvraPlatform.dll does not record sessions: it says so, and records nothing. */
    r = call("KelvraPlatform_StartRecording", 5, (uintptr_t) "session.jsonl", (uintptr_t) "test",
             (uintptr_t) "1", (uintptr_t)0, (uintptr_t)NULL);
    text = (const char*)call("KelvraPlatform_LastErrorText", 0);
    snprintf(what, sizeof what, "StartRecording: %d (not supported), \"%s\"", (int)r,
             text ? text : "(null)");
    check((int)r == -3 && text != NULL && strstr(text, "not supported") != NULL, what);
    r = call("KelvraPlatform_StopRecording", 0);
    check((int)r == -5, "StopRecording without a recording: -5");

    r = call("KelvraUpdate_CheckModeIn", 1, (uintptr_t)kLoggerPort);
    snprintf(what, sizeof what, "CheckModeIn: %d", (int)r);
    check(r == 0, what);

    char hex[MAX_PATH];
    const DWORD n = GetModuleFileNameA(NULL, hex, MAX_PATH);
    char* slash = strrchr(hex, '\\');
    if (n == 0 || !slash) {
        check(0, "GetModuleFileName");
        return 1;
    }
    strcpy(slash + 1, "ByName.hex");
    check(writeHex(hex, 4096), "firmware written beside the program");
    r = call("VxBrenloUpdate", 6, (uintptr_t)hex, (uintptr_t)kLoggerPort,
             (uintptr_t) "Vantrel USB-UART Controller", (uintptr_t) "0001", (uintptr_t)512,
             (uintptr_t)1);
    snprintf(what, sizeof what, "VxBrenloUpdate (program and verify): %d", (int)r);
    check(r == 0, what);
    int stage = -1, progress = -1;
    call("VxBrenloUpdate_GetStatus", 2, (uintptr_t)&stage, (uintptr_t)&progress);
    snprintf(what, sizeof what, "GetStatus after the update: stage %d", stage);
    check(stage == 10, what);
    call("VxBrenloUpdate_Cancel", 0);

    if (failures) {
        printf("exports by name: %d FAILED\n", failures);
        return 1;
    }
    printf("exports by name: all passed\n");
    return 0;
}
