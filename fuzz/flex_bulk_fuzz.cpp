// The flex exchange over the fake USB disk device, answered with arbitrary bytes: the reply
// packet (sound or not) and bulk-in data behind it, for any bulk-in length. The caller's reply
// and bulk-in blocks are exactly as large as documented; the receive buffer is never overrun.
#include <memory>

#include "fuzz_input.h"
#include "link/library_state.h"
#include "reply_script.h"
#include "scsi_device.h"
#include "vorlix/flex.h"
#include "vorlix/link.h"

using namespace vorlix;
using vorlix::fuzzing::fail;

namespace {

constexpr const char* kDrive = "\\\\.\\E:";
constexpr uint16_t kUntouched = 0xBEEF;
constexpr uint32_t kLargestBulkIn = 120000;

testing::Bytes g_answer;  // what the device hands out for the next flex request

struct Device {
    sim::Module module;
    std::shared_ptr<sim::ModuleScsiDevice> scsi = std::make_shared<sim::ModuleScsiDevice>(module);
    VORLIX_HANDLE handle = VORLIX_INVALID_HANDLE;
};

int accept_any(const uint8_t*, void*) { return 0; }

// Plugged and opened once for the whole run; each input replaces only the answer.
Device& device(testing::FakePlatform& fake) {
    static Device d;
    if (d.handle == VORLIX_INVALID_HANDLE) {
        fake.scsi.add_drive("E:", platform::drive_type::kRemovable, kDrive);
        fake.scsi.plug(kDrive, d.scsi);
        d.scsi->set_command_answer(0x90, {0xAB, 0xCD});
        d.scsi->set_raw_answer(0xFEDC, [](const sim::Request&) { return g_answer; });
        if (FlexUSBDeviceOpen_CS(&d.handle, accept_any, nullptr, 0x90) != 1) fail("no device");
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput in(data, size);
    const uint32_t bulk_in_length = (in.u16() | uint32_t{in.u8()} << 16) % kLargestBulkIn;
    const uint16_t timeout_ms = in.u16();
    const uint8_t form = in.u8();
    const uint16_t chunk_length = in.u16();
    testing::Bytes chunk;
    in.append_to(chunk, chunk_length);
    testing::Bytes request(kHeaderSize + 1);
    put_u16(request.data() + 12, 0xFEDC);
    g_answer = fuzzing::form_reply(form, request, chunk);
    in.append_to(g_answer, in.remaining());

    testing::FakePlatform& fake = fuzzing::fake_platform();
    state().rx.fill(0);
    Device& d = device(fake);
    // What this input allocates it also frees: the fuzzer's leak check then stays quiet (it
    // scans the whole heap after any input whose allocations and frees do not pair up).
    struct Tidy {
        testing::FakePlatform& fake;
        Device& device;
        ~Tidy() {
            fake.scsi.calls.clear();
            fake.scsi.opened.clear();
            device.module.clear_requests();
            testing::Bytes().swap(g_answer);
        }
    } tidy{fake, d};

    // The caller's blocks, kept for the whole run (a fresh large block per input costs a mapping
    // of its own): the bulk-in block ends where its storage ends, so a byte written beyond it
    // still lands in the sanitizer's guard zone.
    static const auto reply = std::make_unique<uint8_t[]>(VORLIX_MAX_REPLY_PAYLOAD);
    static const auto bulk_storage = std::make_unique<uint8_t[]>(kLargestBulkIn);
    uint8_t* const bulk_in = bulk_storage.get() + (kLargestBulkIn - bulk_in_length);
    uint16_t status = kUntouched;
    uint16_t reply_length = 0xDEAD;
    const uint8_t request_data[4] = {1, 2, 3, 4};
    const int r = CmdFlexProtocol2(d.handle, 0, 0, timeout_ms, 0x0042, request_data, 4, nullptr, 0,
                                   &status, reply.get(), &reply_length, bulk_in, bulk_in_length);
    if (r != 0 && r != 1) fail("undocumented result");
    if (r == 0 && (status != kUntouched || reply_length != 0xDEAD)) {
        fail("outputs written without a reply");
    }
    if (r == 1 && reply_length > VORLIX_MAX_REPLY_PAYLOAD) fail("reply length beyond the block");
    return 0;
}
