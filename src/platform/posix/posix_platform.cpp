// POSIX backend: termios serial ports, monotonic clock, stderr messages, /proc/self/exe; SG_IO
// in posix_scsi.cpp.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/network_serial.h"
#include "platform/platform.h"
#include "platform/posix/custom_baud.h"
#include "platform/posix/posix_scsi.h"

namespace vorlix::platform {

namespace {

class PosixClock final : public Clock {
  public:
    uint64_t now_us() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000u +
               static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    }
    void sleep_us(uint64_t us) override {
        timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
        // nanosleep writes the unslept remainder back into ts, so a signal only splits the sleep
        // and does not shorten it.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
};

struct BaudEntry {
    uint32_t rate;
    speed_t code;
};

constexpr BaudEntry kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1500000, B1500000},
    {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

bool standard_speed(uint32_t rate, speed_t* code) {
    for (const auto& e : kStandardRates) {
        if (e.rate == rate) {
            *code = e.code;
            return true;
        }
    }
    return false;
}

uint32_t rate_of(speed_t code) {
    for (const auto& e : kStandardRates) {
        if (e.code == code) return e.rate;
    }
    return 0;
}

uint64_t deadline_after_ms(uint64_t now_us, uint64_t ms) { return now_us + ms * 1000u; }

// Drives one tty through a non-blocking descriptor that it owns; fd_ is -1 once closed. The
// settings and time-outs are remembered here because termios cannot express all of them.
class PosixSerialDevice final : public SerialDevice {
  public:
    // The port's present line settings become the starting value of settings_, so get_settings and
    // drain() have something to work with before the first set_settings.
    explicit PosixSerialDevice(int fd) : fd_(fd) {
        termios tio{};
        if (tcgetattr(fd_, &tio) == 0) {
            settings_.baud_rate = rate_of(cfgetospeed(&tio));
            settings_.stop_bits = (tio.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
            settings_.parity = !(tio.c_cflag & PARENB)  ? Parity::None
                               : (tio.c_cflag & PARODD) ? Parity::Odd
                                                        : Parity::Even;
            switch (tio.c_cflag & CSIZE) {
                case CS5:
                    settings_.data_bits = 5;
                    break;
                case CS6:
                    settings_.data_bits = 6;
                    break;
                case CS7:
                    settings_.data_bits = 7;
                    break;
                default:
                    settings_.data_bits = 8;
                    break;
            }
        }
    }
    ~PosixSerialDevice() override { close(); }

    bool set_queue_sizes(uint32_t, uint32_t) override { return true; }  // the driver's own

    bool get_timeouts(SerialTimeouts* out) override {
        *out = timeouts_;
        return fd_ >= 0;
    }
    bool set_timeouts(const SerialTimeouts& t) override {
        timeouts_ = t;
        return fd_ >= 0;
    }

    bool get_settings(SerialSettings* out) override {
        termios tio{};
        // tcgetattr only proves that the port still answers. The reply is the remembered struct,
        // because the termios flags would turn one and a half stop bits into two.
        if (fd_ < 0 || tcgetattr(fd_, &tio) != 0) return false;
        *out = settings_;
        return true;
    }

    bool set_settings(const SerialSettings& s) override {
        termios tio{};
        if (fd_ < 0 || tcgetattr(fd_, &tio) != 0) return false;
        // Starting from the driver's current termios keeps the flags not touched here. Raw mode
        // switches off echo, line editing, signal characters and newline translation, which would
        // otherwise alter binary data.
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        switch (s.data_bits) {
            case 5:
                tio.c_cflag |= CS5;
                break;
            case 6:
                tio.c_cflag |= CS6;
                break;
            case 7:
                tio.c_cflag |= CS7;
                break;
            default:
                tio.c_cflag |= CS8;
                break;
        }
        // termios knows no one and a half stop bits: two is the nearest.
        if (s.stop_bits == StopBits::One) {
            tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        } else {
            tio.c_cflag |= CSTOPB;
        }
        // All three bits are cleared first because the cases below only set bits, so a former
        // parity would survive. CMSPAR makes the parity bit constant: mark with PARODD, space
        // without it.
        tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
        switch (s.parity) {
            case Parity::None:
                break;
            case Parity::Even:
                tio.c_cflag |= PARENB;
                break;
            case Parity::Odd:
                tio.c_cflag |= PARENB | PARODD;
                break;
            case Parity::Mark:
                tio.c_cflag |= PARENB | PARODD | CMSPAR;
                break;
            case Parity::Space:
                tio.c_cflag |= PARENB | CMSPAR;
                break;
        }
        if (s.parity_check && s.parity != Parity::None) tio.c_iflag |= INPCK;
        // With both at 0 a read returns at once with whatever is queued, even nothing, which
        // read_queued relies on.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        speed_t code = B0;
        bool custom = !standard_speed(s.baud_rate, &code);
        if (!custom) {
            cfsetispeed(&tio, code);
            cfsetospeed(&tio, code);
        }
        // The order matters: set_custom_baud reads the port's settings back and replaces only the
        // speed, so the frame format must already be in place. With the calls swapped, tcsetattr
        // would put the old speed from tio back.
        if (tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
        if (custom && !set_custom_baud(fd_, s.baud_rate)) return false;
        settings_ = s;
        return true;
    }

    bool clear_errors(uint32_t* queued) override {
        int n = 0;
        if (fd_ < 0 || ioctl(fd_, FIONREAD, &n) != 0) {
            *queued = 0;
            return false;
        }
        *queued = n > 0 ? static_cast<uint32_t>(n) : 0;
        return true;
    }

    bool read_queued(uint8_t* block, uint32_t max, uint32_t* got) override {
        *got = 0;
        if (fd_ < 0) return false;
        if (max == 0) return true;
        for (;;) {
            ssize_t r = ::read(fd_, block, max);
            if (r >= 0) {
                *got = static_cast<uint32_t>(r);
                return true;
            }
            // EAGAIN just means that the queue is empty, so the result is true with `got` at 0;
            // other errors give false.
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    // Fills the kernel's buffer, polling for room when it is full, then lets drain() wait for the
    // bytes to leave. One deadline covers both phases: multiplier 2, constant 50 and 100 bytes
    // give 250 ms; both at 0 mean no limit. On failure `written` still holds the bytes accepted so
    // far.
    bool write(const uint8_t* block, uint32_t length, uint32_t* written) override {
        *written = 0;
        if (fd_ < 0) return false;
        PosixClock clock;
        const bool bounded = timeouts_.write_multiplier != 0 || timeouts_.write_constant != 0;
        const uint64_t deadline = deadline_after_ms(
            clock.now_us(),
            static_cast<uint64_t>(timeouts_.write_multiplier) * length + timeouts_.write_constant);
        while (*written < length) {
            ssize_t r = ::write(fd_, block + *written, length - *written);
            if (r > 0) {
                *written += static_cast<uint32_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            int wait_ms = -1;
            if (bounded) {
                uint64_t now = clock.now_us();
                if (now >= deadline) break;  // timed out: a short write
                // Rounded up to whole milliseconds: 300 us left gives (300 + 999) / 1000 = 1.
                // Rounding down would give 0, and the loop would spin until the deadline.
                wait_ms = static_cast<int>((deadline - now + 999) / 1000);
            }
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, wait_ms) < 0 && errno != EINTR) return false;
        }
        drain(bounded, deadline);
        return true;
    }

    // The comm API's write ends when the bytes have gone out; write() ends when they are in the
    // kernel's buffer. Wait for them to leave (within the write time-out), so that a reply wait
    // that starts after the write does not run while a long request is still on the wire.
    void drain(bool bounded, uint64_t deadline) {
        PosixClock clock;
        // Counts ten bits per byte (start, eight data, stop): at 9600 baud 10000000 / 9600 = 1041
        // us. Below 10 baud, which includes the unknown rate 0, it takes 1000 us and so avoids a
        // division by zero.
        const uint64_t us_per_byte =
            settings_.baud_rate >= 10 ? 10000000u / settings_.baud_rate : 1000;
        for (;;) {
            int pending = 0;
            if (ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending <= 0) return;
            // Sleeps about as long as the pending bytes need: 100 bytes at 9600 baud give 104100
            // us. The 200 us floor keeps the last few bytes at high rates from causing a busy
            // loop.
            uint64_t step = std::max<uint64_t>(200, static_cast<uint64_t>(pending) * us_per_byte);
            if (bounded) {
                uint64_t now = clock.now_us();
                if (now >= deadline) return;
                step = std::min(step, deadline - now);
            }
            clock.sleep_us(step);
        }
    }

    void wait_input(uint64_t timeout_us) override {
        if (fd_ < 0) return;
        pollfd p{fd_, POLLIN, 0};
        timespec ts{static_cast<time_t>(timeout_us / 1000000u),
                    static_cast<long>((timeout_us % 1000000u) * 1000u)};
        if (ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // A hung-up peer keeps the descriptor readable: sleep instead of spinning.
            PosixClock().sleep_us(timeout_us < 1000 ? timeout_us : 1000);
        }
    }

    bool close() override {
        // The destructor calls this again after an explicit close; the check keeps that second
        // call from closing a descriptor number that may have been reused.
        if (fd_ < 0) return false;
        ioctl(fd_, TIOCNXCL);  // the exclusive mark outlives us while another holds the tty
        bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

  private:
    int fd_;
    SerialTimeouts timeouts_;
    SerialSettings settings_;
};

// "COMn" and "\\.\COMn" map to ttyS (1..32), ttyUSB (33..64) and ttyACM (65..96).
std::string path_for_number(uint32_t n) {
    char path[32];
    // Each range subtracts its first number, as the tty names count from 0: 5 gives /dev/ttyS4 and
    // 70 gives /dev/ttyACM5. Any other number, 0 included, gives an empty string.
    if (n >= 1 && n <= 32) {
        std::snprintf(path, sizeof path, "/dev/ttyS%u", n - 1);
    } else if (n >= 33 && n <= 64) {
        std::snprintf(path, sizeof path, "/dev/ttyUSB%u", n - 33);
    } else if (n >= 65 && n <= 96) {
        std::snprintf(path, sizeof path, "/dev/ttyACM%u", n - 65);
    } else {
        return {};
    }
    return path;
}

// A name with a leading slash passes through as a path. Otherwise upper-case COM and at least one
// digit must follow the optional prefix; anything else gives an empty string, which open()
// refuses.
std::string path_for_device_name(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    std::string rest = name;
    if (rest.rfind("\\\\.\\", 0) == 0) rest = rest.substr(4);
    if (rest.size() < 4 || rest.compare(0, 3, "COM") != 0) return {};
    uint32_t n = 0;
    for (size_t i = 3; i < rest.size(); ++i) {
        // Checking n before the multiplication bounds it at 1000 * 10 + 9 = 10009, so a long digit
        // string is refused instead of wrapping round to a valid port.
        if (rest[i] < '0' || rest[i] > '9' || n > 1000) return {};
        n = n * 10 + static_cast<uint32_t>(rest[i] - '0');
    }
    return path_for_number(n);
}

class PosixSerialSystem final : public SerialSystem {
  public:
    std::unique_ptr<SerialDevice> open(const std::string& device_name) override {
        std::string path = path_for_device_name(device_name);
        if (path.empty()) return nullptr;
        // O_NONBLOCK keeps the open from waiting for a carrier and lets reads and writes return at
        // once, as the device's loops expect. O_NOCTTY keeps the port from becoming the process's
        // controlling terminal.
        int fd = own_descriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (fd < 0) return nullptr;
        if (!isatty(fd)) {
            ::close(fd);
            return nullptr;
        }
        ioctl(fd, TIOCEXCL);  // no sharing, as far as the driver allows
        return std::make_unique<PosixSerialDevice>(fd);
    }

    bool port_exists(uint32_t number) override {
        // stat looks at the node without opening it, so a port that another program holds still
        // counts as existing.
        std::string path = path_for_number(number);
        struct stat st {};
        return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    }
};

class PosixHostServices final : public HostServices {
  public:
    void message_box(const std::string& text) override {
        std::string line = text;
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::string executable_path() override {
        char path[4096];
        // readlink adds no terminating null, so the string takes its length from n.
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0) return {};
        return std::string(path, static_cast<size_t>(n));
    }
    char folder_separator() override { return '/'; }
};

}  // namespace

std::string environment_variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

Platform& native() {
    // These statics are built in order on the first call. The serial system keeps references to
    // local_serial and clock, so both must come before it; destruction runs in reverse, so they
    // also outlive it.
    static PosixClock clock;
    static PosixSerialSystem local_serial;
    static SerialSystemWithNetwork serial(local_serial, native_sockets(), clock);
    static PosixHostServices host;
    static Platform platform{&clock, &serial, &host, &posix_scsi_system()};
    return platform;
}

}  // namespace vorlix::platform
