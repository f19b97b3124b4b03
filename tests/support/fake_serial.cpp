/*
 * Simulates a serial line in virtual time. Scheduled bytes enter the queue once the fake clock
 * reaches their arrival time, and waiting for input moves that clock forward without real delay.
 * The platform fixture installs the fakes when constructed and puts the native platform back when
 * destroyed.
 */
#include "fake_serial.h"

#include <algorithm>

#include "link/bytes.h"
#include "link/frame.h"
#include "link/library_state.h"

namespace vorlix::testing {

// Stops at the first arrival still ahead of the clock, so the schedule must be in time order.
void FakeSerialDevice::deliver() {
    while (!schedule_.empty() && schedule_.front().at_us <= clock_.now) {
        queue_.insert(queue_.end(), schedule_.front().bytes.begin(), schedule_.front().bytes.end());
        schedule_.pop_front();
    }
}

// phantom_queued raises only the reported count; no read delivers those bytes.
bool FakeSerialDevice::clear_errors(uint32_t* queued) {
    deliver();
    *queued = static_cast<uint32_t>(queue_.size()) + phantom_queued;
    return true;
}

bool FakeSerialDevice::read_queued(uint8_t* block, uint32_t max, uint32_t* got) {
    deliver();
    read_sizes.push_back(max);
    uint32_t n = std::min<uint32_t>(max, static_cast<uint32_t>(queue_.size()));
    std::copy_n(queue_.begin(), n, block);
    queue_.erase(queue_.begin(), queue_.begin() + n);
    *got = n;
    return true;
}

bool FakeSerialDevice::write(const uint8_t* block, uint32_t length, uint32_t* written) {
    if (fail_write) return false;
    // Zero means no limit; short_write 4 with length 10 takes 4 bytes and still succeeds.
    uint32_t n = short_write != 0 ? std::min(short_write, length) : length;
    written_bytes.insert(written_bytes.end(), block, block + n);
    *written = n;
    if (respond) {
        Bytes answer = respond(Bytes(block, block + n));
        if (!answer.empty()) arrive(clock_.now, answer);
    }
    return true;
}

// Jumps to the next arrival or the timeout, whichever is first: from 0, a 20000 us wait with bytes
// due at 12000 ends at 12000.
void FakeSerialDevice::wait_input(uint64_t timeout_us) {
    deliver();
    if (!queue_.empty()) return;
    uint64_t until = clock_.now + timeout_us;
    if (!schedule_.empty()) until = std::min(until, std::max(clock_.now, schedule_.front().at_us));
    clock_.now = until;
}

std::unique_ptr<platform::SerialDevice> FakeSerialSystem::open(const std::string& device_name) {
    opened.push_back(device_name);
    if (refuse_open) return nullptr;
    auto device = std::make_unique<FakeSerialDevice>(clock_, &closes);
    device->fail_get_settings = next_fail_get_settings;
    device->fail_set_settings = next_fail_set_settings;
    // Non-owning: valid only while the caller keeps the returned device.
    last = device.get();
    return device;
}

FakePlatform::FakePlatform() {
    reset_state();
    platform::install({&clock, &serial, &host, &scsi});
}

FakePlatform::~FakePlatform() {
    reset_state();
    platform::install(platform::native());
}

// The status takes two data bytes before the payload, so 98 payload bytes make a 119-byte frame.
Bytes reply_frame(uint16_t status, const Bytes& payload, uint16_t code) {
    Bytes data(2 + payload.size());
    put_u16(data.data(), status);
    std::copy(payload.begin(), payload.end(), data.begin() + 2);
    Bytes frame(data.size() + kFrameOverhead);
    build_packet({0, 0, code}, data.data(), static_cast<uint16_t>(data.size()), frame.data());
    return frame;
}

}  // namespace vorlix::testing
