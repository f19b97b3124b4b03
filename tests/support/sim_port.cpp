/*
 * Puts a simulated module behind a serial port, with one implementation per platform. On Windows
 * the module runs in another process, so the object holds only a control line, over which it sends
 * text commands and reads the answers. Elsewhere the object owns the module and a pseudo-terminal
 * server, and commands are applied to the module directly. Both constructors first point the SCSI
 * layer at an empty bus, then set the name and the availability that a test has to check before
 * using the port.
 */
#include "sim_port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/serial_port.h"
#include "platform/platform.h"
#include "scsi_device.h"

namespace vorlix::testing {
namespace {
// Serial tests use the real serial backend; the SCSI layer goes to an empty bus so that no test
// ever sends a vendor command to a real disk. The rest of the installed platform is kept.
void keep_scsi_off_real_disks() {
    // Static because the installed platform still points at this bus after the function returns.
    static sim::ScsiBus no_disks;
    platform::Platform p = platform::current();
    p.scsi = &no_disks;
    platform::install(p);
}
}  // namespace
}  // namespace vorlix::testing

namespace vorlix::testing {
bool sim_required() {
    const char* value = std::getenv("VORLIX_REQUIRE_SIM");
    return value != nullptr && std::strcmp(value, "1") == 0;
}
}  // namespace vorlix::testing

#if defined(_WIN32)

namespace vorlix::testing {

namespace {
constexpr int kPool[] = {5, 6, 7, 12};
constexpr int kControlOffset = 20;
}  // namespace

struct SimPort::Impl {
    std::unique_ptr<platform::SerialDevice> control;
};

SimPort::SimPort(int slot) : impl_(std::make_unique<Impl>()) {
    keep_scsi_off_real_disks();
    // The slot is not range-checked: only 0 to 3 index the pool. Slot 3 gives COM12, with its
    // control line on COM32.
    number_ = kPool[slot];
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", number_);
    name_ = name;
    impl_->control = platform::native().serial->open(
        SerialPort::device_name(static_cast<uint32_t>(number_ + kControlOffset)));
    if (!impl_->control) return;
    platform::SerialTimeouts t;
    t.read_interval = 0xFFFFFFFFu;
    t.write_constant = 2000;
    impl_->control->set_timeouts(t);
    // The module keeps running between tests, so it is reset here; without an "ok" the port counts
    // as unavailable.
    available_ = control("reset");
}

SimPort::~SimPort() = default;

bool SimPort::control(const std::string& line) {
    if (!impl_->control) return false;
    std::string text = line + "\n";
    uint32_t written = 0;
    if (!impl_->control->write(reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<uint32_t>(text.size()), &written)) {
        return false;
    }
    // Wait for the module's "ok" or "error: ..." line.
    std::string answer;
    auto& clock = *platform::native().clock;
    const uint64_t deadline = clock.now_us() + 3000000;
    while (clock.now_us() < deadline) {
        uint32_t queued = 0;
        impl_->control->clear_errors(&queued);
        if (queued == 0) {
            impl_->control->wait_input(10000);
            continue;
        }
        uint8_t buffer[256];
        uint32_t got = 0;
        impl_->control->read_queued(buffer, queued < sizeof buffer ? queued : sizeof buffer, &got);
        answer.append(reinterpret_cast<char*>(buffer), got);
        // Judged only once a newline is in, because the answer may come in pieces. Any line that
        // does not start with "ok" counts as a refusal.
        if (answer.find('\n') != std::string::npos) return answer.rfind("ok", 0) == 0;
    }
    return false;
}

bool SimPort::disconnect() { return false; }

sim::Module* SimPort::module() { return nullptr; }

}  // namespace vorlix::testing

#else

#include "control.h"
#include "face_module.h"
#include "fingerprint_module.h"
#include "pty_server.h"
#include "sim_module.h"

namespace vorlix::testing {

// The module comes first because the other members are built on a reference to it; it is also
// destroyed last.
struct SimPort::Impl {
    sim::Module module;
    sim::FingerprintModule fingerprint{module};
    sim::FaceModule face{module};
    sim::PtyServer server{module};
};

SimPort::SimPort(int) : impl_(std::make_unique<Impl>()) {
    keep_scsi_off_real_disks();
    available_ = impl_->server.start();
    name_ = impl_->server.path();
}

SimPort::~SimPort() { impl_->server.stop(); }

bool SimPort::control(const std::string& line) {
    std::string error;
    return sim::apply_control(impl_->module, line, &error);
}

bool SimPort::disconnect() {
    // Only the server goes: module() stays valid, and the destructor calls stop() a second time.
    impl_->server.stop();
    return true;
}

sim::Module* SimPort::module() { return &impl_->module; }

}  // namespace vorlix::testing

#endif
