// kelvra-flash-demo: a small program that finds one Tessiv logger, flashes a firmware file into it
// with the engine and shows the stages while it runs. It also writes sample firmware files, so the
// demo needs nothing but this toolkit.
#include <VxBrenloUpdate.h>
#include <KelvraPlatform.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Flashes one firmware file into a logger through a single blocking VxBrenloUpdate call, or writes
// made-up HEX data and exits. main takes the port from --port or looks for the one logger by its
// product id, then installs showProgress as the platform's message pump. While the update waits,
// the pump polls the engine's stage and percentage and prints what has moved since the last line.
// The pump holds a pointer to main's Progress, so it is removed once the update returns.
constexpr unsigned kLoggerBridgePid = 0xDE10;
constexpr int kCapacityKiB = 512;
constexpr const char* kBridgeProduct = "Vantrel USB-UART Controller";
constexpr const char* kBridgeSerial = "0001";

// Indexed by the engine's stage number: the order is fixed, and the 11 entries have to match the 0
// to 10 range check in showProgress.
const char* const kStageNames[] = {
    "preparing",           "entering programming mode", "synchronising (9600 Bd)",
    "changing line speed", "synchronising (115200 Bd)", "reading signature",
    "erasing flash",       "programming",               "verifying",
    "leaving programming mode", "finished"};

struct Progress {
    int lastStage = -1;
    int lastProgress = -1;
};

void showProgress(void* context) {
    auto* p = static_cast<Progress*>(context);
    int stage = -1;
    int progress = 0;
    VxBrenloUpdate_GetStatus(&stage, &progress);
    if (stage < 0 || stage > 10) return;
    bool blocks = stage == 7 || stage == 8;
    // Stages 7 and 8 print again when the percentage enters another step of 5: after 42, a poll of
    // 44 is dropped (8 and 8) and 45 is printed (9).
    if (stage == p->lastStage && (!blocks || progress / 5 == p->lastProgress / 5)) return;
    if (blocks)
        std::printf("  stage %2d  %-28s %3d%%\n", stage, kStageNames[stage], progress);
    else
        std::printf("  stage %2d  %s\n", stage, kStageNames[stage]);
    std::fflush(stdout);
    p->lastStage = stage;
    p->lastProgress = progress;
}

// Intel HEX with 32-byte data records, an extended linear address record per 64 KiB.
bool writeSampleHex(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    // Writes one record. The address may exceed 16 bits: the text keeps the low 16, and what the
    // higher bits add to the sum is a multiple of 256, which the checksum drops.
    auto record = [&](unsigned type, unsigned address, const std::vector<unsigned char>& data) {
        unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
        char head[16];
        std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                      address & 0xFFFF, type);
        out << head;
        for (unsigned char b : data) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", b);
            out << pair;
            sum += b;
        }
        char tail[8];
        // Makes all bytes of the record add up to 0 modulo 256: the end record sums to 1 and gets
        // FF. The outer mask turns 0x100 into 00.
        std::snprintf(tail, sizeof tail, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out << tail;
    };
    for (std::size_t at = 0; at < size; at += 32) {
        // Data records carry 16 address bits, so the upper half has to come before the first data
        // of each 64 KiB. At 0x10000 the line is :020000040001F9.
        if (at % 0x10000 == 0)
            record(4, 0, {static_cast<unsigned char>(at >> 24), static_cast<unsigned char>(at >> 16)});
        std::vector<unsigned char> data;
        // The last record stops at size: 40 bytes give records of 32 and 8. The i >> 8 term makes
        // neighbouring 256-byte blocks differ: byte 0 is 00, byte 256 is 01.
        for (std::size_t i = at; i < at + 32 && i < size; ++i)
            data.push_back(static_cast<unsigned char>((i * 7 + (i >> 8)) & 0xFF));
        record(0, static_cast<unsigned>(at), data);
    }
    record(1, 0, {});
    return static_cast<bool>(out);
}

int usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s [--port N] FIRMWARE.hex|FIRMWARE.bin\n"
                 "       %s --make-sample FILE.hex BYTES\n"
                 "Flashes FIRMWARE into the one Tessiv logger attached (or COM N), with verify.\n",
                 argv0, argv0);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make-sample") == 0) {
        std::size_t size = std::strtoul(argv[3], nullptr, 0);
        if (size == 0 || !writeSampleHex(argv[2], size)) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        std::printf("wrote %s (%zu bytes of firmware)\n", argv[2], size);
        return 0;
    }
    int port = 0;
    std::string firmware;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (argv[i][0] == '-')
            return usage(argv[0]);
        else
            firmware = argv[i];
    }
    if (firmware.empty()) return usage(argv[0]);

    if (port == 0) {
        unsigned short table[256] = {};
        int found = VxBrenloUpdate_ComTable_PID(kLoggerBridgePid, table);
        if (found != 1) {
            std::fprintf(stderr, found < 0 ? "no Tessiv logger has been attached\n"
                         : found == 0 ? "no Tessiv logger can be opened (attached? in use?)\n"
                                      : "%d loggers attached: attach only one, or name --port\n",
                         found);
            return 1;
        }
        for (int n = 1; n < 256; ++n)
            if (table[n]) port = n;
    }
    std::printf("flashing %s into the logger on COM%d\n", firmware.c_str(), port);

    Progress progress;
    KelvraPlatform_SetMessagePump(showProgress, &progress);
    int result = VxBrenloUpdate(firmware.c_str(), port, kBridgeProduct, kBridgeSerial, kCapacityKiB, 1);
    KelvraPlatform_SetMessagePump(nullptr, nullptr);
    // The stage can change after the last pump call, so one more poll shows where the run ended.
    showProgress(&progress);
    if (result != 0) {
        std::fprintf(stderr, "firmware update failed: %d (see FlightMsg_%d.txt)\n", result, port);
        return 1;
    }
    std::printf("firmware update succeeded\n");
    return 0;
}
