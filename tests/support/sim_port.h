// A serial port with a simulated module behind it, for integration tests.
// On Linux the module runs in this process on a pseudo-terminal. On Windows (under wine) the
// test script starts one vorlix-sim per port of a fixed pool, mapped to COM ports, each with a
// control line on a second COM port; the module is reset when a test takes its port.
#pragma once

#include <memory>
#include <string>

namespace vorlix::sim {
class Module;
}

namespace vorlix::testing {

class SimPort {
  public:
    // `slot` picks one port of the pool: 0 -> COM5, 1 -> COM6, 2 -> COM7, 3 -> COM12 on Windows.
    explicit SimPort(int slot = 0);
    ~SimPort();
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    // Whether a simulated module is there (false under wine when the pool was not started).
    bool available() const { return available_; }
    // The name to pass to ConfigCommParameterCom: a device path on Linux, "COMn" on Windows.
    const std::string& name() const { return name_; }
    // The port number n of "COMn" (Windows only; 0 on Linux).
    int number() const { return number_; }
    // Applies a control line to the module ("fault truncate 12", "answer 0x0301 0 0a0b", ...).
    bool control(const std::string& line);
    // Takes the module away as an unplugged cable does: it stops answering mid-reply and the
    // line hangs up. Linux only (false on Windows, where the pool's modules are shared).
    bool disconnect();
    // The in-process module (Linux only; null on Windows).
    sim::Module* module();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool available_ = false;
    std::string name_;
    int number_ = 0;
};

}  // namespace vorlix::testing

namespace vorlix::testing {
// Whether the test run promised a simulator pool (VORLIX_REQUIRE_SIM=1): then a missing module
// is a failure, not a skip.
bool sim_required();
}  // namespace vorlix::testing

// Skips the current test when the simulated module cannot be reached.
#define REQUIRE_SIM(port)                                                                      \
    do {                                                                                       \
        if (!(port).available()) {                                                             \
            if (::vorlix::testing::sim_required()) FAIL() << "simulated module not reachable"; \
            GTEST_SKIP() << "no simulated module on this port";                                \
        }                                                                                      \
    } while (0)
