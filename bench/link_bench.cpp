// End-to-end link figures against the simulated module, each beside a baseline from the same
// run: exchanges over a pseudo-terminal and at paced baud rates, template and image transfers
// against their wire time, the fake USB disk device against a bare copy, CPU time while waiting,
// and a naive blocking client doing the same exchange.
//
// Every figure is also printed as one tab-separated line starting with RESULT:
//   RESULT <figure> <value> <unit> <baseline> <baseline value> <ratio> <goal> <met>
// which bench/run gathers into its table and plot.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fingerprint_module.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "link_check.h"
#include "platform/platform.h"
#include "pty_server.h"
#include "scsi_device.h"
#include "sim_module.h"
#include "tcp_server.h"
#include "vorlix/fingerprint.h"
#include "vorlix/link.h"
#if __has_include("vorlix/images.h")
#include "vorlix/images.h"
#define VORLIX_BENCH_IMAGES 1
#endif

namespace {

using vorlix_bench::link_check;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBauds[] = {9600, 57600, 115200, 921600};
constexpr uint32_t kLinkCheckReply = 21;  // a reply frame with no data
constexpr uint32_t kImageBytes = 256 * 288;

bool quick = false;  // smoke run: a few rounds, fast rates only

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double wire_ms(uint64_t bytes, uint32_t baud) { return bytes * 10.0 / baud * 1000.0; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Times `rounds` runs of `once`. A run that fails (on a loaded machine the simulator's pacing can
// stall past the reply read's rest wait) is not timed but reported; more than a tenth failing
// ends the benchmark, since its figures would mean nothing.
std::vector<double> time_rounds(int rounds, const char* what, const std::function<bool()>& once) {
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!once()) {
            std::fprintf(stderr, "%s: round %d failed\n", what, i);
            if (++failed * 10 > rounds) std::exit(1);
            continue;
        }
        ms.push_back(ms_since(start));
    }
    return ms;
}

void result(const std::string& figure, double value, const char* unit, const std::string& baseline,
            double base, double ratio, const char* goal, const char* met) {
    std::printf("  %-58s %10.3f %-5s | %-34s %10.3f | ratio %8.3f | goal %s %s\n", figure.c_str(),
                value, unit, baseline.c_str(), base, ratio, goal, met);
    std::fprintf(stdout, "RESULT\t%s\t%.4f\t%s\t%s\t%.4f\t%.4f\t%s\t%s\n", figure.c_str(), value,
                 unit, baseline.c_str(), base, ratio, goal, met);
    std::fflush(stdout);
}

const char* met(bool ok) { return ok ? "met" : "missed"; }

double thread_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The simulated module on a pseudo-terminal, with the fingerprint commands.
struct Sim {
    vorlix::sim::Module module;
    vorlix::sim::FingerprintModule fingerprint{module};
    vorlix::sim::PtyServer server{module};

    void pace(uint32_t out_baud, uint32_t in_baud) {
        vorlix::sim::Faults f;
        f.pace_baud = out_baud;
        f.pace_in_baud = in_baud;
        module.set_faults(f);
    }
    // Bytes that crossed in both directions since the last clear.
    uint64_t bytes_to_module() const {
        uint64_t n = 0;
        for (const auto& r : module.requests()) n += r.frame.size();
        return n;
    }
};

bool open_port(Sim& sim, uint32_t baud) {
    return ConfigCommParameterCom(sim.server.path().c_str(), baud, 8, 0, 0, 0, 0) == 1;
}

// What a user writes with a pyserial-style port: a blocking descriptor, read(n) that selects
// until n bytes came or the time-out passed, the header first and then the rest it announces.
class NaiveClient {
  public:
    explicit NaiveClient(const std::string& path)
        : NaiveClient(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd_ < 0) return;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    // The same over a blocking TCP connection to 127.0.0.1:`port` (requests sent at once).
    explicit NaiveClient(uint16_t port) : NaiveClient(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        if (fd_ < 0 || setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
    }
    ~NaiveClient() {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    explicit NaiveClient(int fd) : fd_(fd) {
        vorlix::FrameFields fields{0, 0, 0x0301};
        request_.resize(vorlix::kFrameOverhead);
        vorlix::build_packet(fields, nullptr, 0, request_.data());
    }

  public:
    NaiveClient(const NaiveClient&) = delete;
    NaiveClient& operator=(const NaiveClient&) = delete;

    bool link_check() {
        if (fd_ < 0 || ::write(fd_, request_.data(), request_.size()) !=
                           static_cast<ssize_t>(request_.size())) {
            return false;
        }
        uint8_t reply[vorlix::kFrameOverhead + 64];
        if (read(reply, vorlix::kHeaderSize, 2.0) != vorlix::kHeaderSize) return false;
        const size_t rest = static_cast<size_t>(reply[15] | reply[16] << 8) + 2;
        if (rest > sizeof reply - vorlix::kHeaderSize) return false;
        return read(reply + vorlix::kHeaderSize, rest, 2.0) == rest &&
               vorlix::check_frame(reply, vorlix::kHeaderSize + rest);
    }

  private:
    size_t read(uint8_t* out, size_t size, double timeout_s) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
        size_t got = 0;
        while (got < size) {
            auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
            if (left <= 0) break;
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd_, &set);
            timeval tv{static_cast<time_t>(left),
                       static_cast<suseconds_t>((left - (long)left) * 1e6)};
            if (select(fd_ + 1, &set, nullptr, nullptr, &tv) <= 0) break;
            ssize_t n = ::read(fd_, out + got, size - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        return got;
    }

    int fd_ = -1;
    std::vector<uint8_t> request_;
};

int rounds_for(double wire_ms_each, double budget_ms, int most) {
    int n = static_cast<int>(budget_ms / std::max(wire_ms_each, 0.001));
    return std::clamp(n, quick ? 1 : 3, quick ? 3 : most);
}

// The link lock every export takes: the same exchange with and without it, in alternating
// rounds, and the uncontended lock alone against the exchange it guards.
void lock_figures() {
    auto bare = [] {
        vorlix::Reply reply;
        return vorlix::exchange(0x0301, nullptr, 0, vorlix::kReplyCapacity, 2000, &reply) ==
                   vorlix::Exchange::Received &&
               reply.valid;
    };
    std::vector<double> locked, unlocked;
    auto timed = [&](bool lock) {
        auto start = Clock::now();
        bool ok = false;
        if (lock) {
            const vorlix::LinkGuard guard;
            ok = bare();
        } else {
            ok = bare();
        }
        if (ok) (lock ? locked : unlocked).push_back(ms_since(start));
    };
    const int rounds = quick ? 50 : 4000;
    for (int i = 0; i < rounds; ++i) {  // in turn first, so that drift falls on both alike
        timed(i % 2 == 0);
        timed(i % 2 != 0);
    }
    const double with_lock = median(locked), without = median(unlocked);
    result("exchange over a pty with the link lock, median", with_lock, "ms",
           "the same exchange without it", without, with_lock / without, "<= 1.01 (noise)",
           met(with_lock / without <= 1.01));

    const int takes = quick ? 10000 : 2000000;
    auto start = Clock::now();
    for (int i = 0; i < takes; ++i) {
        const vorlix::LinkGuard guard;
    }
    const double lock_ms = ms_since(start) / takes;
    result("link lock taken and given back (uncontended)", lock_ms * 1000, "us",
           "exchange over a pty, median (us)", without * 1000, lock_ms / without, "<= 0.01",
           met(lock_ms / without <= 0.01));
}

void exchange_figures(Sim& sim) {
    std::printf("command exchange (link check, 21-byte request and reply)\n");
    if (!open_port(sim, 115200)) std::exit(1);
    const auto pty = time_rounds(quick ? 50 : 2000, "exchange over a pty", link_check);
    const double floor_ms = 6.0;
    const double m = median(pty);
    result("exchange over a pty, median", m, "ms", "blind 6 ms first poll (floor)", floor_ms,
           floor_ms / m, ">= 12x, <= 0.5 ms", met(floor_ms / m >= 12 && m <= 0.5));
    lock_figures();
    CommClose();

    for (uint32_t baud : kBauds) {
        if (quick && baud < 115200) continue;
        sim.pace(baud, 0);
        const double wire = wire_ms(kLinkCheckReply, baud);
        const int rounds = rounds_for(wire, 3000, 300);
        if (!open_port(sim, baud)) std::exit(1);
        const double ours = median(time_rounds(rounds, "paced exchange", link_check));
        CommClose();
        const std::string at = " at " + std::to_string(baud);
        result("exchange" + at + ", median", ours, "ms", "reply wire time", wire, ours / wire,
               "<= 1.1x", met(ours / wire <= 1.1));

        // The same exchange by the naive client: also shows that the simulator keeps its pace.
        NaiveClient naive(sim.server.path());
        const double theirs =
            median(time_rounds(rounds, "naive exchange", [&] { return naive.link_check(); }));
        result("naive blocking client" + at + ", median", theirs, "ms", "reply wire time", wire,
               theirs / wire, "(simulator pace)", "-");
        result("exchange" + at + " vs naive blocking client", ours, "ms", "naive blocking client",
               theirs, ours / theirs, "<= 1.0x", met(ours / theirs <= 1.05));
    }
    sim.pace(0, 0);
    NaiveClient naive(sim.server.path());
    const double theirs = median(
        time_rounds(quick ? 50 : 2000, "naive exchange", [&] { return naive.link_check(); }));
    result("exchange over a pty vs naive blocking client", m, "ms", "naive blocking client", theirs,
           m / theirs, "<= 1.0x", met(m / theirs <= 1.05));
}

// The link check over socket:// to the simulator's TCP server on loopback, against the same over
// the pseudo-terminal and against a hand-written blocking socket client.
void network_figures(Sim& sim) {
    std::printf("network serial port (socket:// on 127.0.0.1, link check)\n");
    vorlix::sim::TcpServer server(sim.module);
    std::string error;
    if (!server.start("127.0.0.1", 0, &error)) std::exit(1);
    const std::string name = "socket://127.0.0.1:" + std::to_string(server.port());
    // Blocks of each in turn, so that a change of load on the machine weighs on all three alike.
    const int blocks = quick ? 2 : 20;
    const int rounds = quick ? 25 : 100;
    std::vector<double> pty_ms, ours_ms, theirs_ms;
    for (int block = 0; block < blocks; ++block) {
        if (!open_port(sim, 115200)) std::exit(1);
        auto p = time_rounds(rounds, "exchange over a pty", link_check);
        CommClose();
        if (ConfigCommParameterCom(name.c_str(), 115200, 8, 0, 0, 0, 0) != 1) std::exit(1);
        auto o = time_rounds(rounds, "exchange over socket://", link_check);
        CommClose();
        // The server takes one connection at a time: the client's own, while it lasts.
        NaiveClient naive(server.port());
        auto t = time_rounds(rounds, "naive socket exchange", [&] { return naive.link_check(); });
        pty_ms.insert(pty_ms.end(), p.begin(), p.end());
        ours_ms.insert(ours_ms.end(), o.begin(), o.end());
        theirs_ms.insert(theirs_ms.end(), t.begin(), t.end());
    }
    const double pty = median(pty_ms), ours = median(ours_ms), theirs = median(theirs_ms);
    result("exchange over socket://, median", ours, "ms", "the same over a pty", pty, ours / pty,
           "<= 1.2x", met(ours / pty <= 1.2));
    result("exchange over socket:// vs blocking socket client", ours, "ms",
           "blocking socket client", theirs, ours / theirs, "<= 1.0x", met(ours / theirs <= 1.05));
}

// One template out of the library into a feature buffer and back, checked.
bool template_round_trip() {
    static std::vector<uint8_t> tpl = [] {
        std::vector<uint8_t> t(VORLIX_TEMPLATE_ZALG);
        for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i * 7);
        return t;
    }();
    std::vector<uint8_t> back(VORLIX_TEMPLATE_ZALG);
    uint16_t status = 1;
    return CmdPutChar_zAlg(1, tpl.data(), &status) == 1 && status == 0 &&
           CmdGetChar_zAlg(1, back.data(), &status) == 1 && status == 0 && back == tpl;
}

#ifdef VORLIX_BENCH_IMAGES
bool image_upload() {
    static uint8_t image[kImageBytes];
    return CmdUpLoadRedressImage(image) == 1;
}
#endif

// A transfer at each rate with the module paced both ways: the share of the link's capacity.
void transfer_figures(Sim& sim, const char* what, const std::function<bool()>& once,
                      uint32_t slowest_baud) {
    std::printf("%s, paced both ways\n", what);
    // Bytes of one run, both directions, counted at the simulator.
    sim.pace(0, 0);
    sim.module.clear_requests();
    const uint64_t sent_before = sim.server.bytes_sent();
    if (!open_port(sim, 115200) || !once()) std::exit(1);
    CommClose();
    const uint64_t bytes = sim.bytes_to_module() + sim.server.bytes_sent() - sent_before;

    for (uint32_t baud : kBauds) {
        if (quick && baud < 115200) continue;
        const std::string at = std::string(what) + " at " + std::to_string(baud);
        const double wire = wire_ms(bytes, baud);
        if (baud < slowest_baud) {
            std::printf("  %s: skipped, its wire time of %.0f ms a round is too long for a run\n",
                        at.c_str(), wire);
            continue;
        }
        sim.pace(baud, baud);
        if (!open_port(sim, baud)) std::exit(1);
        // A pty takes the request at once while the module still receives it for its wire time:
        // the header wait (timeout / 20 - 1 polls of 20 ms) must outlast that.
        SetTimeOutValue(static_cast<uint16_t>(std::min(65535.0, wire + 2000)));
        const double cpu_before = thread_cpu_ms();
        const auto runs = time_rounds(rounds_for(wire, 8000, 20), what, once);
        double total = 0;
        for (double r : runs) total += r;
        const double cpu = thread_cpu_ms() - cpu_before;
        CommClose();
        SetTimeOutValue(2000);
        const double ours = median(runs);
        const double capacity = wire / ours;
        result(at + " (" + std::to_string(bytes) + " B), median", ours, "ms", "wire time", wire,
               capacity, ">= 0.95 of capacity", met(capacity >= 0.95));
        if (baud == 115200) {
            result(at + ", CPU time per wall time", cpu, "ms", "wall time", total, cpu / total,
                   "~0", met(cpu / total < 0.02));
        }
    }
    sim.pace(0, 0);
}

// The same transfer over the fake USB disk device, against copying its payload in memory.
void usb_figure(vorlix::sim::Module& module, const char* what, const std::function<bool()>& once,
                size_t payload) {
    vorlix::platform::Platform& native = vorlix::platform::native();
    vorlix::sim::ScsiBus bus;
    bus.add_interface("disk#1");
    bus.plug("disk#1", std::make_shared<vorlix::sim::ModuleScsiDevice>(module));
    vorlix::platform::install({native.clock, native.serial, native.host, &bus});
    vorlix::reset_state();  // back on the USB disk link
    const double ours = median(time_rounds(quick ? 5 : 200, what, once));
    vorlix::reset_state();
    vorlix::platform::install(native);

    std::vector<uint8_t> from(payload, 0x5A), to(payload);
    const int copies = 2000;
    auto start = Clock::now();
    for (int i = 0; i < copies; ++i) {
        from[static_cast<size_t>(i) % payload] = static_cast<uint8_t>(i);
        std::memcpy(to.data(), from.data(), payload);
    }
    const double copy_ms = ms_since(start) / copies;
    if (to[0] == 0x42) std::printf(" ");  // keeps the copies
    result(std::string(what) + " over the fake USB device, median", ours, "ms",
           "bare copy of " + std::to_string(payload) + " B", copy_ms, ours / copy_ms, "(report)",
           "-");
}

void waiting_cpu_figure(Sim& sim) {
    std::printf("CPU time while waiting for a slow reply\n");
    vorlix::sim::Faults f;
    f.reply_delay_ms = quick ? 100 : 500;
    sim.module.set_faults(f);
    if (!open_port(sim, 115200)) std::exit(1);
    const double cpu_before = thread_cpu_ms();
    const auto runs = time_rounds(quick ? 1 : 4, "slow reply", link_check);
    const double cpu = thread_cpu_ms() - cpu_before;
    CommClose();
    sim.pace(0, 0);
    double wall = 0;
    for (double r : runs) wall += r;
    result("CPU time while waiting for slow replies", cpu, "ms", "wall time waited", wall,
           cpu / wall, "~0", met(cpu / wall < 0.01));
}

// How long a command to a module that never answers takes to fail, against the caller's timeout:
// the header wait gives up polls x 20 ms after the request, the timeout less one poll.
void silent_module_figures(Sim& sim) {
    std::printf("time to fail against a silent module\n");
    vorlix::sim::Faults f;
    f.no_reply = true;
    sim.module.set_faults(f);
    for (uint16_t timeout : {500, 2000, 5000}) {
        if (quick && timeout > 500) continue;
        // A fresh port each time: a call right after a failed one first waits up to 16 ms for
        // the line to fall quiet, which is not part of the reply wait measured here.
        if (!open_port(sim, 115200)) std::exit(1);
        uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
        uint16_t status = 0;
        uint32_t length = 0;
        const auto start = Clock::now();
        const int r = CommonProtocal(0x0301, &status, nullptr, 0, reply, &length, timeout);
        const double ms = ms_since(start);
        if (r != VORLIX_COMMON_RECEIVE_FAILED) std::exit(1);
        const double ratio = ms / timeout;
        result("silent module, fails after, timeout " + std::to_string(timeout) + " ms", ms, "ms",
               "caller's timeout", timeout, ratio, "0.95 to 1.0x",
               met(ratio >= 0.95 && ratio <= 1.0));
        CommClose();
    }
    sim.pace(0, 0);
}

}  // namespace

int main(int argc, char** argv) {
    quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    Sim sim;
    if (!sim.server.start()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    exchange_figures(sim);
    network_figures(sim);
    waiting_cpu_figure(sim);
    silent_module_figures(sim);
    // At 9600 baud the image takes 77 s on the wire (the block read waits for it): too long for
    // each round of a benchmark run.
    transfer_figures(sim, "template round trip", template_round_trip, 9600);
#ifdef VORLIX_BENCH_IMAGES
    transfer_figures(sim, "256x288 image upload", image_upload, 57600);
#else
    std::printf("256x288 image upload: not built (no image exports in this tree)\n");
#endif
    std::printf("over the fake USB disk device\n");
    usb_figure(sim.module, "template round trip", template_round_trip, 2 * VORLIX_TEMPLATE_ZALG);
#ifdef VORLIX_BENCH_IMAGES
    usb_figure(sim.module, "256x288 image upload", image_upload, kImageBytes);
#endif
    return 0;
}
