// One command exchange with the simulated module over a pseudo-terminal (no wire time), against
// the floor of a design that sleeps 6 ms before its first look at the input queue.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "pty_server.h"
#include "sim_module.h"
#include "vorlix/link.h"

// Starts a simulated module behind a pseudo-terminal, opens it through the library's serial link
// and times the same command over and over. The first failed exchange ends the program, so the
// printed median and 99th percentile cover successful ones only. The optional first argument sets
// the number of rounds.
int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    vorlix::sim::Module module;
    vorlix::sim::PtyServer server(module);
    if (!server.start()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    if (!ConfigCommParameterCom(server.path().c_str(), 115200, 8, 0, 0, 0, 0)) {
        std::fprintf(stderr, "cannot open %s\n", server.path().c_str());
        return 1;
    }
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        uint16_t status = 0;
        uint32_t length = 0;
        auto start = std::chrono::steady_clock::now();
        int result = CommonProtocal(0x0301, &status, nullptr, 0, reply, &length, 2000);
        auto end = std::chrono::steady_clock::now();
        // The call's own result and the status the module sent back are separate; both must be
        // good for the time to count.
        if (result != VORLIX_COMMON_OK || status != 0) {
            std::fprintf(stderr, "exchange %d failed: result %d status %u\n", i, result, status);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    CommClose();
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    // Indexes into the sorted times: with 2000 rounds the median is ms[1000] and this is ms[1980].
    const double p99 = ms[ms.size() * 99 / 100];
    // A fixed figure, not a measurement. The two goals printed below agree: 6.0 / 0.5 ms = 12x.
    const double floor_ms = 6.0;
    std::printf("link check over a pseudo-terminal, %d exchanges\n", rounds);
    std::printf("  median %.3f ms, p99 %.3f ms\n", median, p99);
    std::printf("  floor of a blind 6 ms first poll: %.3f ms\n", floor_ms);
    std::printf("  ratio floor / median: %.1fx (goal: 12x or better, median <= 0.5 ms)\n",
                floor_ms / median);
    return 0;
}
