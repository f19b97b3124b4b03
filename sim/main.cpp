// vorlix-sim: a simulated module on a pseudo-terminal.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "control.h"
#include "pty_server.h"
#include "sim_module.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void usage() {
    std::puts(
        "usage: vorlix-sim [--link PATH] [--quiet] [control line ...]\n"
        "Serves a simulated module on a pseudo-terminal and prints the path of its serial port.\n"
        "  --link PATH   also make PATH a symbolic link to that port\n"
        "  --once TEXT   apply a control line at start (may repeat); see README\n"
        "Control lines are also read from standard input, one per line. Ends on SIGINT/SIGTERM.");
}

}  // namespace

int main(int argc, char** argv) {
    std::string link_path;
    vorlix::sim::Module module;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (arg == "--link" && i + 1 < argc) {
            link_path = argv[++i];
        } else if (arg == "--once" && i + 1 < argc) {
            std::string error;
            if (!vorlix::sim::apply_control(module, argv[++i], &error)) {
                std::fprintf(stderr, "vorlix-sim: %s\n", error.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "vorlix-sim: unknown argument %s\n", arg.c_str());
            usage();
            return 2;
        }
    }

    vorlix::sim::PtyServer server(module);
    if (!server.start()) {
        std::fprintf(stderr, "vorlix-sim: no pseudo-terminal available\n");
        return 1;
    }
    if (!link_path.empty()) {
        unlink(link_path.c_str());
        if (symlink(server.path().c_str(), link_path.c_str()) != 0) {
            std::fprintf(stderr, "vorlix-sim: cannot create %s\n", link_path.c_str());
            return 1;
        }
    }
    std::printf("%s\n", server.path().c_str());
    std::fflush(stdout);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::thread control([&module] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::string error;
            if (!vorlix::sim::apply_control(module, line, &error)) {
                std::fprintf(stderr, "vorlix-sim: %s\n", error.c_str());
            }
        }
    });
    control.detach();
    while (!g_stop) pause();
    server.stop();
    if (!link_path.empty()) unlink(link_path.c_str());
    return 0;
}
