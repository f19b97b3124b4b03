// The generic exchange exports fed arbitrary reply bytes over a scripted serial port: whatever
// the module sends, the caller's buffers are written only within their stated sizes, the
// results are the documented ones and each call ends within its time budget.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "link/library_state.h"
#include "vorlix/link.h"

using namespace vorlix;
using vorlix::fuzzing::fail;

namespace {

// Each input drives one of three exchange exports, or a call with null arguments, against bytes
// that arrive at scripted times. Outputs start from marker values, so the checks can tell a field
// that was written from one left alone. Each helper makes its call and judges the result, status
// and length together, while the entry point opens the port, schedules the arrivals and measures
// the virtual time spent.
constexpr uint32_t kUntouched = 0xDEADBEEF;
constexpr uint16_t kStatusUntouched = 0xBEEF;
constexpr uint16_t kLinkCheck = 0x0301;

// A reply block of exactly the documented size, so a write past it is caught.
struct ReplyBlock {
    std::unique_ptr<uint8_t[]> bytes = std::make_unique<uint8_t[]>(VORLIX_MAX_REPLY_PAYLOAD);
    uint32_t length = kUntouched;
    uint16_t status = kStatusUntouched;
};

// Without a reply the length must keep its marker. With one, an unwritten length is accepted, but
// a written one must fit the block.
void check_payload_result(bool received, const ReplyBlock& r) {
    if (!received) {
        if (r.length != kUntouched) fail("reply length written without a reply");
        return;
    }
    if (r.length != kUntouched && r.length > VORLIX_MAX_REPLY_PAYLOAD) {
        fail("reply length above the reply block");
    }
}

// Checks that result and status tell the same story: send and receive failures leave the status
// alone, while short and damaged replies must carry their own status codes.
void common(uint16_t timeout_ms, const uint8_t* request, uint16_t request_length) {
    ReplyBlock r;
    const int result = CommonProtocal(kLinkCheck, &r.status, request, request_length, r.bytes.get(),
                                      &r.length, timeout_ms);
    if (result < VORLIX_COMMON_OK || result > VORLIX_COMMON_BAD_FRAME) fail("unknown result");
    if (result == VORLIX_COMMON_SEND_FAILED || result == VORLIX_COMMON_RECEIVE_FAILED) {
        if (r.status != kStatusUntouched) fail("status written without a reply");
    }
    if (result == VORLIX_COMMON_REPLY_TOO_SHORT && r.status != VORLIX_STATUS_REPLY_TOO_SHORT) {
        fail("short reply without its status");
    }
    if (result == VORLIX_COMMON_BAD_FRAME && r.status != VORLIX_STATUS_BAD_REPLY) {
        fail("damaged reply without its status");
    }
    check_payload_result(result == VORLIX_COMMON_OK, r);

    // The views of the packet buffers stay inside them whatever the reply's length field says.
    VorlixBufferView tx{}, rx{};
    // Runs after every outcome, failures included, since the views must point at the shared packet
    // buffers whatever the exchange left in them.
    uint8_t* rx_data = CmdGetTxRxBuf(&tx, &rx);
    if (rx_data != rx.data || rx.data != state().rx.data() || tx.data != state().tx.data()) {
        fail("buffer views point elsewhere");
    }
}

// This export reports only 0 or 1, so every failure must leave both status and length untouched.
void passageway(uint16_t timeout_ms, uint32_t passage, const uint8_t* request,
                uint16_t request_length) {
    ReplyBlock r;
    const int result = PassagewayProtocal(kLinkCheck, &r.status, request, request_length,
                                          r.bytes.get(), &r.length, timeout_ms, passage);
    if (result != 0 && result != 1) fail("unknown result");
    if (result == 0 && r.status != kStatusUntouched) fail("status written without a reply");
    check_payload_result(result == 1, r);
}

// `count` carries the capacity in and the received size out. A failure must leave it unchanged,
// which also covers a capacity of 0.
void raw(uint16_t timeout_ms, uint32_t capacity, const uint8_t* request, uint16_t request_length) {
    auto block = std::make_unique<uint8_t[]>(capacity);
    uint32_t count = capacity;
    const int result =
        CmdRawDateTransceive(request, request_length, block.get(), &count, timeout_ms);
    if (result != 0 && result != 1) fail("unknown result");
    if (count > capacity) fail("receive count above the capacity");
    if (result == 0 && count != capacity) fail("receive count changed on a failure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput in(data, size);
    const uint8_t mode = in.u8();
    const uint16_t timeout_ms = in.u16();
    const uint16_t capacity = in.u16();
    // Read from a single byte, so at most 255, which keeps the fill loop inside the 256-byte
    // request.
    const uint16_t request_length = in.u8();
    uint8_t request[256] = {};
    for (uint16_t i = 0; i < request_length; ++i) request[i] = in.u8();

    testing::FakePlatform& fake = fuzzing::fake_platform();
    state().tx.fill(0);
    state().rx.fill(0);
    // The low two bits of mode choose the exchange and the rest the baud rate. Mode 13 gives case
    // 1 and table index 3, which is 115200.
    const uint32_t baud = fuzzing::pick_baud(mode >> 2);
    if (ConfigCommParameterCom("COM3", baud, 8, 0, 0, 0, 0) != 1)
        fail("the fake port did not open");
    // Arrival times are fixed before the request goes out, so bytes may come before, during or
    // after it. This has to follow the open, which provides the device.
    in.schedule_arrivals(*fake.serial.last, fake.clock.now);

    const uint64_t start = fake.clock.now;
    // Kept apart from timeout_ms so that the export still receives a plain 0 while the bound uses
    // the wait that really applies.
    uint16_t budget_ms = timeout_ms;
    switch (mode & 3) {
        case 0:
            common(timeout_ms, request, request_length);
            break;
        case 1: {
            // The u16 that the raw exchange takes as its capacity serves here as the passage
            // number.
            passageway(timeout_ms, capacity, request, request_length);
            if (timeout_ms == 0) budget_ms = 5000;  // 0 stands for the default
            break;
        }
        case 2:
            raw(timeout_ms, capacity, request, request_length);
            break;
        default:
            // A raw exchange that fails before sending: no time passes at all.
            if (CmdRawDateTransceive(nullptr, 1, nullptr, nullptr, timeout_ms) != 0) {
                fail("null arguments accepted");
            }
            break;
    }
    if (fake.clock.now - start > fuzzing::exchange_bound_us(budget_ms, baud)) {
        fail("exchange outlasted its time budget");
    }
    CommClose();
    return 0;
}
