// FlexCom: caller-held serial port objects. Each object is one more instance of the serial port
// class the main link uses; only how it opens and what the reply read reports differ.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "link/serial_port.h"
#include "vorlix/flex.h"

struct FlexComPort {
    FlexComPort() { serial.set_trace_link(vorlix::trace::Link::FlexCom); }
    // A released object takes its port along: nothing could reach the port any more.
    ~FlexComPort() { serial.close(); }

    // One call at a time on this object; calls on other objects never wait for it.
    std::mutex mutex;
    vorlix::SerialPort serial;
    uint32_t port_number = 0;
    vorlix::SerialConfig config{};
};

namespace {

using vorlix::SerialPort;

constexpr size_t kPortSlots = 64;

// The one global state of FlexCom, under its own lock (held only to look an object up, never
// over a transfer). Objects that FlexComInit forgot stay alive in `forgotten`: the caller may
// still hold and use them, and no slot refers to them any more. Shared ownership lets a call in
// progress finish on an object that another thread releases meanwhile.
struct PortTable {
    std::mutex mutex;
    std::array<std::shared_ptr<FlexComPort>, kPortSlots> slots;
    std::vector<std::shared_ptr<FlexComPort>> forgotten;
};

PortTable& table() {
    static PortTable t;
    return t;
}

// `port`, kept alive and locked for one call, when it is an object the library created and has
// not released; else empty: a stale or foreign pointer is treated as a closed object instead of
// being followed.
class LivePort {
  public:
    explicit LivePort(FlexComPort* port) {
        if (port == nullptr) return;
        {
            PortTable& t = table();
            std::lock_guard lock(t.mutex);
            auto same = [port](const std::shared_ptr<FlexComPort>& p) { return p.get() == port; };
            auto slot = std::find_if(t.slots.begin(), t.slots.end(), same);
            if (slot != t.slots.end()) {
                ref_ = *slot;
            } else {
                auto kept = std::find_if(t.forgotten.begin(), t.forgotten.end(), same);
                if (kept != t.forgotten.end()) ref_ = *kept;
            }
        }
        if (ref_) lock_ = std::unique_lock(ref_->mutex);
    }
    explicit operator bool() const { return ref_ != nullptr; }
    FlexComPort* operator->() const { return ref_.get(); }

  private:
    std::shared_ptr<FlexComPort> ref_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace

VORLIX_API void FlexComInit(void) {
    PortTable& t = table();
    std::lock_guard lock(t.mutex);
    const auto held = static_cast<size_t>(std::count_if(
        t.slots.begin(), t.slots.end(), [](const auto& slot) { return slot != nullptr; }));
    try {
        t.forgotten.reserve(t.forgotten.size() + held);
    } catch (const std::bad_alloc&) {
        // No room to keep track of them: they go as released objects do (their ports close, and
        // the caller's pointers count as closed objects), rather than live on out of reach.
        for (auto& slot : t.slots) slot.reset();
        return;
    }
    for (auto& slot : t.slots) {
        if (slot) t.forgotten.push_back(std::move(slot));
    }
}

VORLIX_API void FlexComExit(void) {
    PortTable& t = table();
    std::lock_guard lock(t.mutex);
    for (auto& slot : t.slots) slot.reset();
}

VORLIX_API int FlexComGetPtr(FlexComPort** out, uint32_t port_number, uint32_t baud_rate,
                             uint8_t data_bits, uint8_t stop_bits, uint8_t parity) {
    if (out == nullptr || baud_rate < vorlix::kMinBaudRate) return 0;
    PortTable& t = table();
    std::lock_guard lock(t.mutex);
    auto free_slot = std::find(t.slots.begin(), t.slots.end(), nullptr);
    if (free_slot == t.slots.end()) return 0;
    std::shared_ptr<FlexComPort> port;
    try {
        port = std::make_shared<FlexComPort>();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    port->port_number = port_number;
    port->config = {baud_rate, data_bits, stop_bits, parity};
    *out = port.get();
    *free_slot = std::move(port);
    return 1;
}

VORLIX_API void FlexComReleasePtr(FlexComPort* port) {
    if (port == nullptr) return;
    PortTable& t = table();
    std::lock_guard lock(t.mutex);
    for (auto& slot : t.slots) {
        if (slot.get() == port) slot.reset();
    }
}

VORLIX_API int FlexComOpen(FlexComPort* port) {
    const LivePort p(port);
    // Opening an open object again would drop its handle: the caller closes it first.
    if (!p || p->serial.is_open()) return 0;
    return p->serial.open(SerialPort::device_name(p->port_number), p->config,
                          vorlix::SettingsFailure::Close)
               ? 1
               : 0;
}

VORLIX_API int FlexComIsOpen(FlexComPort* port) {
    const LivePort p(port);
    return p && p->serial.is_open() ? 1 : 0;
}

VORLIX_API int FlexComClose(FlexComPort* port) {
    const LivePort p(port);
    if (!p || !p->serial.is_open()) return -1;
    return p->serial.close() ? 1 : 0;
}

VORLIX_API int FlexComSendData(FlexComPort* port, const uint8_t* data, uint32_t* length,
                               uint16_t timeout_ms) {
    if (length == nullptr || (data == nullptr && *length != 0)) return 0;
    const LivePort p(port);
    if (!p) return 0;
    return p->serial.write(data, length, timeout_ms) ? 1 : 0;
}

VORLIX_API int FlexComRevData(FlexComPort* port, uint8_t* buffer, uint32_t* length,
                              uint16_t timeout_ms) {
    if (length == nullptr) return 0;
    const LivePort p(port);
    if (!p || buffer == nullptr) {
        *length = 0;
        return 0;
    }
    return p->serial.read_reply(buffer, length, timeout_ms, vorlix::ReplyLength::Announced) ? 1 : 0;
}

VORLIX_API int FlexComRevDataImage(FlexComPort* port, uint8_t* buffer, uint32_t* length) {
    if (length == nullptr || (buffer == nullptr && *length != 0)) return 0;
    const LivePort p(port);
    if (!p) return 0;
    return p->serial.read_block(buffer, length) ? 1 : 0;
}
