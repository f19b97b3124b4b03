/*
 * Provides the common ground of a command-line program that talks to a module over a serial port,
 * a USB disk link or a simulator: output, progress, opening the link, files, and the parsing and
 * naming of values. Text output is printed at once, whereas in JSON mode sections and tables are
 * gathered in one process-wide document that finish_run prints, so that call has to come last. A
 * failure goes through fail, which keeps the first message for that document and returns the exit
 * code. The progress display and the Ctrl-C handler share a few globals, through which the handler
 * learns what was running and in which format to report it.
 */
#include "cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "vorlix/vorlix.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "pty_server.h"
#endif
#if defined(VORLIX_CLI_SIM)
#include "control.h"
#include "face_module.h"
#include "fingerprint_module.h"
#include "sim_module.h"
#include "tcp_server.h"
#endif

namespace vorlix_cli {

// Taken from the steady clock, which does not jump when the system time is set. The value is good
// for differences, not as a time of day.
uint64_t now_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// A field carries its value twice, once for the text output and once as finished JSON. This
// overload quotes and escapes the JSON form; the integer one leaves it bare.
Field field(const std::string& key, const std::string& value) {
    return {key, value, json_string(value)};
}

Field field(const std::string& key, int64_t value) {
    return {key, std::to_string(value), std::to_string(value)};
}

// The two forms differ on purpose: 0x1A with 4 digits shows as 0x001A in text but as the plain
// number 26 in JSON, which has no hexadecimal notation.
Field field_hex(const std::string& key, uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return {key, text, std::to_string(value)};
}

// The json argument goes into the document as it is, so the caller must pass a complete and valid
// JSON value.
Field field_raw(const std::string& key, const std::string& text, const std::string& json) {
    return {key, text, json};
}

const char* exit_class(int exit) {
    switch (exit) {
        case kOk:
            return "ok";
        case kModuleStatus:
            return "module_status";
        case kUsage:
            return "usage";
        case kLinkFailure:
            return "link_failure";
        case kFileError:
            return "file_error";
        case kInterrupted:
            return "interrupted";
        default:
            return "error";
    }
}

namespace {

// JSON member names are snake_case whatever the text output calls them.
std::string json_key(const std::string& key) {
    // "Flash size" becomes flash_size. Names that differ just in case, or in a space against a
    // hyphen, end up as the same member name.
    std::string out;
    for (char c : key) {
        if (c == ' ' || c == '-') {
            out += '_';
        } else {
            // The cast is needed because tolower is undefined for negative values, which a plain
            // char can hold.
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

}  // namespace

// Keys are converted and escaped here, but the values are taken as finished JSON from the field.
// An empty list gives {}.
std::string json_object(const std::vector<Field>& fields) {
    std::string out = "{";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += json_string(json_key(fields[i].key)) + ": " + fields[i].json;
    }
    return out + "}";
}

namespace {

// The run's one JSON document, and its failure.
struct Document {
    // Pairs of member name and finished JSON value. A vector keeps the order of the calls, which a
    // map would not.
    std::vector<std::pair<std::string, std::string>> members;
    std::string failure;
};

// Output, fail and finish_run have no object in common, so they meet in this one instance, built
// at its first use.
Document& document() {
    static Document doc;
    return doc;
}

}  // namespace

void Output::section(const std::string& title, const std::vector<Field>& fields) {
    if (json_) {
        document().members.emplace_back(json_key(title), json_object(fields));
        return;
    }
    std::printf("%s\n", title.c_str());
    // The widest key sets the column, so the values line up: with keys of 4 and 7 characters both
    // values start after a padding to 7.
    size_t width = 0;
    for (const auto& f : fields) width = std::max(width, f.key.size());
    for (const auto& f : fields) {
        std::printf("  %-*s  %s\n", static_cast<int>(width), f.key.c_str(), f.text.c_str());
    }
}

void Output::table(const std::string& title, const std::vector<std::string>& columns,
                   const std::vector<std::vector<Field>>& rows) {
    if (json_) {
        std::string array = "[";
        // In JSON each row becomes an object with the keys of its own fields; the column headings
        // are used for the text form alone.
        for (size_t i = 0; i < rows.size(); ++i) array += (i ? ", " : "") + json_object(rows[i]);
        document().members.emplace_back(json_key(title), array + "]");
        return;
    }
    std::vector<size_t> width(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) width[c] = columns[c].size();
    for (const auto& row : rows) {
        // Both limits are needed: a row may have fewer cells than there are columns, and cells
        // beyond the last column have no width and are left out.
        for (size_t c = 0; c < row.size() && c < width.size(); ++c) {
            width[c] = std::max(width[c], row[c].text.size());
        }
    }
    std::printf("%s\n", title.c_str());
    for (size_t c = 0; c < columns.size(); ++c) {
        std::printf("  %-*s", static_cast<int>(width[c]), columns[c].c_str());
    }
    std::printf("\n");
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size() && c < width.size(); ++c) {
            std::printf("  %-*s", static_cast<int>(width[c]), row[c].text.c_str());
        }
        std::printf("\n");
    }
}

void Output::line(const std::string& text) {
    // Free text has no place in a JSON document, so it is dropped in that mode.
    if (!json_) std::printf("%s\n", text.c_str());
}

// The first message wins, because the place nearest to the cause reports first and a caller
// further up may add a more general one. The exit code is handed back so that callers can write
// return fail(...). Messages go to stderr, which keeps stdout free for the document.
int fail(int exit, const std::string& message, bool print) {
    if (document().failure.empty()) document().failure = message;
    if (print) std::fprintf(stderr, "vorlix: %s\n", message.c_str());
    return exit;
}

// Text mode has printed its output already, so just the code is passed through. In JSON mode the
// members are joined and, for a code other than kOk, an error member is added; it takes a leading
// comma only if something stands before it.
int finish_run(bool json, int exit) {
    if (!json) return exit;
    Document& doc = document();
    std::string out = "{";
    for (size_t i = 0; i < doc.members.size(); ++i) {
        out += (i ? ", " : "") + json_string(doc.members[i].first) + ": " + doc.members[i].second;
    }
    if (exit != kOk) {
        out += std::string(doc.members.empty() ? "" : ", ") +
               "\"error\": {\"exit_code\": " + std::to_string(exit) +
               ", \"class\": " + json_string(exit_class(exit)) +
               ", \"message\": " + json_string(doc.failure) + "}";
    }
    std::printf("%s}\n", out.c_str());
    std::fflush(stdout);
    return exit;
}

bool check_link_options(const LinkOptions& o) {
    // The serial header wait polls every 20 ms after the first 20: anything shorter never looks.
    constexpr uint32_t kShortestTimeout = 40;
    std::string why;
    // The rules form one chain, so the first that applies supplies the message and the rest are
    // not looked at. At the limits, 9 baud is refused and 10 passes, 39 ms is refused and 40
    // passes.
    if (o.baud < 10) {
        why = "--baud " + std::to_string(o.baud) + ": the library opens 10 baud and up";
    } else if (o.timeout_ms < kShortestTimeout) {
        why = "--timeout " + std::to_string(o.timeout_ms) + ": at least " +
              std::to_string(kShortestTimeout) + " ms, shorter leaves no time to wait for a reply";
    } else if (o.usb && !o.port.empty()) {
        why = "--usb and --port exclude each other";
    } else if (o.sim && (!o.port.empty() || o.usb)) {
        why = "--sim brings its own module: it excludes --port and --usb";
    } else if (!o.sim_lines.empty() && !o.sim && o.sim_control_port == 0) {
        why = "--sim-line needs --sim or --sim-control";
    } else if (!o.sim_store.empty() && !o.sim) {
        why = "--sim-store needs --sim";
    } else if (o.sim_control_port != 0 && o.sim) {
        why = "--sim-control is for a simulator behind --port; --sim has its own control";
    }
    if (why.empty()) return true;
    fail(kUsage, why);
    return false;
}

// --- Progress and Ctrl-C ---

namespace {

// These flags are atomic because they are shared with the signal handler or with the thread that
// redraws the progress line.
std::atomic<bool> g_progress_shown{false};
// What Ctrl-C interrupts, as plain text for the handler (no allocation there).
char g_step[128] = "";
// True while a progress line stands on the terminal without a line end. The handler then starts
// with a newline so that its message does not run into it.
std::atomic<bool> g_line_open{false};
std::atomic<bool> g_json{false};

void write_text(int fd, const char* text) {
    const size_t n = std::strlen(text);
#if defined(_WIN32)
    (void)_write(fd, text, static_cast<unsigned>(n));
#else
    (void)!write(fd, text, n);
#endif
}

extern "C" void on_interrupt(int) {
    // Only async-signal-safe calls: plain writes, then _Exit. The link is closed with the
    // process; a transfer cannot be resumed anyway.
    if (g_line_open.load()) write_text(2, "\n");
    write_text(2, "vorlix: interrupted");
    if (g_step[0] != '\0') {
        write_text(2, " during ");
        write_text(2, g_step);
    }
    write_text(2, "\n");
    // finish_run will not be reached any more, so a small document is written here to give JSON
    // readers something to parse. Sections gathered up to this point are not part of it.
    if (g_json.load()) {
        // The 130 is spelled out because no number is formatted in a handler; it has to stay equal
        // to kInterrupted.
        write_text(1,
                   "{\"error\": {\"exit_code\": 130, \"class\": \"interrupted\", \"message\": "
                   "\"interrupted");
        if (g_step[0] != '\0') {
            write_text(1, " during ");
            write_text(1, g_step);
        }
        write_text(1, "\"}}\n");
    }
    std::_Exit(kInterrupted);
}

// Tries the terminal behind stderr first, where the progress line goes, then the COLUMNS variable,
// then settles for 80. A COLUMNS value that is no number turns into 0 in atoi and is passed over.
int terminal_columns() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // The visible window counts, not the screen buffer, which may be wider. Both edges are
        // inclusive, hence the + 1: columns 0 to 79 make 80.
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
#else
    winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

// Below a minute it shows tenths, such as 12.3 s; from there on minutes and seconds, so 75 gives
// 1:15. There is no hour part: 3700 gives 61:40.
std::string seconds_text(double seconds) {
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds) / 60,
                      static_cast<int>(seconds) % 60);
    }
    return text;
}

// Units are decimal, and bytes are kept up to 9999 so that small numbers stay exact: 9999 B, then
// 70000 as 70.0 kB and 12000000 as 12.0 MB.
std::string bytes_text(double bytes) {
    char text[32];
    if (bytes < 10000) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else if (bytes < 10e6) {
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    }
    return text;
}

}  // namespace

// Asking for progress is not enough, stderr must be a terminal as well, or a log file would fill
// with carriage returns. Progress objects copy the result when they are built, so a later call
// does not affect them.
void set_progress_shown(bool shown) {
#if defined(_WIN32)
    const bool terminal = _isatty(2) != 0;
#else
    const bool terminal = isatty(2) != 0;
#endif
    g_progress_shown = shown && terminal;
}

bool progress_shown() { return g_progress_shown; }

void set_interrupted_step(const std::string& what) {
    // Never shrinks below its end: the handler may read it at any moment.
    const size_t n = std::min(what.size(), sizeof g_step - 1);
    g_step[n] = '\0';
    std::memcpy(g_step, what.data(), n);
    g_step[n] = '\0';
}

void install_interrupt_handler(bool json) {
    // Stored before the handler is installed, so that a Ctrl-C right afterwards already reports in
    // the right format.
    g_json = json;
    std::signal(SIGINT, on_interrupt);
}

// Redraws an estimated line while the library holds one long call.
struct Progress::Ticker {
    // Guards stop. The redraw thread holds it while it draws and gives it up while it waits, so
    // stop changes between two redraws and not during one.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

// The step name is set even when no line is shown, because the Ctrl-C message uses it in either
// case.
Progress::Progress(const std::string& what, uint64_t total)
    : what_(what), total_(total), shown_(g_progress_shown), started_us_(now_us()) {
    set_interrupted_step(what_);
}

// The redraw thread works on this object, so done has to end it before the members go away.
Progress::~Progress() {
    done();
    set_interrupted_step("");
}

// Needs done to be no larger than total_, since the remainder is an unsigned subtraction; update
// and estimate both clamp it. For 35000 of 70000 bytes after 5 seconds the line shows 35.0 kB /
// 70.0 kB 50%, a rate of 7000 B/s and 5.0 s left.
void Progress::draw(uint64_t done, bool estimated) {
    if (!shown_ || total_ == 0) return;
    const uint64_t now = now_us();
    const double seconds = static_cast<double>(now - started_us_) / 1e6;
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
    const int percent = static_cast<int>(100 * done / total_);
    const std::string approx = estimated ? "~" : "";
    // Pieces from the most to the least needed; the bar takes what the terminal has left.
    std::string counts = approx + bytes_text(static_cast<double>(done)) + " / " +
                         bytes_text(static_cast<double>(total_)) + " " + std::to_string(percent) +
                         "%";
    std::string timing = "  " + approx + bytes_text(rate) + "/s  " + seconds_text(left) + " left";
    const int columns = terminal_columns() - 1;  // the last column would wrap on some terminals
    std::string head = "  " + what_ + " ";
    // The 3 stands for the two brackets and the blank that come with the bar.
    int room = columns - static_cast<int>(head.size() + counts.size() + timing.size()) - 3;
    // On a narrow terminal the timing goes first and the room is worked out again without it. The
    // bar then appears if at least 5 columns are left, and it takes no more than 30.
    if (room < 0) {
        timing.clear();
        room = columns - static_cast<int>(head.size() + counts.size()) - 3;
    }
    std::string bar;
    if (room >= 5) {
        const int width = std::min(room, 30);
        const int filled = static_cast<int>(width * done / total_);
        bar = "[" + std::string(static_cast<size_t>(filled), '#') +
              std::string(static_cast<size_t>(width - filled), ' ') + "] ";
    }
    std::string text = head + bar + counts + timing;
    // Padded to the width rather than cleared with an escape: every console understands spaces.
    text.resize(static_cast<size_t>(std::max(columns, 0)), ' ');
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
    g_line_open = true;
}

void Progress::update(uint64_t done) {
    if (!shown_) return;
    const uint64_t now = now_us();
    // Limits redrawing to ten times a second, however often the transfer reports. The last report
    // is let through so that the line can reach 100%.
    if (now - last_us_ < 100000 && done < total_) return;
    last_us_ = now;
    draw(std::min(done, total_), false);
}

// For a call that reports nothing until it returns, progress is derived from the elapsed time and
// the line speed. A second call while the thread runs has no effect.
void Progress::estimate(uint32_t baud) {
    if (!shown_ || baud == 0 || ticker_) return;
    ticker_ = std::make_unique<Ticker>();
    Ticker* t = ticker_.get();
    t->thread = std::thread([this, t, baud] {
        std::unique_lock<std::mutex> lock(t->mutex);
        while (!t->stop) {
            const double seconds = static_cast<double>(now_us() - started_us_) / 1e6;
            // A byte takes ten bits on the line, with its start and stop bit, so 115200 baud moves
            // 11520 bytes a second.
            const uint64_t bytes = static_cast<uint64_t>(seconds * baud / 10);
            draw(std::min(bytes, total_ - total_ / 100), true);  // never 100% before it is
            // Waiting releases the lock, which gives done its chance to set stop; the notification
            // then ends the wait before the 200 ms are over.
            t->wake.wait_for(lock, std::chrono::milliseconds(200));
        }
    });
}

void Progress::done() {
    if (ticker_) {
        {
            // The lock is confined to this inner block: the thread needs the mutex to leave its
            // wait, so joining with it held would hang.
            std::lock_guard<std::mutex> lock(ticker_->mutex);
            ticker_->stop = true;
        }
        ticker_->wake.notify_all();
        // Joined before the line is wiped, otherwise a late redraw could put it back. Calling done
        // again does no harm, since by then there is neither a thread nor a drawn line.
        ticker_->thread.join();
        ticker_.reset();
    }
    if (drawn_) {
        const std::string blank(static_cast<size_t>(std::max(terminal_columns() - 1, 0)), ' ');
        std::fprintf(stderr, "\r%s\r", blank.c_str());
        std::fflush(stderr);
        drawn_ = false;
        g_line_open = false;
    }
}

namespace {
// Which link a failure belongs to: the serial link records no link errors of its own.
bool g_serial_link = false;
}  // namespace

#if defined(VORLIX_CLI_SIM)
struct Session::Sim {
    // Declared first because the other members are built on it. Members are destroyed in reverse
    // order, so the servers go before the module they serve.
    vorlix::sim::Module module;
    vorlix::sim::FingerprintModule fingerprint{module};
    vorlix::sim::FaceModule face{module};
#if !defined(_WIN32)
    vorlix::sim::PtyServer pty{module};
#endif
    vorlix::sim::TcpServer tcp{module};

    // Serves the module on a pseudo-terminal where there is one, else on a loopback TCP port;
    // returns the port name to open (empty when neither could be had).
    std::string start() {
#if !defined(_WIN32)
        if (pty.start()) return pty.path();
#endif
        // Port 0 lets the system pick a free one, which tcp.port() then tells.
        std::string error;
        if (!tcp.start("127.0.0.1", 0, &error)) return {};
        return "socket://127.0.0.1:" + std::to_string(tcp.port());
    }
};
#else
// Builds without the simulator still need a complete type here, because the owning pointer in
// Session must be able to delete it.
struct Session::Sim {};
#endif

Session::Session(const LinkOptions& options) : options_(options) {}

Session::~Session() {
    // The link is closed in the body of the destructor, thus before the members are destroyed,
    // while a built-in simulator at the other end still exists.
    CommClose();
    if (control_port_) {
        FlexComClose(control_port_);
        FlexComReleasePtr(control_port_);
    }
}

// The order is fixed: timeout, simulator, control port, control lines, then the link itself, so
// that the simulated module is already set up when the first exchange reaches it. After a failure
// midway nothing is undone here; the destructor closes what was opened.
bool Session::open() {
    SetTimeOutValue(options_.timeout_ms);
    std::string port = options_.port;
    if (options_.sim) {
#if !defined(VORLIX_CLI_SIM)
        fail(kLinkFailure, "this build has no built-in simulator; run vorlix-sim");
        return false;
#else
        sim_ = std::make_unique<Sim>();
        port = sim_->start();
        if (port.empty()) {
            fail(kLinkFailure,
                 "could not start the simulator (no pseudo-terminal, no loopback port)");
            return false;
        }
#endif
    }
    if (options_.sim_control_port != 0 && !sim_) {
        // The reset line does two jobs: its answer proves that a simulator is listening on that
        // port, and it drops whatever an earlier run had set.
        if (!FlexComGetPtr(&control_port_, options_.sim_control_port, 115200, 8, 0, 0) ||
            !FlexComOpen(control_port_) || !sim_control("reset")) {
            fail(kLinkFailure, "no simulator answers on control port COM" +
                                   std::to_string(options_.sim_control_port));
            return false;
        }
    }
    for (const auto& line : options_.sim_lines) {
        if (!sim_control(line)) {
            fail(kLinkFailure, "the simulator refused control line \"" + line + "\"");
            return false;
        }
    }
    // Without a port name the USB disk link is used, so it is the default even when --usb was not
    // given.
    if (!port.empty()) return open_serial(port);
    if (!ConfigCommParameterUDisk(options_.address, options_.password)) {
        explain_link_failure("no USB disk module found");
        return false;
    }
    return true;
}

namespace {

// The device a port name stands for, as the library maps it.
std::string device_path(const std::string& port) {
    if (!port.empty() && port[0] == '/') return port;
    unsigned n = 0;
    char tail = 0;
    // The extra %c catches trailing characters. COM3 converts one item and is accepted; COM3x
    // converts two and is returned unchanged, like a name without a number.
    if (std::sscanf(port.c_str(), "COM%u%c", &n, &tail) != 1 &&
        std::sscanf(port.c_str(), "com%u%c", &n, &tail) != 1) {
        return port;
    }
#if defined(_WIN32)
    // Windows opens ports from COM10 up by this prefixed form only; it works for the lower ones as
    // well.
    return "\\\\.\\COM" + std::to_string(n);
#else
    // Three blocks of 32 numbers share the COM names: COM1 is /dev/ttyS0, COM33 is /dev/ttyUSB0
    // and COM65 is /dev/ttyACM0.
    if (n >= 1 && n <= 32) return "/dev/ttyS" + std::to_string(n - 1);
    if (n >= 33 && n <= 64) return "/dev/ttyUSB" + std::to_string(n - 33);
    if (n >= 65 && n <= 96) return "/dev/ttyACM" + std::to_string(n - 65);
    return "(no device: COM1 to COM96)";
#endif
}

// Why the device does not open as a serial port, in the system's words.
std::string open_failure_reason(const std::string& device) {
#if defined(_WIN32)
    // Opens the device once more, just to learn why it failed. If it opens now, the device is
    // there and the settings are what was refused.
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return "it opens, but not as a serial port with these settings";
    }
    const DWORD code = GetLastError();
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string reason = text;
    // System messages end in a full stop and a line break, which would stand in the way of the
    // error number added behind.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason + " (system error " + std::to_string(code) + ")";
#else
    // O_NOCTTY keeps the port from becoming the controlling terminal of the process, and
    // O_NONBLOCK keeps open from waiting for a carrier signal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, because the calls that build the text may change errno.
        const int code = errno;
        std::string reason =
            std::string(std::strerror(code)) + " (errno " + std::to_string(code) + ")";
        if (code == EACCES) {
            reason +=
                "; serial ports belong to the group dialout: sudo usermod -aG dialout $USER, then "
                "log in again";
        }
        return reason;
    }
    const bool terminal = isatty(fd) != 0;
    ::close(fd);
    return terminal ? "it opens, but refuses these serial settings" : "it is not a serial port";
#endif
}

}  // namespace

bool Session::open_serial(const std::string& port) {
    // Set before the attempt, so that later failure texts already leave out the USB disk values.
    g_serial_link = true;
    if (ConfigCommParameterCom(port.c_str(), options_.baud, 8, 0, 0, options_.address,
                               options_.password)) {
        return true;
    }
    // A network name has no device file to examine, so it gets a message of its own with the
    // accepted forms.
    if (port.find("://") != std::string::npos) {
        fail(kLinkFailure, "cannot open network port " + port +
                               ": the forms are socket://HOST:PORT and rfc2217://HOST:PORT (HOST "
                               "a name, an address or [IPv6], PORT 1 to 65535); is a server "
                               "listening there (for rfc2217://, one with the COM port control)?");
        return false;
    }
    const std::string device = device_path(port);
    // Names the device as well when it differs from what was typed, as in COM33 (/dev/ttyUSB0).
    std::string where = port == device ? port : port + " (" + device + ")";
    fail(kLinkFailure, "cannot open serial port " + where + " at " + std::to_string(options_.baud) +
                           " baud: " + open_failure_reason(device));
    return false;
}

// Takes one of two ways: over the control port to a separate simulator, or straight to the
// built-in one. With neither it returns false.
bool Session::sim_control(const std::string& line) {
    if (control_port_) {
        // The simulator answers each line with "ok" or "error: ..."; the next send drops
        // whatever is left of a longer answer.
        std::string text = line + "\n";
        uint32_t length = static_cast<uint32_t>(text.size());
        if (!FlexComSendData(control_port_, reinterpret_cast<const uint8_t*>(text.data()), &length,
                             2000)) {
            return false;
        }
        uint8_t answer[3] = {};
        uint32_t wanted = sizeof answer;
        // The first two letters are enough to tell ok from error.
        return FlexComRevDataImage(control_port_, answer, &wanted) && answer[0] == 'o' &&
               answer[1] == 'k';
    }
#if !defined(VORLIX_CLI_SIM)
    return false;
#else
    if (!sim_) return false;
    std::string error;
    return vorlix::sim::apply_control(sim_->module, line, &error);
#endif
}

void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string errno_text(int code) { return std::strerror(code); }

}  // namespace

bool read_file(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
    std::error_code ec;
    // Checked by hand because on Linux fopen can open a folder for reading, and the failure would
    // come with a less helpful message at the first read.
    if (std::filesystem::is_directory(path, ec)) {
        *error = "it is a folder, not a file";
        return false;
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = errno_text(errno);
        return false;
    }
    data->clear();
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        data->insert(data->end(), chunk, chunk + n);
        // A short read means the end or an error, and ferror below tells which. A file of 70000
        // bytes comes as 65536 and 4464; one of exactly 65536 needs a second read that returns 0.
        if (n < sizeof chunk) break;
    }
    if (std::ferror(file.get())) {
        *error = "read error: " + errno_text(errno);
        return false;
    }
    return true;
}

bool write_file(const std::string& path, const uint8_t* data, size_t length, std::string* error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        *error = "it is a folder";
        return false;
    }
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = errno_text(errno);
        return false;
    }
    // An empty file is a valid result, and fwrite is skipped for it because data may then be null.
    const bool written = length == 0 || std::fwrite(data, 1, length, file) == length;
    // Kept because fflush and fclose may overwrite errno. If the write itself went well this is 0,
    // and the message uses the later value.
    const int write_errno = errno;
    // Data may sit in the buffer until here, so a full disk can show up at the flush or the close.
    // Each step runs whatever the one before returned, so the file is closed in any case.
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) {
        *error = "write error: " + errno_text(write_errno ? write_errno : errno);
        return false;
    }
    return true;
}

int read_input(const std::string& path, std::vector<uint8_t>* data, const std::string& what) {
    std::string error;
    if (read_file(path, data, &error)) return kOk;
    return fail(kFileError, "cannot read " + what + " " + path + ": " + error);
}

int write_output(const std::string& path, const std::vector<uint8_t>& data) {
    std::string error;
    if (write_file(path, data.data(), data.size(), &error)) return kOk;
    return fail(kFileError, "cannot write " + path + ": " + error);
}

bool parse_number(const std::string& text, uint64_t max, uint64_t* value) {
    // strtoull accepts a minus sign and wraps the value around, so signs are refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 goes by the prefix: 0x10 is 16, 010 is octal and gives 8, 10 is ten. Overflow sets
    // errno, and text behind the number leaves end short of the terminator; in both cases the
    // caller's value stays as it was.
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

void set_environment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

std::string link_failure_reason() {
    const uint32_t link = GetLastCommErr();
    const uint32_t system = GetLastCommSystemErr();
    // The serial link records no errors of its own: the USB disk values would be stale.
    if (g_serial_link) return "serial link: no reply, or one that failed its check";
    // Any other number counts as a read failure, because a failed read records the system's own
    // code as the link error instead of a fixed one.
    const char* meaning = link == 0   ? "no error recorded"
                          : link == 1 ? "write failed"
                          : link == 2 ? "no module found"
                          : link == 4 ? "request timed out"
                                      : "read failed";
    return "USB disk link: last link error " + std::to_string(link) + ", " + meaning +
           "; system error " + std::to_string(system);
}

// Call it right after the failed exchange, since the last-error values it reads describe the
// latest request.
void explain_link_failure(const std::string& what) {
    fail(kLinkFailure, what + " (" + link_failure_reason() + ")");
}

bool is_link_status(uint16_t status) {
    return status == VORLIX_STATUS_BAD_REPLY || status == VORLIX_STATUS_REPLY_TOO_SHORT;
}

// Codes that the library writes itself come first, as they mean the same for both kinds of module.
// Below them one number can have two meanings: 0x09 is an unregistered face on one kind and no
// matching template on the other. An unknown code gives an empty string.
std::string status_name(uint16_t status, ModuleKind kind) {
    // Written by the library, whatever the module.
    switch (status) {
        case 0:
            return "ok";
        case VORLIX_STATUS_BAD_REPLY:
            return "damaged reply";
        case VORLIX_STATUS_BLOCK_TOO_SMALL:
            return "reply larger than its block";
        case VORLIX_STATUS_REPLY_TOO_SHORT:
            return "reply too short";
        case VORLIX_STATUS_ARGUMENT_REFUSED:
            return "argument refused";
        default:
            break;
    }
    if (kind == ModuleKind::Face) {
        switch (status) {
            case 0x09:
                return "face not registered";
            case 0x0A:
                return "no face in front of the camera";
            case 0x0B:
                return "buffer, address or entry empty";
            case 0x20:
                return "unknown template kind";
            case 0x21:
                return "size code or selector refused";
            case 0x22:
                return "data of the wrong length";
            case VORLIX_STATUS_INDEX_TOO_SMALL:
                return "index larger than its block";
            case VORLIX_STATUS_TEMPLATE_CHECK:
                return "template failed its check";
            default:
                return "";
        }
    }
    switch (status) {
        case 0x02:
            return "no finger on the sensor";
        case 0x08:
            return "templates do not match";
        case 0x09:
            return "no matching template stored";
        case 0x0A:
            return "merge failed: different fingers";
        case 0x0B:
            return "slot beyond the store";
        case 0x0C:
            return "buffer or slot empty";
        case 0x13:
            return "wrong device address or password";
        case 0x18:
            return "flash range beyond the flash, or block too small";
        case 0x1A:
            return "request data of the wrong length or value";
        case 0x1B:
            return "flash CRC-32 differs";
        default:
            return "";
    }
}

// A known status reads like 9 (face not registered); an unknown one is the bare number, without
// empty brackets.
std::string status_text(uint16_t status, ModuleKind kind) {
    std::string name = status_name(status, kind);
    return std::to_string(status) + (name.empty() ? "" : " (" + name + ")");
}

std::string host_version() {
    return std::string("vorlix ") + VORLIX_HOST_VERSION + ", library " + GetDLLVersion();
}

// Blanks, colons and hyphens are skipped, so EF 01, EF:01 and EF01 give the same two bytes. An odd
// number of digits fails before anything is converted. After a bad pair the result still holds the
// bytes up to and including it, so ok must be looked at first.
std::vector<uint8_t> parse_hex(const std::string& text, bool* ok) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') continue;
        digits += c;
    }
    *ok = digits.size() % 2 == 0;
    for (size_t i = 0; *ok && i < digits.size(); i += 2) {
        char* end = nullptr;
        std::string pair = digits.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') *ok = false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

std::string to_hex(const uint8_t* data, size_t length) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
    }
    return out;
}

std::string hex_dump(const uint8_t* data, size_t length) {
    std::string out;
    char buf[96];
    // Each row covers 16 bytes and starts with its offset in hex, so 20 bytes give the rows 000000
    // and 000010.
    for (size_t row = 0; row < length; row += 16) {
        std::snprintf(buf, sizeof buf, "  %06zx ", row);
        out += buf;
        for (size_t i = row; i < row + 16; ++i) {
            if (i < length) {
                std::snprintf(buf, sizeof buf, " %02x", data[i]);
                out += buf;
            } else {
                // As wide as one printed byte with its blank, so that the text column of a short
                // last row stays in line.
                out += "   ";
            }
        }
        out += "  ";
        for (size_t i = row; i < row + 16 && i < length; ++i) {
            // Printable ASCII runs from 0x20 to 0x7E; anything else, line breaks included, becomes
            // a dot so that it cannot disturb the layout.
            out += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
        }
        out += "\n";
    }
    return out;
}

}  // namespace vorlix_cli
