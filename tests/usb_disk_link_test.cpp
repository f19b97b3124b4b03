// The USB disk link against the simulated module behind a fake SCSI bus: device search, the
// last-error rules, the repeat after a vanished device, time-outs and chunked bulk transfers.
// The real pass-through cannot be reached here (under wine SetupDi finds no disk interfaces and
// the pass-through fails), so every test runs the link over the same fake bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "fake_serial.h"
#include "link/bytes.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "scsi_device.h"
#include "vorlix/face.h"
#include "vorlix/fingerprint.h"
#include "vorlix/flex.h"
#include "vorlix/link.h"

#if defined(_WIN32)
#include "platform/win32/win32_scsi.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_scsi.h"
#endif

using namespace vorlix;
using namespace vorlix::testing;
using platform::ScsiFailure;
namespace drive = platform::drive_type;

namespace {

// The doubled backslashes are C escapes, so the text is \\.\E:, the Win32 device form of a drive
// letter. add_drive and plug must get the same text, because the fake bus ties a drive to its
// device through this path.
constexpr const char* kDriveE = "\\\\.\\E:";
constexpr const char* kModuleInterface = "\\\\?\\usbstor#disk&ven_module#1";

// The product i * 7 alone repeats after 256 bytes, and 32768 is a multiple of 256, so a piece
// copied to the wrong offset would look right. The i / 256 term shifts each run of 256 by one:
// index 0 gives 0, index 256 gives 1, index 32768 gives 128. The whole sequence repeats after
// 65536 bytes.
Bytes pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return bytes;
}

// Googletest builds a new fixture object for each test, so recorded calls, handles and answers
// start fresh. The tests set up the fake bus first and then reach the link either through the
// public functions or directly through state().usb.
class UsbDisk : public ::testing::Test {
  protected:
    // A module on removable drive E:.
    void plug_module_on_e() {
        fake.scsi.add_drive("E:", drive::kRemovable, kDriveE);
        fake.scsi.plug(kDriveE, device);
    }
    // Keeps just the 0x85 requests, the reads, in the order they reached the bus. Identification
    // (0x87) and writes (0x86) are left out, so a test can compare the piece sizes of a transfer
    // without counting what came before it.
    std::vector<uint32_t> read_lengths() const {
        std::vector<uint32_t> lengths;
        for (const auto& call : fake.scsi.calls) {
            if (call.command == 0x85) lengths.push_back(call.length);
        }
        return lengths;
    }

    // The order of these members matters: device is initialised from module, so module has to be
    // declared first, and it is destroyed after device.
    sim::Module module;
    std::shared_ptr<sim::ModuleScsiDevice> device = std::make_shared<sim::ModuleScsiDevice>(module);
    FakePlatform fake;
};

// No OpenUDisk comes first here, so the search has to start from inside CommonProtocal. The status
// starts at 99 to show that the 0 checked below was written by the call.
TEST_F(UsbDisk, FirstCommandSearchesAndExchangesWithAddressZero) {
    plug_module_on_e();
    module.set_answer(0x0301, {0, {0xAA, 0xBB}});
    uint16_t status = 99;
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint32_t length = 0;
    ASSERT_EQ(CommonProtocal(0x0301, &status, nullptr, 0, reply, &length, 2000), VORLIX_COMMON_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(reply[1], 0xBB);
    ASSERT_EQ(module.requests().size(), 1u);
    EXPECT_EQ(module.requests()[0].device_address, 0u);
    EXPECT_EQ(module.requests()[0].password, 0u);
    // Identification, then the write and the read, all on the device found.
    ASSERT_EQ(fake.scsi.calls.size(), 3u);
    EXPECT_EQ(fake.scsi.calls[0].command, 0x87);
    EXPECT_EQ(fake.scsi.calls[0].length, 2u);
    EXPECT_EQ(fake.scsi.calls[0].timeout_s, 2u);
    EXPECT_EQ(fake.scsi.calls[1].command, 0x86);
    // 19 bytes is the whole frame of a request without payload, since the call passes nullptr and
    // 0 for it.
    EXPECT_EQ(fake.scsi.calls[1].length, 19u);
    EXPECT_EQ(fake.scsi.calls[2].command, 0x85);
    // The read asks for the full reply capacity because the length of the reply is not known until
    // the frame has arrived.
    EXPECT_EQ(fake.scsi.calls[2].length, kReplyCapacity);
    EXPECT_EQ(GetDeviceFromClasicProtocol(),
              reinterpret_cast<VORLIX_HANDLE>(fake.scsi.calls[0].handle));
}

// Runs one request per row on the same open handle and checks the pair of last-error values. The
// sides differ for a plain failure: with system code 31 a write records link error 1, while a read
// records 31 in both places. A time-out records 4 and 0 in both directions, so the device's own
// time-out code is not passed on.
TEST_F(UsbDisk, LastErrorsFollowTheTable) {
    struct Row {
        const char* what;
        bool write;
        ScsiFailure failure;
        uint32_t code;
        bool ok;
        uint32_t link, system;
    };
    const Row rows[] = {
        {"write succeeds", true, ScsiFailure::None, 0, true, 0, 0},
        {"read succeeds", false, ScsiFailure::None, 0, true, 0, 0},
        {"write times out", true, ScsiFailure::TimedOut, sim::kTimedOutCode, false, 4, 0},
        {"read times out", false, ScsiFailure::TimedOut, sim::kTimedOutCode, false, 4, 0},
        {"write fails otherwise", true, ScsiFailure::Other, 31, false, 1, 31},
        {"read fails otherwise", false, ScsiFailure::Other, 31, false, 31, 31},
    };
    plug_module_on_e();
    ASSERT_EQ(OpenUDisk(), 1);
    const uintptr_t handle = state().usb.handle();
    for (const Row& row : rows) {
        // Preset to 77 so that the success rows prove something: a request that works must set
        // both values back to 0 and not merely leave them alone.
        state().errors.set(77, 77);
        // A count of 0 arms nothing for the success rows. The others arm exactly one failure,
        // which the single request below uses up, so nothing spills into the next row.
        device->fail_requests({row.failure, row.code}, row.failure == ScsiFailure::None ? 0 : 1);
        uint8_t block[64] = {};
        uint32_t count = sizeof block;
        bool ok = row.write ? state().usb.command_write(block, &count, 2000)
                            : state().usb.command_read(block, &count, 2000);
        EXPECT_EQ(ok, row.ok) << row.what;
        EXPECT_EQ(GetLastCommErr(), row.link) << row.what;
        EXPECT_EQ(GetLastCommSystemErr(), row.system) << row.what;
        EXPECT_EQ(state().usb.handle(), handle) << row.what << ": the handle stays open";
    }
}

// With nothing on the bus the search comes back empty, which is link error 2 with system error 0.
// No pass-through request may be made without a handle, and the caller's length keeps its 4.
TEST_F(UsbDisk, NoModuleMeansLastErrorTwo) {
    uint8_t block[4] = {1, 2, 3, 4};
    uint32_t length = sizeof block;
    EXPECT_FALSE(state().usb.command_write(block, &length, 2000));
    EXPECT_EQ(GetLastCommErr(), 2u);
    EXPECT_EQ(GetLastCommSystemErr(), 0u);
    EXPECT_EQ(length, 4u);
    EXPECT_TRUE(fake.scsi.calls.empty());
}

// Follows one write through the recovery: the request on the dead handle reports the device gone,
// the link closes that handle, searches, opens the drive again and sends the same block a second
// time. The caller sees one successful write and no error.
TEST_F(UsbDisk, VanishedDeviceIsFoundAgainAndTheTransferRepeated) {
    plug_module_on_e();
    ASSERT_EQ(OpenUDisk(), 1);
    const uintptr_t first = state().usb.handle();
    fake.scsi.replug(kDriveE);  // gone and back: the old handle is dead

    // A complete frame is used because the module has to recognise it as a request: the count of 1
    // below shows that the attempt on the dead handle did not reach it.
    const Bytes frame = reply_frame(0);
    uint32_t length = static_cast<uint32_t>(frame.size());
    EXPECT_TRUE(state().usb.command_write(frame.data(), &length, 2000));
    EXPECT_EQ(GetLastCommErr(), 0u);
    EXPECT_NE(state().usb.handle(), first);
    // Has to be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(fake.scsi.closed.empty());
    EXPECT_EQ(fake.scsi.closed.front(), first) << "the dead handle is closed";
    EXPECT_EQ(module.requests().size(), 1u) << "repeated once on the device found";
    const auto& last = fake.scsi.calls.back();
    EXPECT_EQ(last.command, 0x86);
    EXPECT_EQ(last.handle, state().usb.handle());
}

// The search after a loss starts from the beginning and is not tied to the old path. Drive E: no
// longer has a device, so the first read ends up on the interface path; once that is unplugged
// too, the second read finds nothing and leaves the invalid handle behind.
TEST_F(UsbDisk, VanishedDeviceFoundOnAnotherPathThenNotAtAll) {
    plug_module_on_e();
    ASSERT_EQ(OpenUDisk(), 1);
    fake.scsi.unplug(kDriveE);
    sim::Module second_module;
    fake.scsi.add_interface(kModuleInterface);
    fake.scsi.plug(kModuleInterface, std::make_shared<sim::ModuleScsiDevice>(second_module));

    uint8_t block[32];
    uint32_t count = sizeof block;
    EXPECT_TRUE(state().usb.command_read(block, &count, 2000));
    EXPECT_EQ(fake.scsi.path_of(state().usb.handle()), kModuleInterface);

    fake.scsi.unplug(kModuleInterface);
    // The count goes in as the size wanted and comes back as the size read, so it is set again
    // before the second call.
    count = sizeof block;
    EXPECT_FALSE(state().usb.command_read(block, &count, 2000));
    EXPECT_EQ(GetLastCommErr(), 2u);
    EXPECT_EQ(GetLastCommSystemErr(), 0u);
    EXPECT_EQ(GetDeviceFromClasicProtocol(), VORLIX_INVALID_HANDLE);
}

TEST_F(UsbDisk, SearchOrderSkipsFixedDisksAndForeignDevices) {
    // C: a fixed disk with the module behind it; D: a removable disk that is no module; E: a
    // CD-ROM drive that cannot be opened; then the interfaces: D again and the module.
    fake.scsi.add_drive("C:", drive::kFixed, "\\\\.\\C:");
    fake.scsi.add_drive("D:", drive::kRemovable, "\\\\.\\D:");
    fake.scsi.add_drive("E:", drive::kCdRom, kDriveE);
    fake.scsi.add_interface("\\\\?\\usbstor#disk&ven_other#1");
    fake.scsi.add_interface(kModuleInterface);
    auto foreign = std::make_shared<sim::ForeignScsiDevice>();
    // The module sits behind C: as well as behind the last interface. If the search tried fixed
    // disks it would stop at C: at once, and the list of opened paths below would show it.
    fake.scsi.plug("\\\\.\\C:", device);
    fake.scsi.plug(kModuleInterface, device);
    fake.scsi.plug("\\\\.\\D:", foreign);
    fake.scsi.plug("\\\\?\\usbstor#disk&ven_other#1", foreign);

    ASSERT_EQ(OpenUDisk(), 1);
    // Drives come before interfaces, each group in the order it was added. Drive E: appears here
    // because opening it was tried, but it gave no handle, which is why the next check expects two
    // closed handles and not three.
    EXPECT_EQ(fake.scsi.opened,
              (std::vector<std::string>{"\\\\.\\D:", kDriveE, "\\\\?\\usbstor#disk&ven_other#1",
                                        kModuleInterface}));
    EXPECT_EQ(fake.scsi.closed.size(), 2u) << "both foreign handles closed";
    EXPECT_EQ(fake.scsi.open_paths(), (std::vector<std::string>{kModuleInterface}));
    EXPECT_EQ(GetLastCommErr(), 0u);
    EXPECT_EQ(fake.scsi.lists_released, fake.scsi.lists_taken) << "interface list released";
}

// Covers two ways for the enumeration to break. First the details of interface 0 cannot be read,
// and the list must still be released, hence the count of 1. Then there is no list at all. In
// neither case is a path known, so nothing is opened although a module is plugged in.
TEST_F(UsbDisk, BrokenInterfaceEnumerationFindsNothing) {
    fake.scsi.add_interface(kModuleInterface);
    fake.scsi.plug(kModuleInterface, device);
    fake.scsi.detail_fails_at = 0;
    EXPECT_EQ(OpenUDisk(), 0);
    EXPECT_EQ(GetLastCommErr(), 2u);
    EXPECT_EQ(fake.scsi.lists_released, 1);

    fake.scsi.detail_fails_at.reset();
    fake.scsi.no_interface_list = true;
    EXPECT_EQ(OpenUDisk(), 0);
    EXPECT_EQ(GetLastCommErr(), 2u);
    EXPECT_TRUE(fake.scsi.opened.empty());
}

TEST_F(UsbDisk, ScsiTimeOutFollowsTheLinkTimeout) {
    plug_module_on_e();
    ASSERT_EQ(OpenUDisk(), 1);
    struct Case {
        uint16_t ms;
        uint32_t seconds;
    };
    // The pass-through takes whole seconds: milliseconds are divided by 1000, rounded down and
    // raised to at least 2. So 500 gives 0 and becomes 2, 2999 gives 2, 3000 gives 3 and 7500
    // gives 7. The pairs 2999 and 3000 pin down the rounding.
    for (Case c : {Case{500, 2}, Case{2000, 2}, Case{2999, 2}, Case{3000, 3}, Case{7500, 7},
                   Case{65000, 65}}) {
        uint8_t block[4] = {};
        uint32_t length = sizeof block;
        ASSERT_TRUE(state().usb.command_write(block, &length, c.ms));
        EXPECT_EQ(fake.scsi.calls.back().timeout_s, c.seconds) << c.ms;
        uint32_t count = sizeof block;
        ASSERT_TRUE(state().usb.command_read(block, &count, c.ms));
        EXPECT_EQ(fake.scsi.calls.back().timeout_s, c.seconds) << c.ms;
    }
}

// A read of one byte goes to the bus as a read of two, so the link needs a block of its own and
// may copy back just the first byte. The caller must see neither the second byte nor the larger
// count.
TEST_F(UsbDisk, OneByteReadAsksForTwoAndWritesOne) {
    plug_module_on_e();
    module.set_answer(0x0301, {0x1234, {}});
    const Bytes request = reply_frame(0);
    uint32_t length = static_cast<uint32_t>(request.size());
    // The write comes first so that the module has a reply ready; the read then takes the start of
    // it.
    ASSERT_TRUE(state().usb.command_write(request.data(), &length, 2000));
    // 0xCC marks the byte behind the one asked for. It has to survive the read.
    uint8_t block[2] = {0, 0xCC};
    uint32_t count = 1;
    ASSERT_TRUE(state().usb.command_read(block, &count, 2000));
    EXPECT_EQ(read_lengths(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(block[0], 0xEF) << "first byte of the reply";
    EXPECT_EQ(block[1], 0xCC) << "nothing beyond the byte asked for";
}

// A bulk transfer is cut into pieces of at most 32768 bytes: 70000 is 32768 + 32768 + 4464.
// Comparing the whole block with the pattern also checks that each piece lands right behind the
// one before it.
TEST_F(UsbDisk, BulkReceiveOfSeventyThousandBytesInThreeReads) {
    plug_module_on_e();
    const Bytes image = pattern(70000);
    // The lambda refers to image instead of copying it, so image must live until the last read of
    // the test.
    device->set_raw_answer(0x0A0B, [&](const sim::Request&) { return image; });
    uint8_t request[32];
    uint32_t length = build_packet({0, 0, 0x0A0B}, nullptr, 0, request);
    // The request has to go out before the receive: it makes the module hold the 70000 bytes that
    // the three reads then fetch.
    ASSERT_TRUE(send_dispatch(request, &length, 2000, transport::kUsbDisk));
    Bytes block(70000);
    uint32_t size = 70000;
    ASSERT_TRUE(bulk_receive(block.data(), &size, 2000, transport::kUsbDisk));
    EXPECT_EQ(size, 70000u);
    EXPECT_EQ(read_lengths(), (std::vector<uint32_t>{32768, 32768, 4464}));
    EXPECT_EQ(block, image);
}

// The sending side uses the same cut as the receiving side. Joining the pieces in the order the
// device got them shows that none was lost, repeated or swapped.
TEST_F(UsbDisk, BulkSendInPieces) {
    plug_module_on_e();
    const Bytes image = pattern(70000);
    uint32_t size = 70000;
    ASSERT_TRUE(bulk_send(image.data(), &size, 2000, transport::kUsbDisk));
    EXPECT_EQ(size, 70000u);
    ASSERT_EQ(device->data_out.size(), 3u);
    EXPECT_EQ(device->data_out[0].size(), 32768u);
    EXPECT_EQ(device->data_out[1].size(), 32768u);
    EXPECT_EQ(device->data_out[2].size(), 4464u);
    Bytes joined;
    for (const Bytes& piece : device->data_out)
        joined.insert(joined.end(), piece.begin(), piece.end());
    EXPECT_EQ(joined, image);

    // One armed failure hits the first piece of the next transfer, and that is enough for the
    // whole bulk_send to report false.
    device->fail_requests({ScsiFailure::Other, 5}, 1);
    EXPECT_FALSE(bulk_send(image.data(), &size, 2000, transport::kUsbDisk));
}

// The rx buffer is never cleared, and two replies to the same command agree in their first 17
// bytes: a read that delivers nothing or stops short must not let the previous reply, still
// standing there whole, pass for the answer to this request.
TEST_F(UsbDisk, AnOldReplyIsNeverTakenForANewOne) {
    // Each case runs the same command twice. The first run receives its reply whole and leaves it
    // in the rx buffer; the second gets a cut reply and must report an error. The result is turned
    // into text so that commands with different outputs fit one table.
    struct Case {
        const char* name;
        uint16_t code;
        sim::Answer before, now;  // the previous reply (whole) and this one (cut)
        uint32_t delivered;       // bytes this read delivers of it
        // Runs the command; returns what it reports, as text that tells old from new.
        std::function<std::string()> call;
        std::string expected;
    };
    const Bytes twelve = pattern(12);
    Bytes other = twelve;
    other[11] ^= 0xFF;  // beyond the bytes that arrive
    // 0xAAAAAAAA prints as 2863311530, the number in the expected text, so a match means the value
    // was not touched. Had the old reply been accepted, the status would read 0 and the value
    // would come from the bytes 1, 2, 3, 4.
    const auto get_random = [] {
        uint32_t value = 0xAAAAAAAA;
        uint16_t st = 99;
        const int r = CmdGetRandom(&value, &st);
        return std::to_string(r) + " status " + std::to_string(st) + " value " +
               std::to_string(value);
    };
    const Case cases[] = {
        {"GetRandom, 0-byte read",
         0x0339,
         {0, {1, 2, 3, 4}},
         {0, {5, 6, 7, 8}},
         0,
         get_random,
         "1 status 1 value 2863311530"},
        {"GetRandom, 17 of 25 bytes",
         0x0339,
         {0, {1, 2, 3, 4}},
         {0, {5, 6, 7, 8}},
         17,
         get_random,
         "1 status 1 value 2863311530"},
        {"SearchChar whose answer was status 9",
         0x0328,
         {0, {5, 0, 0x84, 0x03}},
         {9, {0, 0, 0, 0}},
         17,
         [] {
             // Both results start at 77 and must keep it. The earlier reply was a match with
             // status 0, so taking it again would turn "not found" (status 9) into a hit.
             uint16_t first = 77, second = 77, st = 99;
             const int r = CmdSearchChar(1, &first, &second, &st);
             return std::to_string(r) + " status " + std::to_string(st) + " match " +
                    std::to_string(first) + "/" + std::to_string(second);
         },
         "1 status 1 match 77/77"},
        {"FlexProtocol",
         0xFEDC,
         {0, {}},
         {7, {}},
         17,
         [] {
             // The three possible outcomes have different numbers: the old reply would give status
             // 0, the new one taken despite the cut would give 7, and the refusal expected here
             // gives 1.
             uint16_t st = 99;
             uint16_t length = 0;
             uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
             const int r = CmdFlexProtocol(FLEXUSB_MAIN_DEVICE, 0, 0, 1, nullptr, 0, nullptr, 0,
                                           &st, reply, &length, nullptr, 0);
             return std::to_string(r) + " status " + std::to_string(st);
         },
         "1 status 1"},
        {"CommonProtocal, 25 of 33 bytes",
         0x0301,
         {0, twelve},
         {0, other},
         25,
         [] {
             uint16_t st = 99;
             uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
             uint32_t length = 0;
             const int r = CommonProtocal(0x0301, &st, nullptr, 0, reply, &length, 2000);
             return std::to_string(r) + " status " + std::to_string(st);
         },
         std::to_string(VORLIX_COMMON_BAD_FRAME) + " status 1"},
    };
    plug_module_on_e();
    ASSERT_EQ(OpenUDisk(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lifting the limit of the previous case is needed first, or the opening reply of this one
        // would be cut as well and no complete old reply would stand in the buffer.
        device->read_limit.reset();
        module.set_answer(c.code, c.before);
        // The result is dropped on purpose: this call is here to fill the rx buffer with the
        // earlier reply.
        c.call();
        device->read_limit = c.delivered;
        module.set_answer(c.code, c.now);
        EXPECT_EQ(c.call(), c.expected);
    }
}

// The same with the tail a module could have arranged: whatever the rx buffer holds behind the
// bytes that arrived, a reply that announces more than that fails and nothing is copied.
TEST_F(UsbDisk, AReplyLongerThanWhatArrivedFailsWhateverTheBufferHolds) {
    plug_module_on_e();
    ASSERT_EQ(ConfigCommParameterUDisk(0, 0), 1);
    const Bytes whole = reply_frame(0, pattern(12000));
    // The frame still announces its full 12000-byte payload, but the device hands over just the
    // first 121 bytes of it.
    const Bytes delivered(whole.begin(), whole.begin() + 121);  // 100 payload bytes arrive
    uint16_t length = 0xAAAA;
    struct Case {
        const char* name;
        uint16_t code;
        std::function<int(uint8_t*, uint16_t*)> call;
    };
    const Case cases[] = {
        {"ReadCharByAddress", 0x062F,
         [&](uint8_t* out, uint16_t* s) { return CmdFcReadCharByAddress(0, 1, out, s, &length); }},
        {"TestInfo", 0x010B, [](uint8_t* out, uint16_t* s) { return CmdTestInfo(out, 20000, s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->set_raw_answer(c.code, [&](const sim::Request&) { return delivered; });
        // Puts the complete frame into the rx buffer beforehand. The missing tail then already
        // stands where a reader would look for it, so a check that went by the buffer's contents
        // would accept the reply; it has to go by the number of bytes that arrived.
        std::copy(whole.begin(), whole.end(), state().rx.begin());
        // 12100 bytes is more than the announced 12000, so even a full copy would stay inside the
        // block and show up as changed filler.
        Bytes out(12100, 0xEE);
        uint16_t status = 99;
        // The call itself returns 1 even for a damaged reply; the failure is reported through the
        // status.
        ASSERT_EQ(c.call(out.data(), &status), 1);
        EXPECT_EQ(status, VORLIX_STATUS_BAD_REPLY);
        EXPECT_EQ(out, Bytes(12100, 0xEE)) << "nothing copied";
    }
    EXPECT_EQ(length, 0) << "a damaged reply carries no template";
}

// A module that identifies itself but is gone at every request: the close, search and repeat
// end within the exchange's timeout, with pauses, and report no device.
TEST_F(UsbDisk, DeviceGoneAtEveryRequestEndsWithinTheTimeout) {
    plug_module_on_e();
    ASSERT_EQ(OpenUDisk(), 1);
    device->gone_transfers = 100000;  // far more than a bounded repeat asks
    uint16_t status = 99;
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint32_t length = 0;
    EXPECT_EQ(CommonProtocal(0x0301, &status, nullptr, 0, reply, &length, 2000),
              VORLIX_COMMON_SEND_FAILED);
    EXPECT_EQ(GetLastCommErr(), 2u);
    EXPECT_EQ(GetLastCommSystemErr(), 0u);
    size_t writes = 0;
    // The comparison adds 1 for a write and 0 for anything else, which leaves out the
    // identification requests of the repeated searches.
    for (const auto& call : fake.scsi.calls) writes += call.command == 0x86;
    EXPECT_GE(writes, 2u) << "repeated on the device found again";
    EXPECT_LE(writes, 45u) << "a pause before each search";
    // The fake clock counts microseconds, so the timeout of 2000 ms is 2'000'000. The two limits
    // say that the link must not give up early and may overrun by at most 100 ms.
    EXPECT_GE(fake.clock.now, 2'000'000u);
    EXPECT_LE(fake.clock.now, 2'100'000u) << "ends once the timeout has passed";
}

// Handle 0 means "not linked": it is never used for a request and never closed (on POSIX it
// would be standard input).
TEST_F(UsbDisk, HandleZeroIsNeverUsedNorClosed) {
    // Handle 0 is set again before each call because closing resets the stored handle. This way
    // CloseUDisk, CommClose and the close at the start of OpenUDisk each meet a 0.
    SetDeviceToClasicProtocol(nullptr);
    CloseUDisk();
    SetDeviceToClasicProtocol(nullptr);
    CommClose();
    SetDeviceToClasicProtocol(nullptr);
    EXPECT_EQ(OpenUDisk(), 0);
    EXPECT_TRUE(fake.scsi.closed.empty()) << "nothing closed";

    EXPECT_EQ(FlexUSBDeviceIsLinked(nullptr), 0);
    uint8_t buffer[2] = {};
    EXPECT_EQ(FlexUSBGetStatus(nullptr, 0x90, buffer, 2), FLEXUSB_STATUS_INVALID_HANDLE);
    EXPECT_EQ(FlexUSBSetStatus(nullptr, 0x91, buffer, 2), FLEXUSB_STATUS_INVALID_HANDLE);
    uint16_t status = 0;
    EXPECT_EQ(CmdFlexProtocol(nullptr, 0, 0, 1, nullptr, 0, nullptr, 0, &status, nullptr, nullptr,
                              nullptr, 0),
              0);
    // Nothing is checked right after this close; the check at the end of the test that no handle
    // was closed covers it too.
    VORLIX_HANDLE device_zero = nullptr;
    FlexUSBDeviceClose_CS(&device_zero);

    // A command with handle 0 set searches for a module as with no handle at all.
    plug_module_on_e();
    SetDeviceToClasicProtocol(nullptr);
    uint32_t value = 0;
    EXPECT_EQ(CmdGetRandom(&value, &status), 1);
    EXPECT_EQ(fake.scsi.path_of(state().usb.handle()), kDriveE);
    for (const auto& call : fake.scsi.calls) EXPECT_NE(call.handle, 0u);
    EXPECT_TRUE(fake.scsi.closed.empty());
}

// Every block the library hands to the pass-through meets a 16-byte alignment mask.
TEST_F(UsbDisk, BlocksHandedToThePassThroughAreAligned) {
    plug_module_on_e();
    uint32_t value = 0;
    uint16_t status = 0;
    ASSERT_EQ(CmdGetRandom(&value, &status), 1);  // identification, tx, rx
    // A plain local array with no alignment promised, so the read must go through a block of the
    // library's own to pass the check below.
    uint8_t one[2];
    uint32_t count = 1;
    ASSERT_TRUE(state().usb.command_read(one, &count, 2000));  // the 2-byte read of 1 byte
    device->set_raw_answer(0x0102, [](const sim::Request&) { return pattern(100); });
    ASSERT_EQ(CmdFcUpLoadImageType(24, nullptr, 10, 10), 1);  // the face image buffer
    // The six calls are identification, write and read for CmdGetRandom, one direct read, then
    // write and read for the image upload. The minimum guards against a loop that passes because
    // it had little to look at.
    ASSERT_GE(fake.scsi.calls.size(), 6u);
    for (const auto& call : fake.scsi.calls) {
        EXPECT_EQ(call.data % 16, 0u) << "command " << int(call.command);
    }
}

TEST_F(UsbDisk, BulkReceiveEndsAtAShortPiece) {
    plug_module_on_e();
    const Bytes image = pattern(70000);
    device->set_raw_answer(0x0A0B, [&](const sim::Request&) { return image; });
    uint8_t request[32];
    uint32_t length = build_packet({0, 0, 0x0A0B}, nullptr, 0, request);
    ASSERT_TRUE(send_dispatch(request, &length, 2000, transport::kUsbDisk));
    // Pieces count from 0, so this cuts the second read to 1000 bytes. The transfer must end there
    // with 32768 + 1000 = 33768 bytes and no third read, because a short piece means the device
    // has no more to give.
    device->cut_read(1, 1000);  // the middle piece
    Bytes block(70000, 0xEE);
    uint32_t size = 70000;
    ASSERT_TRUE(bulk_receive(block.data(), &size, 2000, transport::kUsbDisk));
    EXPECT_EQ(size, 33768u) << "the bytes that arrived, back to back";
    EXPECT_EQ(read_lengths(), (std::vector<uint32_t>{32768, 32768}));
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 33768),
              Bytes(image.begin(), image.begin() + 33768));
    // The part of the block behind the received bytes must still hold its 0xEE filler.
    EXPECT_EQ(Bytes(block.begin() + 33768, block.end()), Bytes(70000 - 33768, 0xEE));
}

TEST_F(UsbDisk, ConfigAndCloseWithADevice) {
    plug_module_on_e();
    ASSERT_EQ(ConfigCommParameterUDisk(0x11, 0x22), 1);
    EXPECT_EQ(state().device_address, 0x11u);
    EXPECT_EQ(state().password, 0x22u);
    EXPECT_EQ(state().transport_kind, transport::kUsbDisk);
    const uintptr_t handle = state().usb.handle();
    EXPECT_EQ(fake.scsi.path_of(handle), kDriveE);

    // A made-up time-out error is set first, so that the 0 below shows that CloseUDisk clears it.
    state().errors.set(4, 0);
    CloseUDisk();
    EXPECT_EQ(fake.scsi.closed, (std::vector<uintptr_t>{handle}));
    EXPECT_EQ(GetLastCommErr(), 0u);
    EXPECT_EQ(GetDeviceFromClasicProtocol(), VORLIX_INVALID_HANDLE);

    // OpenUDisk closes what is open before it searches.
    ASSERT_EQ(OpenUDisk(), 1);
    const uintptr_t second = state().usb.handle();
    ASSERT_EQ(OpenUDisk(), 1);
    EXPECT_EQ(fake.scsi.closed.back(), second);
}

#if defined(_WIN32)
// What a finished pass-through means to the link: the vanished-device codes Windows gives lead to
// a new search, a failed SCSI status is an I/O device error as on POSIX.
TEST(Win32PassThrough, ResultsOfARequest) {
    struct Row {
        bool request_ok;
        uint32_t error;
        uint8_t scsi_status;
        ScsiFailure failure;
        uint32_t code;
    };
    // The request's own error decides first. The SCSI status matters once the request went
    // through: status 2 with no system error becomes code 1117. Three different codes count as a
    // vanished device and keep their number in the result.
    const Row rows[] = {
        {true, 0, 0, ScsiFailure::None, 0},
        {true, 0, 2, ScsiFailure::Other, 1117},  // CHECK CONDITION
        {false, 55, 0, ScsiFailure::DeviceGone, 55},
        {false, 1167, 0, ScsiFailure::DeviceGone, 1167},
        {false, 433, 0, ScsiFailure::DeviceGone, 433},
        {false, 121, 0, ScsiFailure::TimedOut, 121},
        {false, 5, 0, ScsiFailure::Other, 5},
        {false, 1117, 0, ScsiFailure::Other, 1117},
    };
    for (const Row& row : rows) {
        const platform::ScsiResult r =
            platform::scsi_result_of(row.request_ok, row.error, row.scsi_status);
        EXPECT_EQ(r.failure, row.failure) << row.error << "/" << int(row.scsi_status);
        EXPECT_EQ(r.code, row.code) << row.error << "/" << int(row.scsi_status);
    }
}

// The block handed to IOCTL_SCSI_PASS_THROUGH_DIRECT, byte by byte.
TEST(Win32PassThroughBlock, HasTheDriversLayout) {
    uint8_t data[8];
    platform::ScsiRequest request;
    request.cdb[0] = 0x85;
    request.direction = platform::ScsiDirection::FromDevice;
    request.data = data;
    request.transfer_length = 10269;
    request.timeout_s = 7;
    uint8_t block[platform::kPassThroughBlockSize];
    // Filled with 0xEE so that each zero expected below must have been written by the builder and
    // cannot be left over.
    std::fill(std::begin(block), std::end(block), 0xEE);
    platform::build_pass_through_block(request, block);
    EXPECT_EQ(get_u16(block + 0), 56u);  // Length
    EXPECT_EQ(block[2], 0);              // ScsiStatus
    EXPECT_EQ(block[3], 0);              // PathId
    EXPECT_EQ(block[4], 1);              // TargetId
    EXPECT_EQ(block[5], 0);              // Lun
    EXPECT_EQ(block[6], 10);             // CdbLength
    EXPECT_EQ(block[7], 0);              // SenseInfoLength
    EXPECT_EQ(block[8], 1);              // DataIn
    EXPECT_EQ(get_u32(block + 12), 10269u);
    EXPECT_EQ(get_u32(block + 16), 7u);
    // The pointer stands at offset 24, aligned to 8 bytes, so these offsets hold for a 64-bit
    // build. It is copied out with memcpy because a byte array may not be read through a pointer
    // of another type.
    uintptr_t buffer = 0;
    std::memcpy(&buffer, block + 24, sizeof buffer);
    EXPECT_EQ(buffer, reinterpret_cast<uintptr_t>(data));
    // The sense data starts at 60, behind the 56-byte structure and 4 bytes of filler.
    EXPECT_EQ(get_u32(block + 32), 60u);  // SenseInfoOffset
    EXPECT_EQ(block[36], 0x85);
    for (int i = 37; i < 46; ++i) EXPECT_EQ(block[i], 0) << i;
    for (int i = 56; i < 96; ++i) EXPECT_EQ(block[i], 0) << "filler and sense, " << i;
    EXPECT_EQ(platform::kScsiPassThroughDirect, 0x4D014u);

    request.direction = platform::ScsiDirection::ToDevice;
    platform::build_pass_through_block(request, block);
    EXPECT_EQ(block[8], 0);
}
#else
// The real SG_IO backend on descriptors of its own.
class PosixScsi : public ::testing::Test {
  protected:
    // The replacement for SG_IO stays in force beyond the test that sets it, so it is taken out
    // here even when a test stops early at an ASSERT.
    void TearDown() override { platform::testing_hooks::replace_sg_io(nullptr); }
    static bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }
    platform::ScsiSystem& scsi = platform::posix_scsi_system();
};

// With standard input closed, the next descriptor would be 0, which means "not linked".
TEST_F(PosixScsi, DescriptorsItOpensAreAboveTheStandardStreams) {
    // POSIX open returns the lowest free number. Closing descriptor 0 therefore makes 0 the next
    // candidate, and the copy in saved allows standard input to be put back.
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    const platform::DeviceHandle handle = scsi.open("/dev/null");
    // Standard input is restored before the handle is checked, so a failing check does not leave
    // the rest of the run without it.
    ASSERT_EQ(dup2(saved, 0), 0);
    ::close(saved);
    ASSERT_NE(handle, platform::kInvalidDeviceHandle);
    EXPECT_GE(handle, 3u);
    EXPECT_NE(fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, 0) << "close-on-exec";
    scsi.close(handle);
    EXPECT_FALSE(is_open(static_cast<int>(handle)));
}

TEST_F(PosixScsi, ClosesOnlyWhatItOpened) {
    scsi.close(0);
    EXPECT_TRUE(is_open(0)) << "standard input stays open";
    const int foreign = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(foreign, 3);
    scsi.close(static_cast<platform::DeviceHandle>(foreign));
    EXPECT_TRUE(is_open(foreign)) << "a descriptor the library did not open";
    ::close(foreign);

    // Nor one it closed already, whose number the process may have reused.
    const platform::DeviceHandle own = scsi.open("/dev/null");
    scsi.close(own);
    const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The lowest-free-number rule should give the new file the number just released. The rest of
    // the test means something only if it did, hence the ASSERT.
    ASSERT_EQ(static_cast<platform::DeviceHandle>(reused), own);
    scsi.close(own);
    EXPECT_TRUE(is_open(reused));
    ::close(reused);
}

int g_sg_io_calls = 0;

// What the backend makes of the outcomes of one SG_IO request; none is ever sent twice.
TEST_F(PosixScsi, OutcomesOfOneRequest) {
    struct Row {
        const char* name;
        int (*sg_io)(int, sg_io_hdr_t*);
        ScsiFailure failure;
        uint32_t code;
    };
    const Row rows[] = {
        {"done",
         [](int, sg_io_hdr_t* io) {
             ++g_sg_io_calls;
             io->info = SG_INFO_OK;
             return 0;
         },
         ScsiFailure::None, 0},
        // A signal during the request: it may have reached the module already.
        {"interrupted, would succeed when sent again",
         [](int, sg_io_hdr_t* io) {
             // The first call is interrupted and a second would succeed. A backend that tried
             // again would therefore show up twice, through the count of 2 and through the result
             // None.
             if (g_sg_io_calls++ == 0) {
                 errno = EINTR;
                 return -1;
             }
             io->info = SG_INFO_OK;
             return 0;
         },
         ScsiFailure::Other, EINTR},
        {"CHECK CONDITION",
         [](int, sg_io_hdr_t* io) {
             ++g_sg_io_calls;
             // The call returns 0 here although the command failed: ioctl reports the transport,
             // while the device's verdict is in the status fields. The backend has to look at
             // both.
             io->status = 2;
             io->masked_status = 1;
             io->info = SG_INFO_CHECK;
             return 0;
         },
         ScsiFailure::Other, EIO},
        {"device gone",
         [](int, sg_io_hdr_t*) {
             ++g_sg_io_calls;
             errno = ENODEV;
             return -1;
         },
         ScsiFailure::DeviceGone, ENODEV},
    };
    const platform::DeviceHandle handle = scsi.open("/dev/null");
    ASSERT_NE(handle, platform::kInvalidDeviceHandle);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_sg_io_calls = 0;
        platform::testing_hooks::replace_sg_io(row.sg_io);
        uint8_t data[8] = {};
        platform::ScsiRequest request;
        request.cdb[0] = 0x85;
        request.data = data;
        request.transfer_length = sizeof data;
        request.timeout_s = 2;
        const platform::ScsiResult r = scsi.pass_through(handle, request);
        EXPECT_EQ(g_sg_io_calls, 1) << "sent once";
        EXPECT_EQ(r.failure, row.failure);
        EXPECT_EQ(r.code, row.code);
    }
    // Handle 0 is never a request on standard input.
    g_sg_io_calls = 0;
    platform::ScsiRequest request;
    EXPECT_EQ(scsi.pass_through(0, request).code, static_cast<uint32_t>(EBADF));
    EXPECT_EQ(g_sg_io_calls, 0);
    scsi.close(handle);
}
#endif

}  // namespace
