// vorlix-sim: a simulated module on a pseudo-terminal or a TCP port.
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "control.h"
#include "face_module.h"
#include "fingerprint_module.h"
#if !defined(_WIN32)
#include "pty_server.h"
#endif
#include "sim_module.h"
#include "tcp_server.h"

namespace {

// A flag of this type may be written from a signal handler; main polls it every 50 ms, so the
// orderly shutdown runs on the main thread and not inside the handler.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void usage() {
    std::puts(
        "usage: vorlix-sim [--link PATH] [--listen HOST:PORT [--rfc2217]] [--control PATH]\n"
        "                  [--once TEXT ...]\n"
        "Serves a simulated module on a pseudo-terminal and prints the path of its serial port,\n"
        "or with --listen on a TCP port and prints HOST:PORT.\n"
        "  --link PATH   also make PATH a symbolic link to that port\n"
        "  --listen HOST:PORT  serve over TCP instead (a numeric address; 127.0.0.1 keeps it\n"
        "                to this machine; PORT 0 picks a free port); the host connects with\n"
        "                socket://HOST:PORT\n"
        "  --rfc2217     with --listen: speak the Telnet COM port control (rfc2217://HOST:PORT)\n"
        "  --control PATH  serve control lines on a second pseudo-terminal linked at PATH\n"
        "  --once TEXT   apply a control line at start (may repeat); see README\n"
        "Control lines are also read from standard input, one per line. Ends on SIGINT/SIGTERM.");
}

#if !defined(_WIN32)
// A second pseudo-terminal that takes control lines and answers "ok" or "error: ..." per line:
// lets a host that cannot reach our standard input (a test under wine) steer the module.
bool serve_control_pty(vorlix::sim::Module& module, const std::string& link_path) {
    // O_NOCTTY keeps this terminal from becoming the controlling terminal of the process.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return false;
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the line up
    if (slave >= 0) {
        // Raw mode turns echo off. With echo on, each "ok" written to the master would come back
        // to the master as input and be taken for a control line.
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    // symlink() fails if the path exists, so a link left by an earlier run has to go first.
    unlink(link_path.c_str());
    if (symlink(name, link_path.c_str()) != 0) return false;
    // The thread gets its own copy of the descriptor and has no stop flag: it runs until the
    // process ends, hence the detach below.
    std::thread([master, &module] {
        std::string pending;
        char buffer[512];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                // After a hangup poll() can report the descriptor ready at once while read() gives
                // nothing; the short sleep keeps the loop from spinning.
                usleep(5000);
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            // Input arrives in arbitrary pieces, so an unfinished line stays in pending until its
            // end comes. Either CR or LF ends a line: "a\r\nb" gives "a", then an empty line
            // between CR and LF that is skipped, and "b" waits for its own terminator.
            while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.empty()) continue;
                std::string error;
                std::string answer = vorlix::sim::apply_control(module, line, &error)
                                         ? "ok\n"
                                         : "error: " + error + "\n";
                if (write(master, answer.data(), answer.size()) < 0) break;
            }
        }
    }).detach();
    return true;
}
#endif

}  // namespace

// Exit codes: 0 after a signal or --help, 2 for arguments that cannot be used, including a --once
// line that is refused, and 1 when a port, link or control line cannot be set up.
int main(int argc, char** argv) {
    std::string link_path;
    std::string control_path;
    std::string listen;
    bool rfc2217 = false;
    // The module and the parts attached to it are built before the arguments are read, because
    // --once acts on the module inside the loop. The parts take the module by reference, so it is
    // declared first and destroyed last.
    vorlix::sim::Module module;
    vorlix::sim::FingerprintModule fingerprint(module);
    vorlix::sim::FaceModule face(module);  // face commands beside the fingerprint ones
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (arg == "--link" && i + 1 < argc) {
            // The i + 1 < argc test means an option that lacks its value, as the last argument,
            // falls through to the unknown argument branch.
            link_path = argv[++i];
        } else if (arg == "--listen" && i + 1 < argc) {
            listen = argv[++i];
        } else if (arg == "--rfc2217") {
            rfc2217 = true;
        } else if (arg == "--control" && i + 1 < argc) {
            control_path = argv[++i];
        } else if (arg == "--once" && i + 1 < argc) {
            // Applied at once, so several --once lines take effect in the order given and before
            // any host can connect.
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

    // Checked after the loop because --rfc2217 may come before --listen on the command line.
    if (rfc2217 && listen.empty()) {
        std::fprintf(stderr, "vorlix-sim: --rfc2217 needs --listen\n");
        return 2;
    }
    // Built in both modes but started only with --listen; the protocol has to be known here, which
    // is why the arguments are parsed first.
    vorlix::sim::TcpServer tcp(
        module, rfc2217 ? vorlix::sim::TcpProtocol::Rfc2217 : vorlix::sim::TcpProtocol::Raw);
#if !defined(_WIN32)
    vorlix::sim::PtyServer pty(module);
#endif
    if (!listen.empty()) {
        if (!link_path.empty()) {
            std::fprintf(stderr, "vorlix-sim: --link names a pseudo-terminal; not with --listen\n");
            return 2;
        }
        std::string host, error;
        uint16_t port = 0;
        // The short circuit starts the server only with a parsed address; whichever step fails
        // supplies the error text printed below.
        if (!vorlix::sim::parse_listen_address(listen, &host, &port, &error) ||
            !tcp.start(host, port, &error)) {
            std::fprintf(stderr, "vorlix-sim: --listen %s: %s\n", listen.c_str(), error.c_str());
            return 1;
        }
        // A colon in the host marks an IPv6 address, which needs brackets to set it apart from the
        // port: "::1" with port 5000 prints as [::1]:5000. The port comes from the server, not
        // from the argument, since port 0 asks for a free one.
        const bool v6 = host.find(':') != std::string::npos;
        std::printf("%s%s%s:%u\n", v6 ? "[" : "", host.c_str(), v6 ? "]" : "", tcp.port());
    } else {
#if defined(_WIN32)
        std::fprintf(stderr,
                     "vorlix-sim: Windows has no pseudo-terminals: use --listen HOST:PORT\n");
        return 2;
#else
        if (!pty.start()) {
            std::fprintf(stderr, "vorlix-sim: no pseudo-terminal available\n");
            return 1;
        }
        if (!link_path.empty()) {
            unlink(link_path.c_str());
            if (symlink(pty.path().c_str(), link_path.c_str()) != 0) {
                std::fprintf(stderr, "vorlix-sim: cannot create %s\n", link_path.c_str());
                return 1;
            }
        }
        std::printf("%s\n", pty.path().c_str());
#endif
    }
#if !defined(_WIN32)
    if (!control_path.empty() && !serve_control_pty(module, control_path)) {
        std::fprintf(stderr, "vorlix-sim: cannot serve control line at %s\n", control_path.c_str());
        return 1;
    }
#else
    if (!control_path.empty()) {
        std::fprintf(stderr, "vorlix-sim: --control needs a pseudo-terminal (not on Windows)\n");
        return 2;
    }
#endif
    // On a pipe stdout is fully buffered, so a parent process waiting for the address would see
    // nothing without this. By now the control line is served too, so such a parent can use both.
    std::fflush(stdout);

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // End of input ends just this thread; the module keeps serving. A refused line is reported on
    // stderr and reading goes on.
    std::thread control([&module] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::string error;
            if (!vorlix::sim::apply_control(module, line, &error)) {
                std::fprintf(stderr, "vorlix-sim: %s\n", error.c_str());
            }
        }
    });
    // getline() may block for as long as standard input stays open, so joining this thread would
    // hold up the shutdown.
    control.detach();
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tcp.stop();
#if !defined(_WIN32)
    pty.stop();
    if (!link_path.empty() && listen.empty()) unlink(link_path.c_str());
#endif
    return 0;
}
