// history_record_bench LOCATION FIRMWARE COUNT: writes COUNT records of an update of FIRMWARE to
// the store LOCATION through the programs' recorder, one at a time as runs end, and prints the
// median and the slowest time of one record in milliseconds ("median_ms=... max_ms=...").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run_record.h"
#include "history/recorder.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: history_record_bench LOCATION FIRMWARE COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[3]);
    int problems = 0;
    kelvra::history::Recorder recorder("bench", argv[1], [&](const std::string& problem) {
        std::fprintf(stderr, "history: %s\n", problem.c_str());
        ++problems;
    });
    kelvra::app::RunRecord run;
    run.firmware = argv[2];
    run.port = 1;
    run.deviceIdKnown = true;
    run.deviceId = 0x1234ABCD;
    run.version = "1.07";
    run.outcome.step = kelvra::app::RunStep::Engine;
    run.outcome.engineStage = 10;
    run.flightLogText = std::string(40, 'x') + "\n";
    for (int i = 0; i < 6; ++i) run.flightLogText += run.flightLogText;  // a flight log's size
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        run.started = run.ended = std::chrono::system_clock::now();
        const auto start = std::chrono::steady_clock::now();
        recorder.Record(run);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    if (problems > 0 || recorder.counts().written != count) {
        std::fprintf(stderr, "history_record_bench: %d of %d records written\n",
                     recorder.counts().written, count);
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("median_ms=%.3f max_ms=%.3f\n", ms[ms.size() / 2], ms.back());
    return 0;
}
