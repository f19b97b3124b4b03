// Subcommands on the link itself: ports, info, raw.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>

#include "cli.h"
#include "vorlix/vorlix.h"

namespace vorlix_cli {

namespace {

// Lists serial ports, checks the link and sends raw commands, printing through Output as text or
// JSON. Each command stores its run function in the context for later. The port listing works
// without a Session; info and raw open one, then make one CommonProtocal exchange with the
// library's current timeout. Both print what came back before judging a non-zero module status, so
// the values appear even when the command fails. read_line serves the USB id lookup, which Windows
// builds leave out.
[[maybe_unused]] std::string read_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Where a port number lives on this system, and the USB ids of an adapter behind it.
struct PortInfo {
    std::string device;
    std::string usb_id;
};

PortInfo describe_port(int n) {
    PortInfo info;
#if defined(_WIN32)
    // Windows opens COM10 and above only through the device prefix; the plain name works for a
    // single digit.
    info.device = n < 10 ? "COM" + std::to_string(n) : "\\\\.\\COM" + std::to_string(n);
#else
    // Port numbers map in bands: 1 is ttyS0, 32 is ttyS31, 33 is ttyUSB0, 64 is ttyUSB31 and 65 is
    // ttyACM0.
    std::string name = n <= 32   ? "ttyS" + std::to_string(n - 1)
                       : n <= 64 ? "ttyUSB" + std::to_string(n - 33)
                                 : "ttyACM" + std::to_string(n - 65);
    info.device = "/dev/" + name;
    std::error_code ec;
    // Resolving the symlinks makes the parents real device directories. With the error_code form a
    // missing tty does not throw; ec is set and the loop is skipped.
    auto device = std::filesystem::canonical("/sys/class/tty/" + name + "/device", ec);
    for (auto dir = device; !ec && !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "idVendor")) {
            info.usb_id = read_line(dir / "idVendor") + ":" + read_line(dir / "idProduct");
            // Stops at the nearest ancestor with ids; going on could reach a hub higher up and
            // report that instead.
            break;
        }
    }
#endif
    return info;
}

int run_ports(Context& context) {
    Output out(context.link.json);
    uint8_t flags[256] = {};
    GetComList(flags);
    std::vector<std::vector<Field>> rows;
    for (int i = 0; i < 256; ++i) {
        if (!flags[i]) continue;
        int n = i + 1;
        PortInfo info = describe_port(n);
        rows.push_back({field("port", "COM" + std::to_string(n)), field("device", info.device),
                        field("usb", info.usb_id)});
    }
    out.table("serial ports", {"port", "device", "usb"}, rows);
    int usb = OpenUDisk();
    // The last error is read before CloseUDisk, so closing cannot change it.
    out.section("usb disk module",
                {field_raw("answers", usb ? "yes" : "no", usb ? "true" : "false"),
                 field("last link error", static_cast<int64_t>(GetLastCommErr()))});
    CloseUDisk();
    return kOk;
}

// Sends 0x0301 without data and keeps the status; the reply bytes are dropped. The call is given
// no buffer capacity, so the buffer has the largest reply payload size.
int link_check(uint16_t* status) {
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint32_t length = 0;
    return CommonProtocal(0x0301, status, nullptr, 0, reply, &length, GetTimeOutValue());
}

int run_info(Context& context) {
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    Output out(context.link.json);
    uint16_t status = 0;
    // Taken after the session is open, so the time leaves out the opening; 12345 us prints as
    // 12.345 ms.
    uint64_t start = now_us();
    int result = link_check(&status);
    if (result != VORLIX_COMMON_OK) {
        explain_link_failure("link check got no valid reply (result " + std::to_string(result) +
                             ")");
        return kLinkFailure;
    }
    char round_trip[32];
    std::snprintf(round_trip, sizeof round_trip, "%.3f",
                  static_cast<double>(now_us() - start) / 1000);
    out.section("link", {field("library", GetDLLVersion()),
                         field_raw("status", status_text(status), std::to_string(status)),
                         field_raw("round trip", std::string(round_trip) + " ms", round_trip)});
    if (status != 0)
        return fail(kModuleStatus, "link check: module status " + status_text(status), false);
    return kOk;
}

int run_raw(Context& context, const std::string& code_text, const std::string& hex) {
    char* end = nullptr;
    // Base 0 follows the prefix: 0x0301 is 769, while 0301 is octal and gives 193.
    unsigned long code = std::strtoul(code_text.c_str(), &end, 0);
    bool ok = false;
    std::vector<uint8_t> data = parse_hex(hex, &ok);
    // The limits make the 16-bit casts below lossless; data may have at most 65531 bytes. A
    // character left over after the number fails the *end test.
    if (*end != '\0' || code > 0xFFFF || !ok || data.size() > 0xFFFF - 4) {
        return fail(kUsage, "raw CODE [HEX]: CODE up to 0xFFFF, HEX an even number of digits");
    }
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    uint16_t status = 0;
    std::vector<uint8_t> reply(VORLIX_MAX_REPLY_PAYLOAD);
    uint32_t length = 0;
    int result = CommonProtocal(static_cast<uint16_t>(code), &status, data.data(),
                                static_cast<uint16_t>(data.size()), reply.data(), &length,
                                GetTimeOutValue());
    // These two results leave no reply to show. The others go on, so a short or damaged reply is
    // still printed before the command fails.
    if (result == VORLIX_COMMON_SEND_FAILED || result == VORLIX_COMMON_RECEIVE_FAILED) {
        explain_link_failure(result == VORLIX_COMMON_SEND_FAILED ? "sending failed" : "no reply");
        return kLinkFailure;
    }
    Output out(context.link.json);
    out.section("reply", {field("result", static_cast<int64_t>(result)),
                          field_raw("status", status_text(status), std::to_string(status)),
                          field("length", static_cast<int64_t>(length)),
                          field_raw("payload", to_hex(reply.data(), length),
                                    json_string(to_hex(reply.data(), length)))});
    if (!out.json() && length) std::printf("%s", hex_dump(reply.data(), length).c_str());
    // The frame result is judged before the status, because a status from a damaged reply would
    // not be the module's answer.
    if (result != VORLIX_COMMON_OK) {
        return fail(kLinkFailure, result == VORLIX_COMMON_REPLY_TOO_SHORT
                                      ? "the reply was shorter than a status frame"
                                      : "the reply failed its frame check");
    }
    if (status != 0) return fail(kModuleStatus, "module status " + status_text(status), false);
    return kOk;
}

}  // namespace

void add_link_commands(CLI::App& app, Context& context) {
    auto* ports =
        app.add_subcommand("ports", "List serial ports and whether a USB disk module answers");
    ports->callback([&context] { context.run = [&context] { return run_ports(context); }; });

    auto* info = app.add_subcommand("info", "Link check and what the module tells about itself");
    info->callback([&context] { context.run = [&context] { return run_info(context); }; });

    auto* raw = app.add_subcommand("raw", "Send any command code, show the reply as a hex dump");
    // Shared strings outlive this function: parsing fills them and the stored run function reads
    // them later.
    auto code = std::make_shared<std::string>();
    auto hex = std::make_shared<std::string>();
    raw->add_option("code", *code, "command code, e.g. 0x0301")->required();
    raw->add_option("hex", *hex, "request data as hex digits");
    raw->callback([&context, code, hex] {
        context.run = [&context, code, hex] { return run_raw(context, *code, *hex); };
    });
}

}  // namespace vorlix_cli
