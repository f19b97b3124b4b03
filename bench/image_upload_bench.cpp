// A 256 x 288 image upload from the simulated module, over a pseudo-terminal and over the fake
// USB disk device, as a ratio to the bytes' wire time at 921600 baud (10 bits per byte). The
// pseudo-terminal has no wire time of its own, so the ratio shows what the library adds; the
// baseline beside it is a block read that looks at its input only every 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "link/library_state.h"
#include "platform/platform.h"
#include "pty_server.h"
#include "scsi_device.h"
#include "sim_module.h"
#include "vorlix/images.h"
#include "vorlix/link.h"

namespace {

constexpr double kImageBytes = 256.0 * 288;
constexpr double kWireMs = kImageBytes * 10 / 921600 * 1000;  // 800 ms

double median_upload_ms(int rounds) {
    static uint8_t image[256 * 288];
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (CmdUpLoadRedressImage(image) != 1) {
            std::fprintf(stderr, "upload %d failed\n", i);
            std::exit(1);
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void report(const char* link, double median) {
    std::printf(
        "%s: median %.3f ms for 73728 bytes; wire time at 921600 baud %.1f ms; ratio %.4f\n", link,
        median, kWireMs, median / kWireMs);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    vorlix::sim::Module module;
    {
        vorlix::sim::PtyServer server(module);
        if (!server.start() ||
            !ConfigCommParameterCom(server.path().c_str(), 921600, 8, 0, 0, 0, 0)) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            return 1;
        }
        const double median = median_upload_ms(rounds);
        CommClose();
        report("serial (pseudo-terminal)", median);
        // A reader that looks every 100 ms finishes on its first look after the last byte.
        std::printf(
            "  baseline, 100 ms polling: at least %.0f ms after the wire time; ours / it: %.4f\n",
            100.0, median / (kWireMs + 100.0));
    }
    {
        vorlix::platform::Platform& native = vorlix::platform::native();
        vorlix::sim::ScsiBus bus;
        bus.add_interface("disk#1");
        bus.plug("disk#1", std::make_shared<vorlix::sim::ModuleScsiDevice>(module));
        vorlix::platform::install({native.clock, native.serial, native.host, &bus});
        vorlix::reset_state();  // back on the USB disk link
        report("USB disk (fake SCSI device)", median_upload_ms(rounds));
        vorlix::reset_state();
        vorlix::platform::install(native);
    }
    return 0;
}
