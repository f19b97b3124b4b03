// A serial device server no one here wrote: Debian's ser2net in front of the simulated module on a
// pseudo-terminal, raw and with the COM port control, reached through socket:// and rfc2217:// on
// 127.0.0.1 at a port chosen at run time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "network_flows.h"
#include "sim_port.h"
#include "tcp_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A port no one listens on at this moment (the system's choice of a free one).
uint16_t free_port() {
    vorlix::sim::Module module;
    vorlix::sim::TcpServer probe(module);
    std::string error;
    return probe.start("127.0.0.1", 0, &error) ? probe.port() : 0;
}

bool have_ser2net() { return std::system("command -v ser2net >/dev/null 2>&1") == 0; }

class Ser2net {
  public:
    ~Ser2net() { stop(SIGTERM); }

    // Starts ser2net for `device` on a free port; the connection is tried until it works.
    bool start(const std::string& device, bool telnet) {
        char folder[] = "/tmp/vorlix-ser2net-XXXXXX";
        if (mkdtemp(folder) == nullptr) return false;
        folder_ = folder;
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_port();
            const std::string config = folder_ + "/ser2net.yaml";
            std::ofstream(config) << "connection: &module\n"
                                  << "  accepter: " << (telnet ? "telnet(rfc2217),tcp," : "tcp,")
                                  << "127.0.0.1," << port_ << "\n"
                                  << "  connector: serialdev," << device << ",115200n81,local\n";
            const std::string pid_path = folder_ + "/pid";
            const char* argv[] = {"ser2net",        "-n",   "-u", "-c", config.c_str(), "-P",
                                  pid_path.c_str(), nullptr};
            // Its notes (no mDNS here) would only clutter the test's output.
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
            const int spawned =
                posix_spawnp(&pid_, "ser2net", &quiet, nullptr, const_cast<char**>(argv), environ);
            posix_spawn_file_actions_destroy(&quiet);
            if (spawned != 0) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(100ms);
            int wstatus = 0;
            if (waitpid(pid_, &wstatus, WNOHANG) == 0) return true;  // running: listening
            pid_ = -1;  // the port was taken in between: another one
        }
        return false;
    }

    void stop(int signal) {
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!folder_.empty()) {
            std::remove((folder_ + "/ser2net.yaml").c_str());
            std::remove((folder_ + "/pid").c_str());
            rmdir(folder_.c_str());
            folder_.clear();
        }
    }

    uint16_t port() const { return port_; }

  private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::string folder_;
};

// The baud rate the pseudo-terminal is set to, as termios reports it.
speed_t pty_speed(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return B0;
    termios tio{};
    speed_t speed = tcgetattr(fd, &tio) == 0 ? cfgetospeed(&tio) : B0;
    close(fd);
    return speed;
}

class Ser2netLink : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        sim = std::make_unique<vorlix::testing::SimPort>(0);
        REQUIRE_SIM(*sim);
        if (!have_ser2net()) {
            if (vorlix::testing::sim_required()) FAIL() << "ser2net is not installed";
            GTEST_SKIP() << "ser2net is not installed (scripts/deps.sh installs it)";
        }
        ASSERT_TRUE(server.start(sim->name(), telnet()));
        name = std::string(telnet() ? "rfc2217://" : "socket://") +
               "127.0.0.1:" + std::to_string(server.port());
        // ser2net may take a moment to listen.
        ASSERT_TRUE(open_within(115200, 3s)) << name;
    }
    void TearDown() override { CommClose(); }

    bool telnet() const { return GetParam(); }

    bool open_within(uint32_t baud, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ConfigCommParameterCom(name.c_str(), baud, 8, 0, 0, 0, 0) == 1) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::unique_ptr<vorlix::testing::SimPort> sim;
    Ser2net server;
    std::string name;
};

INSTANTIATE_TEST_SUITE_P(Modes, Ser2netLink, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Rfc2217" : "Raw"; });

TEST_P(Ser2netLink, CarriesTheModulesFlows) {
    auto control = [this](const std::string& line) { return sim->control(line); };
    vorlix::testing::expect_link_check("first");
    vorlix::testing::expect_enrol_and_search(control);
    vorlix::testing::expect_template_round_trip();
    vorlix::testing::expect_image_upload(*sim->module());
}

// Through the COM port control the baud rate reaches the pseudo-terminal; a raw port takes any
// setting and leaves the server's line as the server set it.
TEST_P(Ser2netLink, BaudRateReachesThePseudoTerminalOnlyThroughTheComPortControl) {
    vorlix::testing::expect_link_check("at 115200");
    const speed_t servers_own = pty_speed(sim->name());
    if (telnet()) {
        EXPECT_EQ(servers_own, B115200);
    }
    const struct {
        uint32_t baud;
        speed_t code;
    } rates[] = {{9600, B9600}, {57600, B57600}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.baud);
        CommClose();
        ASSERT_TRUE(open_within(r.baud, 3s));
        // A raw port's open does not wait for the server's side: a reply shows the line is up.
        vorlix::testing::expect_link_check("after the change");
        EXPECT_EQ(pty_speed(sim->name()), telnet() ? r.code : servers_own);
    }
}

TEST_P(Ser2netLink, ServerGoneMidReplyFailsWithinTheTimeout) {
    ASSERT_TRUE(sim->control("fault split 8 3000"));
    std::thread vanish([this] {
        std::this_thread::sleep_for(200ms);
        server.stop(SIGKILL);
    });
    const auto started = std::chrono::steady_clock::now();
    uint16_t status = 0;
    EXPECT_NE(vorlix::testing::link_check(&status), VORLIX_COMMON_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
    vanish.join();
    const auto again = std::chrono::steady_clock::now();
    EXPECT_NE(vorlix::testing::link_check(&status), VORLIX_COMMON_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
}

}  // namespace
