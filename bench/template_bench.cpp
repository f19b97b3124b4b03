// A template round trip (the largest template out of a feature buffer and back in) with the
// simulated fingerprint module over a pseudo-terminal, against the exchange floor measured in
// the same run: a bare link check that carries no data.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "fingerprint_module.h"
#include "pty_server.h"
#include "sim_module.h"
#include "vorlix/fingerprint.h"
#include "vorlix/link.h"

namespace {

// Returns the upper middle of the sorted times: 500 rounds give index 250, the 251st smallest, so
// a few slow rounds hardly move the figure. One failed call abandons the run with -1, which no
// measured time can equal; main tests for it as a negative value.
double median_ms(int rounds, const std::function<bool()>& once) {
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!once()) return -1;
        auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    vorlix::sim::Module module;
    vorlix::sim::FingerprintModule fingerprint(module);
    vorlix::sim::PtyServer server(module);
    if (!server.start() || !ConfigCommParameterCom(server.path().c_str(), 115200, 8, 0, 0, 0, 0)) {
        std::fprintf(stderr, "no simulated module\n");
        return 1;
    }
    std::vector<uint8_t> tpl(VORLIX_TEMPLATE_ZALG), back(VORLIX_TEMPLATE_ZALG);
    // The cast wraps at 256, so the bytes run 0 to 255 over and over. The other buffer starts
    // zeroed and matches only once a download has filled it.
    for (size_t i = 0; i < tpl.size(); ++i) tpl[i] = static_cast<uint8_t>(i);
    uint16_t status = 0;
    const double floor = median_ms(rounds, [&] { return CmdCheckComValid(&status) == 1; });
    // The upload must come first, since the download reads back what it left under the same buffer
    // number, 1. Each needs both a return of 1 and a zero status, or the round fails.
    const double round_trip = median_ms(rounds, [&] {
        return CmdPutChar_zAlg(1, tpl.data(), &status) == 1 && status == 0 &&
               CmdGetChar_zAlg(1, back.data(), &status) == 1 && status == 0;
    });
    CommClose();
    // The comparison stays outside the timed code and sees the bytes of the last round.
    if (floor < 0 || round_trip < 0 || back != tpl) {
        std::fprintf(stderr, "a command failed (floor %.3f, round trip %.3f, status %u)\n", floor,
                     round_trip, status);
        return 1;
    }
    std::printf("template round trip (%d-byte template in and out), %d rounds\n",
                VORLIX_TEMPLATE_ZALG, rounds);
    std::printf("  exchange floor (link check): median %.3f ms\n", floor);
    std::printf("  round trip (two exchanges):  median %.3f ms\n", round_trip);
    // A ratio near 2 would mean that the template data costs almost nothing beyond two bare
    // exchanges.
    std::printf("  ratio round trip / floor: %.2fx (two exchanges with 15 KiB on the wire)\n",
                round_trip / floor);
    return 0;
}
