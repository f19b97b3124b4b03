// The serial reply read and block read against a scripted byte stream in virtual time: what
// arrives and when comes from the input. Nothing lands outside the caller's block, the counts
// keep their promises and every read ends within its time budget.
#include <algorithm>
#include <memory>

#include "fuzz_input.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "link/serial_port.h"

using namespace vorlix;
using vorlix::fuzzing::fail;

namespace {

// Opens the port class directly and runs either a reply read or a block read while scripted bytes
// arrive. A reply read ends at the size its header announces or at the caller's capacity; a block
// read delivers everything asked for or reports nothing. Both use blocks of the exact size and
// compare the virtual time spent with a bound that depends on the baud rate.
constexpr uint32_t kLargestCapacity = 12288;

void reply_read(SerialPort& port, fuzzing::FuzzInput& in, testing::FakePlatform& fake) {
    const uint16_t timeout_ms = in.u16();
    // The modulus is one above the limit so that the limit itself can occur; 0 and sizes too small
    // for a header are tried too.
    const uint32_t capacity = in.u16() % (kLargestCapacity + 1);
    in.schedule_arrivals(*fake.serial.last, fake.clock.now);

    auto block = std::make_unique<uint8_t[]>(capacity);
    uint32_t count = capacity;
    const uint64_t start = fake.clock.now;
    const bool ok = port.read_reply(block.get(), &count, timeout_ms);
    const uint64_t elapsed = fake.clock.now - start;

    if (count > capacity) fail("reply count above the capacity");
    if (ok) {
        // Must come before the length field is read below: fail does not return, so a block too
        // small to hold that field is never read.
        if (capacity < kHeaderSize) fail("reply read succeeded without room for a header");
        const uint32_t expected = get_u16(block.get() + kLengthOffset) + kFrameOverhead;
        // A frame larger than the block is cut to fit: if 300 bytes are announced in all and the
        // capacity is 100, the count must be 100.
        if (count != std::min(expected, capacity)) fail("reply count is not the announced size");
    }
    if (elapsed > fuzzing::reply_read_bound_us(timeout_ms, fake.serial.last->settings.baud_rate)) {
        fail("reply read outlasted its time budget");
    }
}

// Takes no timeout from the input, because the budget follows from the baud rate and the size
// wanted.
void block_read(SerialPort& port, fuzzing::FuzzInput& in, testing::FakePlatform& fake) {
    const uint32_t wanted = in.u16() % (kLargestCapacity + 1);
    in.schedule_arrivals(*fake.serial.last, fake.clock.now);

    auto block = std::make_unique<uint8_t[]>(wanted);
    uint32_t count = wanted;
    const uint64_t start = fake.clock.now;
    const bool ok = port.read_block(block.get(), &count);
    const uint64_t elapsed = fake.clock.now - start;

    // A partial block must be reported as 0, even if some bytes arrived.
    if (count != (ok ? wanted : 0)) fail("block count is neither all nor nothing");
    const uint32_t baud = fake.serial.last->settings.baud_rate;
    if (elapsed > SerialPort::block_read_budget_us(baud, wanted)) {
        fail("block read outlasted its budget");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput in(data, size);
    const uint8_t mode = in.u8();
    testing::FakePlatform& fake = fuzzing::fake_platform();
    SerialPort port;
    // Bit 0 of mode picks the read and the higher bits the baud rate, so mode 5 means a block read
    // at 57600.
    if (!port.open("COM3", {fuzzing::pick_baud(mode >> 1), 8, 0, 0}, SettingsFailure::KeepOpen)) {
        fail("the fake port did not open");
    }
    if (mode & 1) {
        block_read(port, in, fake);
    } else {
        reply_read(port, in, fake);
    }
    return 0;
}
