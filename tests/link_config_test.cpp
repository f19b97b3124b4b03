// Library state at load, link selection and the configuration exports, over a fake platform.
#include <gtest/gtest.h>

#include "fake_serial.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "platform/socket_layer.h"
#include "vorlix/link.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

// The library state outlives each test, so these values hold in any test order only if building a
// FakePlatform puts the state back to how it is at load.
TEST(LibraryStateAtLoad, HoldsItsLoadValues) {
    FakePlatform fake;
    EXPECT_EQ(GetTimeOutValue(), 2000);
    EXPECT_EQ(GetLastCommErr(), 0u);
    EXPECT_EQ(GetLastCommSystemErr(), 0u);
    EXPECT_STREQ(GetDLLVersion(), "V4.2.0");
    EXPECT_EQ(GetDeviceFromClasicProtocol(), VORLIX_INVALID_HANDLE);
    EXPECT_EQ(state().transport_kind, transport::kUsbDisk);
}

// No Config call comes first, so the command takes the transport kind set at load, the USB disk.
// The search finds no device, the call returns the send failure code, and error 2 gives the
// reason.
TEST(LibraryStateAtLoad, FirstCommandGoesToTheUsbDiskLinkAndSearches) {
    FakePlatform fake;
    uint16_t status = 77;
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint32_t length = 0;
    EXPECT_EQ(CommonProtocal(0x0301, &status, nullptr, 0, reply, &length, 2000),
              VORLIX_COMMON_SEND_FAILED);
    EXPECT_EQ(status, 77) << "status untouched when sending fails";
    EXPECT_EQ(GetLastCommErr(), 2u) << "no module found";
    EXPECT_EQ(GetLastCommSystemErr(), 0u);
    // Addressed with device address 0 and password 0.
    EXPECT_EQ(get_u32(state().tx.data() + 2), 0u);
    EXPECT_EQ(get_u32(state().tx.data() + 6), 0u);
}

// The socket layer as the loader drives the library's entry point: a failed attach is followed
// by a detach all the same, and clean-up must undo exactly the start-ups that succeeded.
TEST(LibraryLoad, SocketLayerIsCleanedUpOnceForEachStartThatSucceeded) {
    struct Layer final : platform::SocketLayer {
        bool starts = true, version_ok = true;
        int cleanups = 0, messages = 0;
        // Two separate results: the return value says whether start-up succeeded, *ok whether the
        // version will do. True with *ok false is the case where the load fails although a
        // clean-up is owed.
        bool start(bool* ok) override {
            *ok = version_ok;
            return starts;
        }
        void clean_up() override { ++cleanups; }
        void tell_user(const char*) override { ++messages; }
    };
    struct Case {
        const char* name;
        bool starts, version_ok, process_exit;
        bool loads;
        int cleanups, messages;
    };
    // In the wrong-version rows start-up succeeds but attach returns false, with one message and
    // one clean-up. That clean-up is expected at process exit too, where a library that loaded
    // gets none, so it can't depend on how the detach is called.
    const Case cases[] = {
        {"loaded, then freed", true, true, false, true, 1, 0},
        {"loaded, then the process ends", true, true, true, true, 0, 0},
        {"start-up fails", false, false, false, false, 0, 1},
        {"wrong version", true, false, false, false, 1, 1},
        {"wrong version, then the process ends", true, false, true, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer layer;
        layer.starts = c.starts;
        layer.version_ok = c.version_ok;
        platform::SocketLayerLife life;
        EXPECT_EQ(life.attach(layer), c.loads);
        life.detach(layer, c.process_exit);
        life.detach(layer, c.process_exit);  // a second detach changes nothing
        EXPECT_EQ(layer.cleanups, c.cleanups);
        EXPECT_EQ(layer.messages, c.messages);
    }
}

// Only the digits right after COM count: COM7x gives 7, and no digits give 0. COM12 gets the
// device prefix because Windows opens COM10 and above only with it; a name without COM passes
// through unchanged.
TEST(ConfigSerial, PortNamesMapToDeviceNames) {
    struct Case {
        const char* port;
        const char* device;
    };
    for (Case c : {Case{"COM3", "COM3"}, Case{"COM9", "COM9"}, Case{"COM12", "\\\\.\\COM12"},
                   Case{"COM", "COM0"}, Case{"COM7x", "COM7"}, Case{"/dev/pts/4", "/dev/pts/4"}}) {
        FakePlatform fake;
        EXPECT_EQ(ConfigCommParameterCom(c.port, 57600, 8, 0, 0, 1, 2), 1) << c.port;
        ASSERT_EQ(fake.serial.opened.size(), 1u);
        EXPECT_EQ(fake.serial.opened[0], c.device);
    }
}

// Parity code 1 means even and 2 odd, the reverse of the numbering in the Windows DCB, so a code
// must be translated and not passed on as it is.
TEST(ConfigSerial, SettingsAndCodes) {
    using platform::Parity;
    using platform::StopBits;
    struct Case {
        uint8_t stop_code, parity_code;
        StopBits stop;
        Parity parity;
    };
    // The fake port starts with one stop bit and no parity; unknown codes keep those.
    for (Case c :
         {Case{0, 0, StopBits::One, Parity::None}, Case{1, 1, StopBits::OneAndHalf, Parity::Even},
          Case{2, 2, StopBits::Two, Parity::Odd}, Case{3, 5, StopBits::One, Parity::None}}) {
        FakePlatform fake;
        ASSERT_EQ(ConfigCommParameterCom("COM3", 19200, 7, c.stop_code, c.parity_code, 5, 6), 1);
        const auto& s = fake.serial.last->settings;
        EXPECT_EQ(s.baud_rate, 19200u);
        EXPECT_EQ(s.data_bits, 7);
        EXPECT_EQ(s.stop_bits, c.stop) << int(c.stop_code);
        EXPECT_EQ(s.parity, c.parity) << int(c.parity_code);
        EXPECT_TRUE(s.binary);
        EXPECT_TRUE(s.parity_check);
        EXPECT_EQ(fake.serial.last->queue_sizes, (std::pair<uint32_t, uint32_t>{102590, 102590}));
        EXPECT_EQ(fake.serial.last->timeouts.read_interval, 0xFFFFFFFFu);
        // Windows allows a write multiplier times bytes plus constant, so a 19-byte packet gets 5
        // * 19 + 2000 = 2095 ms.
        EXPECT_EQ(fake.serial.last->timeouts.write_multiplier, 5u);
        EXPECT_EQ(fake.serial.last->timeouts.write_constant, 2000u);
        EXPECT_EQ(state().transport_kind, transport::kSerial);
        EXPECT_EQ(state().device_address, 5u);
        EXPECT_EQ(state().password, 6u);
    }
}

// The first open plants 11 and 22; the failing calls pass 33 and 44, so a value stored before the
// open has fully succeeded would show.
TEST(ConfigSerial, FailuresKeepAddressPasswordAndTransport) {
    FakePlatform fake;
    ASSERT_EQ(ConfigCommParameterCom("COM3", 57600, 8, 0, 0, 11, 22), 1);

    fake.serial.refuse_open = true;
    EXPECT_EQ(ConfigCommParameterCom("COM4", 57600, 8, 0, 0, 33, 44), 0);
    EXPECT_EQ(state().device_address, 11u);
    EXPECT_EQ(state().password, 22u);
    EXPECT_FALSE(state().serial.is_open()) << "the old port was closed by the new open";

    // Settings refused: the port stays open, the open reports failure.
    fake.serial.refuse_open = false;
    fake.serial.next_fail_set_settings = true;
    EXPECT_EQ(ConfigCommParameterCom("COM4", 57600, 8, 0, 0, 33, 44), 0);
    EXPECT_TRUE(state().serial.is_open());
    EXPECT_EQ(state().device_address, 11u);
}

TEST(ConfigSerial, BaudRateBelowTenIsRefusedBeforeAnythingChanges) {
    FakePlatform fake;
    for (uint32_t baud : {0u, 9u}) {
        EXPECT_EQ(ConfigCommParameterCom("COM3", baud, 8, 0, 0, 1, 1), 0);
    }
    // Both calls of the loop use the same fake, so an empty list proves that neither reached the
    // open. Baud rate 10 is then the lowest value accepted.
    EXPECT_TRUE(fake.serial.opened.empty());
    EXPECT_EQ(ConfigCommParameterCom("COM3", 10, 8, 0, 0, 1, 1), 1);
}

// The serial port is closed before the search, but the transport kind changes only on success.
// After this failure the library still points at a serial link that is no longer open, so the
// caller must configure again before sending.
TEST(ConfigUsbDisk, WithoutADeviceFailsAndKeepsAddressAndPassword) {
    FakePlatform fake;
    ASSERT_EQ(ConfigCommParameterCom("COM3", 57600, 8, 0, 0, 11, 22), 1);
    EXPECT_EQ(ConfigCommParameterUDisk(33, 44), 0);
    EXPECT_EQ(GetLastCommErr(), 2u);
    EXPECT_EQ(GetLastCommSystemErr(), 0u);
    EXPECT_EQ(state().device_address, 11u);
    EXPECT_EQ(state().password, 22u);
    EXPECT_EQ(state().transport_kind, transport::kSerial);
    EXPECT_FALSE(state().serial.is_open()) << "the serial port is closed first";
    EXPECT_EQ(OpenUDisk(), 0);
}

TEST(CloseExports, CloseUDiskAndCommClose) {
    FakePlatform fake;
    EXPECT_EQ(OpenUDisk(), 0);
    CloseUDisk();
    EXPECT_EQ(GetLastCommErr(), 2u) << "nothing open: the last error stays";

    // A handle handed in counts as an open device: closing it clears the last errors.
    SetDeviceToClasicProtocol(reinterpret_cast<VORLIX_HANDLE>(static_cast<intptr_t>(42)));
    EXPECT_EQ(GetDeviceFromClasicProtocol(),
              reinterpret_cast<VORLIX_HANDLE>(static_cast<intptr_t>(42)));
    // The bus's list of closes must end up as just 42, which also shows that the first CloseUDisk,
    // with no device open, closed nothing.
    CloseUDisk();
    EXPECT_EQ(GetLastCommErr(), 0u);
    EXPECT_EQ(GetDeviceFromClasicProtocol(), VORLIX_INVALID_HANDLE);
    // The close went to the fake bus, never to descriptor 42 of this process.
    EXPECT_EQ(fake.scsi.closed, (std::vector<uintptr_t>{42}));

    ASSERT_EQ(ConfigCommParameterCom("COM3", 57600, 8, 0, 0, 1, 2), 1);
    CommClose();
    EXPECT_EQ(fake.serial.closes, 1);
    EXPECT_FALSE(state().serial.is_open());
    CommClose();  // nothing left to close
    EXPECT_EQ(fake.serial.closes, 1);
    EXPECT_EQ(state().transport_kind, transport::kSerial) << "transport kind kept";
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint32_t length = 0;
    uint16_t status = 0;
    EXPECT_EQ(CommonProtocal(0x0301, &status, nullptr, 0, reply, &length, 2000),
              VORLIX_COMMON_SEND_FAILED);
}

// The cast cuts the value before the call is made: 70000 - 65536 = 4464 is stored and read back.
TEST(Timeout, IsStoredAsSixteenBits) {
    FakePlatform fake;
    SetTimeOutValue(500);
    EXPECT_EQ(GetTimeOutValue(), 500);
    SetTimeOutValue(static_cast<uint16_t>(70000));
    EXPECT_EQ(GetTimeOutValue(), 70000 & 0xFFFF);
}

// GetComs packs the port numbers it finds, up to the caller's limit, and fills the rest of that
// range with 0xFF. With COM1, COM3 and COM5 present and a limit of 4, the array becomes 3, 5,
// 0xFF, 0xFF.
TEST(PortEnumeration, ReportsExistingPorts) {
    FakePlatform fake;
    fake.serial.existing = {1, 3, 5};
    uint8_t ports[4] = {9, 9, 9, 9};
    EXPECT_EQ(GetComs(ports, 1), 1);
    EXPECT_EQ(ports[0], 3) << "COM1 is never reported";
    EXPECT_EQ(ports[1], 9) << "only max entries touched";
    EXPECT_EQ(GetComs(ports, 4), 2);
    EXPECT_EQ(ports[0], 3);
    EXPECT_EQ(ports[1], 5);
    EXPECT_EQ(ports[2], 0xFF);
    EXPECT_EQ(ports[3], 0xFF);

    fake.serial.existing = {1, 4, 256};
    // GetComList takes no length: port n sets entry n - 1, so the caller must supply 256 entries
    // for COM256 to land at index 255. Unlike GetComs, it does report COM1.
    uint8_t flags[256];
    std::fill(std::begin(flags), std::end(flags), 7);
    GetComList(flags);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[3], 1);
    EXPECT_EQ(flags[255], 1);
    EXPECT_EQ(flags[1], 7) << "absent ports left as the caller set them";
}

// Generic exchange rules that need exact timing or byte-exact replies.
class GenericExchange : public ::testing::Test {
  protected:
    // The open creates the fake device, so the pointer can be taken only after it has succeeded.
    void SetUp() override {
        ASSERT_EQ(ConfigCommParameterCom("COM3", 115200, 8, 0, 0, 0, 0), 1);
        device = fake.serial.last;
    }
    FakePlatform fake;
    FakeSerialDevice* device = nullptr;
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD] = {};
    uint32_t length = 12345;
    uint16_t status = 999;
};

// A timeout of 0 becomes 5000 both in the request's payload, which starts at byte 17, and in the
// library's own wait. That wait is 4980 ms on the fake clock, which counts microseconds: one poll
// fewer than 5000 / 20.
TEST_F(GenericExchange, PassagewayDefaultsStandForFiveThousand) {
    EXPECT_EQ(PassagewayProtocal(0x0400, &status, nullptr, 0, reply, &length, 0, 0), 0);
    EXPECT_EQ(get_u32(device->written_bytes.data() + 17), 5000u);
    // 5000 ms: 249 header polls of 20 ms.
    EXPECT_EQ(fake.clock.now, 249u * 20000u);
}

TEST_F(GenericExchange, PassagewayReplyShorterThanAStatusFrame) {
    // A 19-byte frame with length 0: it even passes the frame check.
    Bytes frame(19);
    build_packet({0, 0, 0x03F4}, nullptr, 0, frame.data());
    device->arrive(1, frame);  // after the request: queued input is dropped before a write
    EXPECT_EQ(Cmd_PlatformProtocal(&status, nullptr, 0, reply, &length, 2000, 1), 1);
    // The frame has no room for the two status bytes, so the library supplies 25 itself; the call
    // still returns 1 and sets the length to 0.
    EXPECT_EQ(status, 25);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(get_u16(device->written_bytes.data() + 12), 0x03F4);
}

TEST_F(GenericExchange, PassagewayDamagedShortReplyIsADamagedReply) {
    // The frame check comes first: a short frame that fails it is status 1, nothing handed back.
    Bytes frame(19);
    build_packet({0, 0, 0x03F4}, nullptr, 0, frame.data());
    frame.back() ^= 0xFF;
    device->arrive(1, frame);
    EXPECT_EQ(Cmd_PlatformProtocal(&status, nullptr, 0, reply, &length, 2000, 1), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(length, 12345u);
}

// The same 19-byte reply gives status 25 here as in Cmd_PlatformProtocal, but this export returns
// a code for it and leaves the length alone, where the other sets it to 0.
TEST_F(GenericExchange, CommonProtocalShortReplyAndBadFrame) {
    Bytes frame(19);
    build_packet({0, 0, 0x0301}, nullptr, 0, frame.data());
    device->arrive(1, frame);
    EXPECT_EQ(CommonProtocal(0x0301, &status, nullptr, 0, reply, &length, 2000),
              VORLIX_COMMON_REPLY_TOO_SHORT);
    EXPECT_EQ(status, 25);
    EXPECT_EQ(length, 12345u) << "nothing copied";

    Bytes bad = reply_frame(0, {1, 2, 3});
    bad.back() ^= 0xFF;
    // The first exchange may have moved the fake clock, so the arrival is set relative to now; a
    // reply queued before the second write would be dropped.
    device->arrive(fake.clock.now + 1, bad);
    EXPECT_EQ(CommonProtocal(0x0301, &status, nullptr, 0, reply, &length, 2000),
              VORLIX_COMMON_BAD_FRAME);
    EXPECT_EQ(status, 1);
}

// Null data is accepted with length 0 but not with length 4. The three calls share one device and
// one set of outputs, so the checks at the end cover them all.
TEST_F(GenericExchange, DataLengthWithoutDataIsRefusedUnsent) {
    EXPECT_EQ(CommonProtocal(0x0301, &status, nullptr, 4, reply, &length, 2000),
              VORLIX_COMMON_SEND_FAILED);
    EXPECT_EQ(PassagewayProtocal(0x0400, &status, nullptr, 4, reply, &length, 2000, 1), 0);
    EXPECT_EQ(Cmd_PlatformProtocal(&status, nullptr, 4, reply, &length, 2000, 1), 0);
    EXPECT_TRUE(device->written_bytes.empty());
    EXPECT_EQ(status, 999);
    EXPECT_EQ(length, 12345u);
}

TEST_F(GenericExchange, RawTransceiveReportsTheReplyLength) {
    device->arrive(1, reply_frame(3, {9, 9}));
    const uint8_t raw[] = {0xAA, 0xBB};
    uint8_t block[64] = {};
    // The count goes in as the room in the block and comes back as the reply's size: 17 header
    // bytes, 2 status bytes, 2 data bytes and 2 check bytes make 23.
    uint32_t count = sizeof block;
    EXPECT_EQ(CmdRawDateTransceive(raw, 2, block, &count, 2000), 1);
    EXPECT_EQ(count, 23u);
    EXPECT_EQ(device->written_bytes, (Bytes{0xAA, 0xBB})) << "sent unframed";
    EXPECT_EQ(block[17], 3);
}

}  // namespace
