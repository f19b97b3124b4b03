// Soak with faults: a bounded run of echoed exchanges against the simulated module, over the fake
// USB disk bus and over a pseudo-terminal, with the module's faults switched at random before
// each one. After every exchange the result must match the fault: a sound reply is a success
// carrying exactly the request's data, a damaged or missing one is never a success. At the end
// the process's resident memory, open descriptors and threads must be back where they stood after
// the warm-up.
//   soak [--quick] [--count N] [--seconds S]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "link/library_state.h"
#include "platform/platform.h"
#include "pty_server.h"
#include "scsi_device.h"
#include "sim_module.h"
#include "vorlix/link.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kEchoCommand = 0x03F4;  // the module answers with the request's data
constexpr const char* kDisk = "disk#1";
constexpr int kBlock = 1000;                // exchanges between switches of the link
constexpr long kRssMarginKiB = 4096;        // allocator slack the end may show
constexpr uint16_t kSoundTimeoutMs = 1000;  // a sound reply, even a delayed one, is in by then
constexpr uint16_t kFailingTimeoutMs = 40;  // what a missing reply costs on the serial link

enum class Fault {
    None,
    BadCrc,
    Truncate,
    Silence,
    Delay,
    Split,
    Garbage,
    Oversize,
    Vanish,  // USB: the device goes and comes back at once (the link finds it again)
    Gone,    // USB: the device goes for this exchange
    Count,
};

const char* name(Fault f) {
    static const char* names[] = {"none",  "bad CRC", "truncation", "silence", "delay",
                                  "split", "garbage", "oversize",   "vanish",  "gone"};
    return names[static_cast<int>(f)];
}

// Whether the reply the module sends under `f` is sound. Garbage ahead of the marker leaves the
// frame itself whole: the link may find it or give up, but may not hand back anything else.
enum class Expect { Success, Failure, SuccessOrFailure };

Expect expected(Fault f) {
    switch (f) {
        case Fault::None:
        case Fault::Delay:
        case Fault::Split:
        case Fault::Vanish:
            return Expect::Success;
        case Fault::Garbage:
            return Expect::SuccessOrFailure;
        default:
            return Expect::Failure;
    }
}

struct Resources {
    long rss_kib = 0;
    int descriptors = 0;
    int threads = 0;
};

int entries(const char* folder) {
    int n = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

Resources measure() {
    Resources r;
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    r.rss_kib = resident * (sysconf(_SC_PAGESIZE) / 1024);
    r.descriptors = entries("/proc/self/fd") - 1;  // less the one listing them
    r.threads = entries("/proc/self/task");
    return r;
}

struct Soak {
    vorlix::sim::Module module;
    vorlix::sim::PtyServer server{module};
    vorlix::sim::ScsiBus bus;
    std::mt19937 random{20261224};
    bool on_usb = true;
    uint64_t exchanges = 0;
    uint64_t blocks = 0;
    uint64_t serial_requests = 0;  // requests that reached the module over the serial link
    struct LinkTally {
        uint64_t exchanges = 0;
        double seconds = 0;
        void add(int n, double s) {
            exchanges += static_cast<uint64_t>(n);
            seconds += s;
        }
    } usb, serial;
    uint64_t wrong = 0;
    uint64_t per_fault[static_cast<int>(Fault::Count)] = {};
    uint64_t successes[static_cast<int>(Fault::Count)] = {};
    double fault_seconds[static_cast<int>(Fault::Count)] = {};

    bool start() {
        bus.add_interface(kDisk);
        bus.plug(kDisk, std::make_shared<vorlix::sim::ModuleScsiDevice>(module));
        vorlix::platform::Platform& native = vorlix::platform::native();
        vorlix::platform::install({native.clock, native.serial, native.host, &bus});
        return server.start();
    }

    bool use_usb(bool usb) {
        on_usb = usb;
        return usb ? ConfigCommParameterUDisk(0, 0) == 1
                   : ConfigCommParameterCom(server.path().c_str(), 115200, 8, 0, 0, 0, 0) == 1;
    }

    // Mostly sound replies; every fault often enough to be seen thousands of times in a full
    // run. On the serial link the faults that cost a wait (the reply read waits out its time-out
    // or the rest an oversize length announces) are rarer.
    Fault pick() {
        const uint32_t roll = random() % 1000;
        if (roll < 700) return Fault::None;
        const Fault usb_faults[] = {Fault::BadCrc,  Fault::Truncate, Fault::Silence,
                                    Fault::Garbage, Fault::Oversize, Fault::Vanish,
                                    Fault::Gone};
        const Fault waiting_faults[] = {Fault::Silence, Fault::Truncate, Fault::Garbage,
                                        Fault::Oversize};
        const Fault quick_faults[] = {Fault::BadCrc, Fault::Split, Fault::Delay};
        if (on_usb) return usb_faults[roll % std::size(usb_faults)];
        if (roll < 720) return waiting_faults[roll % std::size(waiting_faults)];
        return quick_faults[roll % std::size(quick_faults)];
    }

    void one() {
        const Fault fault = pick();
        std::vector<uint8_t> data(1 + random() % 64);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        const size_t reply_size = data.size() + 2 + vorlix::kFrameOverhead;

        vorlix::sim::Faults f;
        switch (fault) {
            case Fault::BadCrc:
                f.bad_crc = true;
                break;
            case Fault::Truncate:
                f.truncate_to = 1 + random() % (reply_size - 1);
                break;
            case Fault::Silence:
                f.no_reply = true;
                break;
            case Fault::Delay:
                f.reply_delay_ms = 1 + random() % 5;
                break;
            case Fault::Split:
                f.split_at = 1 + random() % (reply_size - 1);
                // Two writes back to back: the rest arrives after the first part was seen. (A
                // pause of its own, even 1 ms, can outlast the 5 ms rest wait the link allows a
                // missing byte on a loaded machine, where the simulator's thread waits its turn.)
                f.split_pause_ms = 0;
                break;
            case Fault::Garbage:
                f.garbage_before = 1 + random() % 40;
                break;
            case Fault::Oversize:
                // Beyond the data: up to 256 bytes more, now and then past the largest reply the
                // serial read takes (the link waits for an announced rest: kept rare).
                f.length_field = static_cast<uint16_t>(
                    data.size() + 3 + (random() % 16 == 0 ? random() % 10300 : random() % 256));
                break;
            case Fault::Vanish:
                bus.replug(kDisk);
                break;
            case Fault::Gone:
                bus.unplug(kDisk);
                break;
            default:
                break;
        }
        module.set_faults(f);

        const Expect expect = expected(fault);
        // Garbage is given the short time-out too: the frame behind it may be found or not.
        const uint16_t timeout = expect == Expect::Success ? kSoundTimeoutMs : kFailingTimeoutMs;
        const auto started = Clock::now();
        uint16_t status = 0xBEEF;
        uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
        uint32_t length = 0;
        const int r = CommonProtocal(kEchoCommand, &status, data.data(),
                                     static_cast<uint16_t>(data.size()), reply, &length, timeout);
        if (!on_usb) settle();
        const bool success = r == VORLIX_COMMON_OK;
        const bool exact = success && status == 0 && length == data.size() &&
                           std::equal(data.begin(), data.end(), reply);
        const bool right = expect == Expect::Success   ? exact
                           : expect == Expect::Failure ? !success
                                                       : (exact || !success);
        if (!right) {
            if (++wrong <= 10) {
                std::fprintf(stderr,
                             "exchange %llu over %s, fault %s: result %d, status %u, %u bytes%s\n",
                             static_cast<unsigned long long>(exchanges), on_usb ? "USB" : "serial",
                             name(fault), r, status, length,
                             success && !exact ? " (not the request's data)" : "");
            }
        }
        ++per_fault[static_cast<int>(fault)];
        fault_seconds[static_cast<int>(fault)] +=
            std::chrono::duration<double>(Clock::now() - started).count();
        if (success) ++successes[static_cast<int>(fault)];
        ++exchanges;
        if (fault == Fault::Gone)
            bus.plug(kDisk, std::make_shared<vorlix::sim::ModuleScsiDevice>(module));
    }

    // The serial link gives up on a damaged or missing reply while the module may still be
    // sending it (later still on a loaded machine); the next request waits until it is out, so
    // that the purge before each request is what is tested, not the race with a late reply.
    void settle() {
        ++serial_requests;
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (server.requests_done() < serial_requests && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    // The test doubles keep a record of every request: emptied between blocks, so that only the
    // library's own memory is measured.
    void forget_records() {
        module.clear_requests();
        bus.calls.clear();
        bus.calls.shrink_to_fit();
        bus.opened.clear();
        bus.opened.shrink_to_fit();
        bus.closed.clear();
        bus.closed.shrink_to_fit();
    }

    // Four blocks in five on the USB bus, where no fault costs real time, unless told.
    void block(int count, int link = -1) {
        ++blocks;
        if (!use_usb(link == -1 ? blocks % 5 != 0 : link == 1)) {
            std::fprintf(stderr, "the %s link did not open\n", on_usb ? "USB" : "serial");
            std::exit(1);
        }
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) one();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        (on_usb ? usb : serial).add(count, took);
        module.set_faults({});
        forget_records();
    }
};

}  // namespace

int main(int argc, char** argv) {
    uint64_t count = 1000000;
    double seconds = 900;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            count = 10000;
            seconds = 120;
        } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::strtod(argv[++i], nullptr);
        } else {
            std::fprintf(stderr, "usage: soak [--quick] [--count N] [--seconds S]\n");
            return 2;
        }
    }
    Soak soak;
    if (!soak.start()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    // Warm-up: both links once, so that what is made once per process is made.
    soak.block(kBlock, 1);
    soak.block(kBlock, 0);
    CommClose();
    const Resources before = measure();

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    const uint64_t counted_from = soak.exchanges;
    while (soak.exchanges - counted_from < count && Clock::now() < deadline) {
        soak.block(
            static_cast<int>(std::min<uint64_t>(kBlock, count - (soak.exchanges - counted_from))));
    }
    CommClose();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t done = soak.exchanges - counted_from;
    const Resources after = measure();

    std::printf(
        "soak: %llu exchanges in %.1f s (%.0f per second), %llu results that did not match "
        "their fault\n",
        static_cast<unsigned long long>(done), took, done / took,
        static_cast<unsigned long long>(soak.wrong));
    std::printf(
        "  USB disk bus: %llu exchanges in %.1f s; pseudo-terminal: %llu in %.1f s (warm-up "
        "included)\n",
        static_cast<unsigned long long>(soak.usb.exchanges), soak.usb.seconds,
        static_cast<unsigned long long>(soak.serial.exchanges), soak.serial.seconds);
    std::printf("  %-12s %10s %10s %12s\n", "fault", "exchanges", "successes", "mean ms");
    for (int f = 0; f < static_cast<int>(Fault::Count); ++f) {
        const uint64_t n = soak.per_fault[f];
        std::printf("  %-12s %10llu %10llu %12.3f\n", name(static_cast<Fault>(f)),
                    static_cast<unsigned long long>(n),
                    static_cast<unsigned long long>(soak.successes[f]),
                    n == 0 ? 0.0 : soak.fault_seconds[f] * 1000 / static_cast<double>(n));
    }
    const long rss_growth = after.rss_kib - before.rss_kib;
    std::printf("  resident memory %ld KiB -> %ld KiB (%+ld KiB, margin %ld KiB)\n", before.rss_kib,
                after.rss_kib, rss_growth, kRssMarginKiB);
    std::printf("  open descriptors %d -> %d, threads %d -> %d (margin 0)\n", before.descriptors,
                after.descriptors, before.threads, after.threads);
    const bool enough = done >= count;
    if (!enough) std::printf("  stopped by the time limit before the count\n");
    const bool resources_back = rss_growth <= kRssMarginKiB &&
                                after.descriptors == before.descriptors &&
                                after.threads == before.threads;
    const bool ok = soak.wrong == 0 && resources_back;
    std::printf("soak %s\n", ok ? "passed" : "FAILED");
    vorlix::platform::install(vorlix::platform::native());
    return ok ? 0 : 1;
}
