// vorlix: the command-line host of the Vorlix library.
#include <CLI/CLI.hpp>

#include "cli.h"
#include "vorlix/vorlix.h"

int main(int argc, char** argv) {
    using namespace vorlix_cli;
    CLI::App app{"vorlix — drive fingerprint and face modules from the command line"};
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 ok, 1 the module answered a non-zero status, 2 usage, 3 link failure, "
        "4 file error.");
    Context context;
    LinkOptions& link = context.link;
    app.add_option("--port", link.port,
                   "serial port: COM3, /dev/ttyUSB0 (default: the USB disk link)");
    app.add_option("--baud", link.baud, "baud rate of the serial port")->capture_default_str();
    app.add_flag("--usb", link.usb, "use the USB disk link (the default without --port)");
    app.add_option("--address", link.address, "device address")->capture_default_str();
    app.add_option("--password", link.password, "module password")->capture_default_str();
    app.add_option("--timeout", link.timeout_ms, "timeout in milliseconds")->capture_default_str();
    app.add_flag("--sim", link.sim, "start the built-in simulator and talk to it");
    app.add_option("--sim-line", link.sim_lines,
                   "control line for the built-in simulator, applied at start (repeatable), "
                   "e.g. \"fault delay 50\"");
    app.add_option("--sim-control", link.sim_control_port,
                   "COM port number of an external simulator's control line (virtual fingers "
                   "for a simulator behind --port)");
    app.add_flag("--json", link.json, "print results as JSON");

    add_link_commands(app, context);
    add_fingerprint_commands(app, context);
    add_image_commands(app, context);
    add_firmware_commands(app, context);
    add_face_commands(app, context);
    add_crypto_commands(app, context);
    add_demo_command(app, context);
    add_console_command(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? kOk : kUsage;
    }
    if (link.usb && !link.port.empty()) {
        std::fprintf(stderr, "vorlix: --usb and --port exclude each other\n");
        return kUsage;
    }
    return context.run ? context.run() : kUsage;
}
