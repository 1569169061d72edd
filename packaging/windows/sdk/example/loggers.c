/*
 * Lists the attached Tessiv loggers with their name, id and clock: the smallest program on the
 * Kelvra libraries. Port discovery comes from the engine (VxBrenloUpdate.dll), the identity and
 * the clock from the device command library (VxKelvraCom.dll).
 *
 * MinGW-w64 (from this folder of the SDK; i686-w64-mingw32-gcc for the x86 SDK):
 *   x86_64-w64-mingw32-gcc loggers.c -I../include -L../lib -lVxBrenloUpdate -lVxKelvraCom \
 *       -o loggers.exe
 * Microsoft C or clang-cl, with the SDK's import libraries as they are:
 *   cl loggers.c /I..\include ..\lib\VxBrenloUpdate.lib ..\lib\VxKelvraCom.lib
 * Put the DLLs of ..\bin beside loggers.exe (the engine also needs Silicon Labs' CP210x runtime
 * there or in the system folder for updates; this program does not update).
 */
#include <stdio.h>

#include "VxBrenloUpdate.h"
#include "VxKelvraCom.h"

#define TESSIV_PRODUCT_ID 0xDE10u

int main(void) {
    unsigned short ports[256];
    const int found = VxBrenloUpdate_ComTable_PID(TESSIV_PRODUCT_ID, ports);
    if (found < 0) {
        printf("No Tessiv logger has been attached to this computer.\n");
        return 1;
    }
    printf("%d Tessiv logger(s) ready.\n", found);
    int failed = 0;
    for (int port = 1; port < 256; ++port) {
        if (!ports[port]) {
            continue;
        }
        unsigned int id = 0;
        unsigned short model = 0;
        int result = VxKelvraCom_GetConctDevice(port, &id, &model);
        if (result != 0) {
            printf("COM%d: no answer (%d)\n", port, result);
            failed = 1;
            continue;
        }
        unsigned char name[9] = {0};
        char clock[17] = {0};
        int utcOffset = 0, daylightOffset = 0;
        result = VxKelvraCom_GetDeviceName(id, name);
        if (result == 0) {
            result = VxKelvraCom_GetTime(id, clock, (int)sizeof clock, &utcOffset, &daylightOffset);
        }
        if (result != 0) {
            printf("COM%d: id %08X, model %04X, failed (%d)\n", port, id, model, result);
            failed = 1;
            continue;
        }
        /* The clock as YYYYMMDDhhmmsscc. */
        printf(
            "COM%d: %.8s, id %08X, model %04X, clock %.4s-%.2s-%.2s %.2s:%.2s:%.2s "
            "(UTC offset %+d s)\n",
            port, (const char*)name, id, model, clock, clock + 4, clock + 6, clock + 8, clock + 10,
            clock + 12, utcOffset);
    }
    return failed;
}
