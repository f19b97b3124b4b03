#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vorlix/vorlix.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "control.h"
#include "face_module.h"
#include "fingerprint_module.h"
#include "pty_server.h"
#include "sim_module.h"
#endif

namespace vorlix_cli {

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

Field field(const std::string& key, const std::string& value) {
    return {key, value, json_string(value)};
}

Field field(const std::string& key, int64_t value) {
    return {key, std::to_string(value), std::to_string(value)};
}

Field field_hex(const std::string& key, uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return {key, text, std::to_string(value)};
}

Field field_raw(const std::string& key, const std::string& text, const std::string& json) {
    return {key, text, json};
}

std::string json_object(const std::vector<Field>& fields) {
    std::string out = "{";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += json_string(fields[i].key) + ": " + fields[i].json;
    }
    return out + "}";
}

void Output::section(const std::string& title, const std::vector<Field>& fields) {
    if (json_) {
        members_.emplace_back(title, json_object(fields));
        return;
    }
    std::printf("%s\n", title.c_str());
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
        for (size_t i = 0; i < rows.size(); ++i) array += (i ? ", " : "") + json_object(rows[i]);
        members_.emplace_back(title, array + "]");
        return;
    }
    std::vector<size_t> width(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) width[c] = columns[c].size();
    for (const auto& row : rows) {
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
    if (!json_) std::printf("%s\n", text.c_str());
}

void Output::finish() {
    if (!json_) return;
    std::string out = "{";
    for (size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ", ";
        out += json_string(members_[i].first) + ": " + members_[i].second;
    }
    std::printf("%s}\n", out.c_str());
}

Progress::Progress(const std::string& what, uint64_t total, bool quiet)
    : what_(what), total_(total), quiet_(quiet), started_us_(now_us()) {
#if defined(_WIN32)
    tty_ = false;
#else
    tty_ = isatty(1) != 0;
#endif
}

void Progress::update(uint64_t done) {
    if (quiet_ || !tty_ || total_ == 0) return;
    uint64_t now = now_us();
    if (now - last_us_ < 100000 && done < total_) return;
    last_us_ = now;
    double seconds = static_cast<double>(now - started_us_) / 1e6;
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
    int filled = static_cast<int>(30 * done / total_);
    std::printf("\r  %-18s [%-30s] %7llu/%llu B  %8.1f kB/s  %5.1f s left", what_.c_str(),
                std::string(static_cast<size_t>(filled), '#').c_str(),
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                rate / 1000, left);
    std::fflush(stdout);
}

void Progress::done() {
    if (quiet_) return;
    double seconds = static_cast<double>(now_us() - started_us_) / 1e6;
    if (tty_) std::printf("\r%100s\r", "");
    std::printf("  %s: %llu bytes in %.2f s\n", what_.c_str(),
                static_cast<unsigned long long>(total_), seconds);
}

#if !defined(_WIN32)
struct Session::Sim {
    vorlix::sim::Module module;
    vorlix::sim::FingerprintModule fingerprint{module};
    vorlix::sim::FaceModule face{module};
    vorlix::sim::PtyServer server{module};
};
#else
struct Session::Sim {};
#endif

Session::Session(const LinkOptions& options) : options_(options) {}

Session::~Session() {
    CommClose();
    if (control_port_) {
        FlexComClose(control_port_);
        FlexComReleasePtr(control_port_);
    }
}

bool Session::open() {
    SetTimeOutValue(options_.timeout_ms);
    std::string port = options_.port;
    if (options_.sim) {
#if defined(_WIN32)
        std::fprintf(stderr, "vorlix: --sim needs a pseudo-terminal; run vorlix-sim on Linux\n");
        return false;
#else
        sim_ = std::make_unique<Sim>();
        if (!sim_->server.start()) {
            std::fprintf(stderr, "vorlix: could not start the simulator\n");
            return false;
        }
        port = sim_->server.path();
        for (const auto& line : options_.sim_lines) {
            std::string error;
            if (!vorlix::sim::apply_control(sim_->module, line, &error)) {
                std::fprintf(stderr, "vorlix: simulator control line \"%s\": %s\n", line.c_str(),
                             error.c_str());
                return false;
            }
        }
#endif
    } else if (!options_.sim_lines.empty()) {
        std::fprintf(stderr, "vorlix: --sim-line needs --sim\n");
        return false;
    }
    if (options_.sim_control_port != 0 && !sim_) {
        if (!FlexComGetPtr(&control_port_, options_.sim_control_port, 115200, 8, 0, 0) ||
            !FlexComOpen(control_port_) || !sim_control("reset")) {
            std::fprintf(stderr, "vorlix: no simulator answers on control port COM%u\n",
                         options_.sim_control_port);
            return false;
        }
    }
    if (!port.empty()) {
        if (!ConfigCommParameterCom(port.c_str(), options_.baud, 8, 0, 0, options_.address,
                                    options_.password)) {
            std::fprintf(stderr, "vorlix: cannot open serial port %s at %u baud\n", port.c_str(),
                         options_.baud);
            return false;
        }
        return true;
    }
    if (!ConfigCommParameterUDisk(options_.address, options_.password)) {
        explain_link_failure("no USB disk module found");
        return false;
    }
    return true;
}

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
        return FlexComRevDataImage(control_port_, answer, &wanted) && answer[0] == 'o' &&
               answer[1] == 'k';
    }
#if defined(_WIN32)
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

bool read_file(const std::string& path, std::vector<uint8_t>* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file(const std::string& path, const uint8_t* data, size_t length) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    return static_cast<bool>(out.flush());
}

bool parse_number(const std::string& text, uint64_t max, uint64_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

const char* link_error_meaning(uint32_t link_error) {
    return link_error == 0   ? "no USB disk error recorded (serial link: no reply)"
           : link_error == 1 ? "USB disk write failed"
           : link_error == 2 ? "no USB disk module found"
           : link_error == 4 ? "USB disk request timed out"
                             : "USB disk read failed";
}

void explain_link_failure(const std::string& what) {
    uint32_t link = GetLastCommErr();
    uint32_t system = GetLastCommSystemErr();
    std::fprintf(stderr, "vorlix: %s (last link error %u: %s; system error %u)\n", what.c_str(),
                 link, link_error_meaning(link), system);
}

std::string status_name(uint16_t status) {
    switch (status) {
        case 0:
            return "ok";
        case 1:
            return "damaged reply";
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
        case 25:
            return "reply too short";
        case 0x1A:
            return "request data of the wrong length or value";
        case 0x1B:
            return "flash CRC-32 differs";
        case 28:
            return "argument refused";
        default:
            return "";
    }
}

std::string status_text(uint16_t status) {
    std::string name = status_name(status);
    return std::to_string(status) + (name.empty() ? "" : " (" + name + ")");
}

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
    for (size_t row = 0; row < length; row += 16) {
        std::snprintf(buf, sizeof buf, "  %06zx ", row);
        out += buf;
        for (size_t i = row; i < row + 16; ++i) {
            if (i < length) {
                std::snprintf(buf, sizeof buf, " %02x", data[i]);
                out += buf;
            } else {
                out += "   ";
            }
        }
        out += "  ";
        for (size_t i = row; i < row + 16 && i < length; ++i) {
            out += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
        }
        out += "\n";
    }
    return out;
}

}  // namespace vorlix_cli
