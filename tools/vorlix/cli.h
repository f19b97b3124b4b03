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
    kOk = 0,             // done, the module answered status 0
    kModuleStatus = 1,   // the module answered with a non-zero status
    kUsage = 2,          // bad arguments
    kLinkFailure = 3,    // the link could not be opened, or a request got no reply
    kFileError = 4,      // a file could not be read or written
    kInterrupted = 130,  // Ctrl-C (128 + SIGINT, as shells report it)
};

// The class of a failure as scripts see it in the JSON error object.
const char* exit_class(int exit);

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
    // File that keeps the built-in simulator's template store between runs ("": none).
    std::string sim_store;
    bool json = false;
    bool quiet = false;  // no progress display
};

// Checks option values the library would refuse, before anything is opened; prints why and
// returns false for a usage error.
bool check_link_options(const LinkOptions& options);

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
// The fields as one JSON object (member names in snake_case, as in the --json output).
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
    // Kept for the call sites: the JSON document is printed once, by finish_run.
    void finish() {}

  private:
    bool json_;
};

// Records a failure's message for the JSON error object and prints it on standard error (unless
// print is false: the output already shows it); returns exit.
int fail(int exit, const std::string& message, bool print = true);
// Ends a run: in JSON mode prints the one document of the run on standard output, with an
// "error" member (exit code, class, message) when exit is not 0. Returns exit.
int finish_run(bool json, int exit);

// Whether progress lines are shown at all: standard error is a terminal and neither --quiet nor
// --json was given.
void set_progress_shown(bool shown);
bool progress_shown();

// A progress display for transfers on a terminal: one line on standard error, updated in place
// and cut to the terminal's width, with bytes, percent, rate and time left. Nothing elsewhere.
// While it exists, Ctrl-C names it ("interrupted during <what>").
class Progress {
  public:
    Progress(const std::string& what, uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void update(uint64_t done);
    // A transfer that the library makes in one call: the line follows the time the bytes need
    // on the wire at `baud` (10 bits a byte) until done() or the destructor.
    void estimate(uint32_t baud);
    void done();

  private:
    struct Ticker;
    void draw(uint64_t done, bool estimated);
    std::string what_;
    uint64_t total_;
    bool shown_;
    bool drawn_ = false;
    uint64_t started_us_;
    uint64_t last_us_ = 0;
    std::unique_ptr<Ticker> ticker_;
};

// Ctrl-C: ends the run with exit code 130 after closing an open progress line and saying what
// was interrupted.
void install_interrupt_handler(bool json);
// What Ctrl-C interrupts now ("" for the command in general).
void set_interrupted_step(const std::string& what);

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
    bool open_serial(const std::string& port);
    struct Sim;
    LinkOptions options_;
    std::unique_ptr<Sim> sim_;
    FlexComPort* control_port_ = nullptr;
};

// Prints a failure of the serial link (no USB disk errors apply) or of the USB disk link with
// its last link and system errors, and records it for the JSON error object.
void explain_link_failure(const std::string& what);
// The library's protocol trace is switched by the environment; it reads it again when the link
// is configured.
void set_environment(const char* name, const std::string& value);
// That explanation in words: the link and, for the USB disk link, its last link and system
// errors.
std::string link_failure_reason();

// Module kinds: their status codes mean different things.
enum class ModuleKind { Fingerprint, Face };
// Name of a status code (the module kind's own codes and the ones the library writes), or "".
std::string status_name(uint16_t status, ModuleKind kind = ModuleKind::Fingerprint);
std::string status_text(uint16_t status, ModuleKind kind = ModuleKind::Fingerprint);
// Statuses the library writes for a reply that was damaged or cut short: link failures.
bool is_link_status(uint16_t status);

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
// Reads a whole file; false with the reason in *error (a folder, no such file, ...).
bool read_file(const std::string& path, std::vector<uint8_t>* data, std::string* error);
// Writes a whole file, every step checked; false with the reason in *error.
bool write_file(const std::string& path, const uint8_t* data, size_t length, std::string* error);
// The two with their failure reported: exit code 4 and "cannot read PATH: REASON".
int read_input(const std::string& path, std::vector<uint8_t>* data, const std::string& what);
int write_output(const std::string& path, const std::vector<uint8_t>& data);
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

// The library's and the host's version texts.
std::string host_version();

}  // namespace vorlix_cli
