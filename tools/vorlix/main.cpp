// vorlix: the command-line host of the Vorlix library.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "vorlix/vorlix.h"

namespace {

using namespace vorlix_cli;

// The link options every subcommand shares.
void add_link_options(CLI::App& app, LinkOptions& link) {
    // The options write straight into link while app parses, so the LinkOptions passed in must
    // outlive the parse.
    app.add_option("--port", link.port,
                   "serial port: COM3, /dev/ttyUSB0 (default: the USB disk link)");
    // capture_default_str reads the variable at this moment, so the help text shows the value link
    // holds before parsing.
    app.add_option("--baud", link.baud, "baud rate of the serial port (10 and up)")
        ->capture_default_str();
    app.add_flag("--usb", link.usb, "use the USB disk link (the default without --port)");
    app.add_option("--address", link.address, "device address")->capture_default_str();
    app.add_option("--password", link.password, "module password")->capture_default_str();
    app.add_option("--timeout", link.timeout_ms, "timeout in milliseconds (40 and up)")
        ->capture_default_str();
    app.add_flag("--sim", link.sim,
                 "start the built-in simulator and talk to it (each run starts with an empty "
                 "store unless --sim-store keeps it)");
    app.add_option("--sim-line", link.sim_lines,
                   "control line for the simulator (--sim or --sim-control), applied at start "
                   "(repeatable), e.g. \"fault delay 50\"");
    app.add_option("--sim-control", link.sim_control_port,
                   "COM port number of an external simulator's control line (virtual fingers "
                   "for a simulator behind --port)");
    app.add_option("--sim-store", link.sim_store,
                   "with --sim: keep the simulator's template store in this file between runs");
    app.add_flag("--json", link.json,
                 "print results as one JSON document (failures too, as its \"error\" member)");
    app.add_flag("-q,--quiet", link.quiet, "no progress display");
}

// A parse error in the run's words: an unknown subcommand is named as one.
int parse_failure(CLI::App& app, const CLI::ParseError& e, bool json) {
    // Help and version requests reach this function as parse errors with exit code 0. app.exit
    // prints their text, and the run ends well without finish_run, even with --json.
    if (e.get_exit_code() == 0) {  // --help
        app.exit(e);
        return kOk;
    }
    std::string message = e.what();
    // With no subcommand recognised, the message is chosen here. Leftover words are tested before
    // RequiredError, because an unknown word also leaves the required subcommand missing: "vorlix
    // frob" should name frob, not say that no command was given. A leftover that starts with "-"
    // is an option, so it is not reported as a command.
    if (app.get_subcommands().empty()) {
        const auto extras = app.remaining();
        if (!extras.empty() && !extras.front().empty() && extras.front()[0] != '-') {
            message = "unknown command \"" + extras.front() + "\" (vorlix --help lists them)";
        } else if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
            message = "no command given (vorlix --help lists them)";
        }
    }
    fail(kUsage, message);
    // The hint is plain text, so it is left out when the result is to be JSON.
    if (!json) std::fprintf(stderr, "Run with --help for more information.\n");
    return finish_run(json, kUsage);
}

}  // namespace

// Sets up the options, parses, checks the link options, and only then runs the chosen command.
// Parsing does not do the command's work here: that waits in context.run until the trace settings,
// progress display and interrupt handler are in place.
int main(int argc, char** argv) {
    CLI::App app{"vorlix — drive fingerprint and face modules from the command line"};
    app.require_subcommand(1);
    // File arguments like /data/fw.bin are paths on every system, never "/option" switches.
    app.allow_windows_style_options(false);
    app.footer(
        "Exit codes: 0 ok, 1 the module answered a non-zero status, 2 usage, 3 link failure, "
        "4 file error, 130 interrupted (Ctrl-C).");
    app.set_version_flag("--version", host_version(), "library and host version");
    Context context;
    LinkOptions& link = context.link;
    add_link_options(app, link);
    std::string trace_target;
    std::string trace_bytes;
    CLI::Option* trace = app.add_option(
        "--trace", trace_target,
        "protocol trace of every frame, wait and SCSI transfer: to standard error, or appended "
        "to FILE (pcap:FILE writes a capture file for Wireshark)");
    // The value is optional, so a bare --trace leaves trace_target empty.
    trace->expected(0, 1)->type_name("[FILE]");
    // Any other value fails the parse and ends in parse_failure.
    app.add_option("--trace-bytes", trace_bytes, "data bytes shown per frame: 64 (default) or all")
        ->check(CLI::IsMember({"64", "all"}));

    add_link_commands(app, context);
    add_fingerprint_commands(app, context);
    add_image_commands(app, context);
    add_firmware_commands(app, context);
    add_face_commands(app, context);
    add_crypto_commands(app, context);
    add_demo_command(app, context);
    add_console_command(app, context);

    // Known before parsing, so that a parse error is reported as JSON too.
    bool json = false;
    for (int i = 1; i < argc; ++i) json = json || std::strcmp(argv[i], "--json") == 0;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Uses the flag found by the scan above, since a failed parse may not have filled
        // link.json.
        return parse_failure(app, e, json);
    }
    if (!check_link_options(link)) return finish_run(link.json, kUsage);
    // count() tells a bare --trace from none at all, as trace_target is empty in both cases. Bare
    // --trace sets the variable to "1", "--trace t.log" sets it to "t.log". A --trace-bytes value
    // is passed on only together with --trace.
    if (trace->count() != 0) {
        set_environment("VORLIX_TRACE", trace_target.empty() ? "1" : trace_target);
        if (!trace_bytes.empty()) set_environment("VORLIX_TRACE_BYTES", trace_bytes);
    }
    set_progress_shown(!link.quiet && !link.json);
    install_interrupt_handler(link.json);
    // An empty context.run would throw when called, so it is tested first and counts as a usage
    // error.
    return finish_run(link.json, context.run ? context.run() : kUsage);
}
