// Shared pieces of the vorlix command-line host: link options, the session that opens the link,
// output in text or JSON, and exit codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorlix/vorlix.h"

namespace CLI {
class App;
}

namespace vorlix_cli {

// Exit codes of every subcommand.
enum Exit : int {
    kOk = 0,            // done, the module answered status 0
    kModuleStatus = 1,  // the module answered with a non-zero status
    kUsage = 2,         // bad arguments
    kLinkFailure = 3,   // the link could not be opened, or a request got no reply
    kFileError = 4,     // a file could not be read or written
};

struct LinkOptions {
    std::string port;  // serial port; empty: the USB disk link
    uint32_t baud = 57600;
    bool usb = false;
    uint32_t address = 0;
    uint32_t password = 0;
    uint16_t timeout_ms = 2000;
    bool sim = false;  // start the built-in simulator and talk to it
    // Control lines applied to the built-in simulator before the command ("fault no-reply").
    std::vector<std::string> sim_lines;
    // COM port number of an external simulator's control line (0: none), for the virtual
    // fingers of the guided flows when the simulator sits behind a serial port.
    uint32_t sim_control_port = 0;
    bool json = false;
};

// One value of a result, printed as "key: value" or as a JSON member.
struct Field {
    std::string key;
    std::string text;  // as printed in text mode
    std::string json;  // JSON literal (number, string, object, array)
};

Field field(const std::string& key, const std::string& value);
Field field(const std::string& key, int64_t value);
Field field_hex(const std::string& key, uint32_t value, int digits);
Field field_raw(const std::string& key, const std::string& text, const std::string& json);
std::string json_string(const std::string& text);
// The fields as one JSON object.
std::string json_object(const std::vector<Field>& fields);

class Output {
  public:
    explicit Output(bool json) : json_(json) {}
    bool json() const { return json_; }
    // A titled group of fields (text) / an object member (JSON).
    void section(const std::string& title, const std::vector<Field>& fields);
    // A table: header row and rows (text) / an array of objects (JSON).
    void table(const std::string& title, const std::vector<std::string>& columns,
               const std::vector<std::vector<Field>>& rows);
    void line(const std::string& text);  // text mode only
    // Prints the collected JSON document (JSON mode).
    void finish();

  private:
    bool json_;
    std::vector<std::pair<std::string, std::string>> members_;
};

// A progress display for transfers: a bar with bytes, rate and time left on a terminal, a plain
// line at the end otherwise.
class Progress {
  public:
    Progress(const std::string& what, uint64_t total, bool quiet);
    void update(uint64_t done);
    void done();

  private:
    std::string what_;
    uint64_t total_;
    bool tty_;
    bool quiet_;
    uint64_t started_us_;
    uint64_t last_us_ = 0;
};

// The link of one run: opens it from the options (starting the simulator for --sim).
class Session {
  public:
    explicit Session(const LinkOptions& options);
    ~Session();
    // Opens the link; on failure prints why and returns false.
    bool open();
    const LinkOptions& options() const { return options_; }
    // Whether the built-in simulator is behind the link.
    bool simulated() const { return sim_ != nullptr; }
    // Whether control lines reach a simulator (built in, or through --sim-control).
    bool controllable() const { return sim_ != nullptr || control_port_ != nullptr; }
    // Control line for the simulator (placing a virtual finger, faults, ...).
    bool sim_control(const std::string& line);

  private:
    struct Sim;
    LinkOptions options_;
    std::unique_ptr<Sim> sim_;
    FlexComPort* control_port_ = nullptr;
};

// Prints a library failure with the last link and system errors.
void explain_link_failure(const std::string& what);
// The last link error code (GetLastCommErr) in words.
const char* link_error_meaning(uint32_t link_error);
// Name of a module status code for the statuses the simulator documents, or "".
std::string status_name(uint16_t status);
std::string status_text(uint16_t status);

std::vector<uint8_t> parse_hex(const std::string& text, bool* ok);
std::string to_hex(const uint8_t* data, size_t length);
std::string hex_dump(const uint8_t* data, size_t length);
uint64_t now_us();

// Each family of subcommands registers itself on the app; `run` is set to the chosen action.
struct Context {
    LinkOptions link;
    std::function<int()> run;
};

// Prompts and notes for the user: standard error, so that --json output stays a document.
void note(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
bool read_file(const std::string& path, std::vector<uint8_t>* data);
bool write_file(const std::string& path, const uint8_t* data, size_t length);
// Parses a number in decimal or 0x hex up to max; false for anything else.
bool parse_number(const std::string& text, uint64_t max, uint64_t* value);

void add_link_commands(CLI::App& app, Context& context);
void add_fingerprint_commands(CLI::App& app, Context& context);
void add_firmware_commands(CLI::App& app, Context& context);
void add_crypto_commands(CLI::App& app, Context& context);
void add_image_commands(CLI::App& app, Context& context);
void add_face_commands(CLI::App& app, Context& context);
void add_demo_command(CLI::App& app, Context& context);
void add_console_command(CLI::App& app, Context& context);

}  // namespace vorlix_cli
