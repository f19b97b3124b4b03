// A misbehaving module on the serial link: damaged, short, oversize, slow and vanishing replies.
// Every exchange export ends in its documented result within its timeout (with a wide margin:
// the assertion is "bounded", not "fast"), and the link works again once the module behaves.
// The test command also runs this suite under valgrind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_serial.h"
#include "scsi_device.h"
#include "sim_port.h"
#include "vorlix/fingerprint.h"
#include "vorlix/images.h"
#include "vorlix/link.h"

using vorlix::testing::SimPort;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kLinkCheck = 0x0301;
constexpr uint16_t kTimeoutMs = 3000;  // header wait (3000 / 20 - 1) x 20 ms = 2980 ms
// Shared machines and valgrind slow everything down: a bound, not a speed goal.
constexpr auto kMargin = std::chrono::milliseconds(3000);
constexpr uint16_t kUntouched = 0xBEEF;

// A 1000-byte payload: long enough that its rest arrives after the header at a slow pace.
std::string long_answer() { return "answer 0x0301 0 " + std::string(2000, 'c'); }

// The link check request as raw bytes, framed by hand.
Bytes link_check_frame() {
    Bytes f = {0xEF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x03, 0x01, 0, 0};
    uint16_t crc = GetCRC16(f.data(), static_cast<uint32_t>(f.size()));
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    return f;
}

struct Outcome {
    int result;
    uint16_t status;
    Clock::duration elapsed;
};

Outcome common_exchange() {
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint32_t length = 0;
    uint16_t status = kUntouched;
    auto start = Clock::now();
    int r = CommonProtocal(kLinkCheck, &status, nullptr, 0, reply, &length, kTimeoutMs);
    return {r, status, Clock::now() - start};
}

Outcome passageway_exchange() {
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint32_t length = 0;
    uint16_t status = kUntouched;
    const uint8_t data[] = {1, 2, 3};
    auto start = Clock::now();
    int r =
        PassagewayProtocal(kLinkCheck, &status, data, sizeof data, reply, &length, kTimeoutMs, 0);
    return {r, status, Clock::now() - start};
}

Outcome raw_exchange() {
    Bytes request = link_check_frame();
    Bytes block(10269);
    uint32_t count = static_cast<uint32_t>(block.size());
    auto start = Clock::now();
    int r = CmdRawDateTransceive(request.data(), static_cast<uint32_t>(request.size()),
                                 block.data(), &count, kTimeoutMs);
    return {r, kUntouched, Clock::now() - start};
}

class FaultInjection : public ::testing::Test {
  protected:
    void SetUp() override { connect(); }
    void TearDown() override { CommClose(); }

    void connect() {
        port = std::make_unique<SimPort>(0);
        REQUIRE_SIM(*port);
        ASSERT_EQ(ConfigCommParameterCom(port->name().c_str(), 115200, 8, 0, 0, 0, 0), 1);
    }
    // The module behaves again: the next exchange must not trip over what the fault left behind.
    void expect_recovery(const std::string& fault) {
        ASSERT_TRUE(port->control("reset"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // abandoned bytes settle
        EXPECT_EQ(common_exchange().result, VORLIX_COMMON_OK) << "after " << fault;
    }

    std::unique_ptr<SimPort> port;
};

TEST_F(FaultInjection, EveryExchangeEndsInItsResultWithinTheTimeout) {
    struct Case {
        std::vector<std::string> controls;
        int common;  // VORLIX_COMMON_* and the status it leaves
        uint16_t common_status;
        int passageway;  // 1: a reply came, 0: none
        uint16_t passageway_status;
        int raw;  // 1: the bytes the header announced came, 0: not
    };
    const uint16_t none = kUntouched;
    const int rx_failed = VORLIX_COMMON_RECEIVE_FAILED;
    const Case cases[] = {
        {{"fault garbage 3"}, rx_failed, none, 0, none, 0},
        {{"fault truncate 12"}, rx_failed, none, 0, none, 0},
        {{long_answer(), "fault truncate 30"}, rx_failed, none, 0, none, 0},
        {{"fault bad-crc"},
         VORLIX_COMMON_BAD_FRAME,
         VORLIX_STATUS_BAD_REPLY,
         1,
         VORLIX_STATUS_BAD_REPLY,
         1},
        {{"fault length 10240"}, rx_failed, none, 0, none, 0},
        {{"fault length 65535"}, rx_failed, none, 0, none, 0},
        {{"fault length 5000"}, rx_failed, none, 0, none, 0},  // announced bytes never come
        {{"fault no-reply"}, rx_failed, none, 0, none, 0},
        // Slow: the whole reply inside the header wait, then well past it.
        {{"fault delay 200"}, VORLIX_COMMON_OK, 0, 1, 0, 1},
        {{"fault delay 3300"}, rx_failed, none, 0, none, 0},
        // Slow: the rest of a long reply inside its wait (57600 baud), then past it (9600).
        {{long_answer(), "fault pace 57600"}, VORLIX_COMMON_OK, 0, 1, 0, 1},
        {{long_answer(), "fault pace 9600"}, rx_failed, none, 0, none, 0},
    };
    for (const Case& c : cases) {
        const std::string name = c.controls.back().substr(0, 24);
        struct Run {
            const char* what;
            Outcome (*exchange)();
            int result;
            uint16_t status;
        };
        const Run runs[] = {{"common", common_exchange, c.common, c.common_status},
                            {"passageway", passageway_exchange, c.passageway, c.passageway_status},
                            {"raw", raw_exchange, c.raw, none}};
        for (const Run& run : runs) {
            ASSERT_TRUE(port->control("reset"));
            for (const std::string& line : c.controls) ASSERT_TRUE(port->control(line)) << line;
            Outcome o = run.exchange();
            EXPECT_EQ(o.result, run.result) << name << ", " << run.what;
            EXPECT_EQ(o.status, run.status) << name << ", " << run.what;
            EXPECT_LT(o.elapsed, std::chrono::milliseconds(kTimeoutMs) + kMargin)
                << name << ", " << run.what;
            expect_recovery(name);
        }
    }
}

TEST_F(FaultInjection, ModuleGoneMidReplyEndsWithinTheTimeout) {
    // Gone inside the header, and after the header with most of the payload still to come.
    for (int split : {10, 40}) {
        connect();
        if (!port->disconnect()) GTEST_SKIP() << "the module cannot be taken away here";
        connect();  // a fresh module: the one above only showed the hook works
        ASSERT_TRUE(port->control(long_answer()));
        ASSERT_TRUE(port->control("fault split " + std::to_string(split) + " 5000"));
        std::thread unplug([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            port->disconnect();
        });
        Outcome o = common_exchange();
        unplug.join();
        EXPECT_EQ(o.result, VORLIX_COMMON_RECEIVE_FAILED) << split;
        EXPECT_EQ(o.status, kUntouched) << split;
        EXPECT_LT(o.elapsed, std::chrono::milliseconds(kTimeoutMs) + kMargin) << split;

        // The line stays dead: further exchanges fail just as promptly, and closing is clean.
        Outcome again = common_exchange();
        EXPECT_NE(again.result, VORLIX_COMMON_OK) << split;
        EXPECT_LT(again.elapsed, std::chrono::milliseconds(kTimeoutMs) + kMargin) << split;
        CommClose();
    }
}

// --- The fake USB disk: the device goes away in the middle of a transfer ---

using vorlix::platform::ScsiFailure;
using vorlix::platform::ScsiRequest;
using vorlix::platform::ScsiResult;

constexpr const char* kDisk = "disk#1";
constexpr uint8_t kScsiRead = 0x85;

// A module disk that vanishes at a chosen read: unplugged for good, or gone and back at once
// (the open handle dies, a new search finds it again).
class VanishingDisk final : public vorlix::sim::ScsiDevice {
  public:
    enum class Vanish { Unplug, Replug };
    VanishingDisk(vorlix::sim::ScsiBus& bus, vorlix::sim::Module& module)
        : bus_(bus), inner_(module) {}
    ScsiResult execute(ScsiRequest& request) override {
        if (request.cdb[0] == kScsiRead && reads_left_ > 0 && --reads_left_ == 0) {
            if (how_ == Vanish::Unplug) {
                bus_.unplug(kDisk);
            } else {
                bus_.replug(kDisk);
            }
            request.transfer_length = 0;
            return {ScsiFailure::DeviceGone, vorlix::sim::kDeviceGoneCode};
        }
        return inner_.execute(request);
    }
    // Vanish at the n-th read from now (1: the next one).
    void vanish_at_read(int n, Vanish how) {
        reads_left_ = n;
        how_ = how;
    }
    vorlix::sim::ModuleScsiDevice& inner() { return inner_; }

  private:
    vorlix::sim::ScsiBus& bus_;
    vorlix::sim::ModuleScsiDevice inner_;
    int reads_left_ = 0;
    Vanish how_ = Vanish::Unplug;
};

class UsbDeviceGone : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.host.exe_path = "./fault-host";
        fake.scsi.add_interface(kDisk);
        fake.scsi.plug(kDisk, disk);
        disk->inner().set_raw_answer(0x0324, [](const vorlix::sim::Request&) {
            return Bytes(256 * 288, 0x77);  // the image bytes of a 256 x 288 upload
        });
        // Numbered block reads echo their packet number with a block of data.
        module.set_handler(0x8902, [](const vorlix::sim::Request& r) {
            const uint8_t number = r.data.empty() ? 0 : r.data[0];
            return vorlix::sim::Answer{number, Bytes(1024, number)};
        });
        ASSERT_EQ(ConfigCommParameterUDisk(0, 0), 1);
    }
    void TearDown() override { CommClose(); }
    // Virtual time the call took, against the link timeout.
    template <typename F>
    uint64_t elapsed_ms(F&& f) {
        const uint64_t start = fake.clock.now;
        f();
        return (fake.clock.now - start) / 1000;
    }

    vorlix::testing::FakePlatform fake;
    vorlix::sim::Module module;
    std::shared_ptr<VanishingDisk> disk = std::make_shared<VanishingDisk>(fake.scsi, module);
};

TEST_F(UsbDeviceGone, InTheMiddleOfAnImageUpload) {
    std::vector<uint8_t> image(256 * 288, 0);
    // Gone for good at the second piece of the image: the search finds nothing.
    disk->vanish_at_read(2, VanishingDisk::Vanish::Unplug);
    int result = -1;
    EXPECT_LE(elapsed_ms([&] { result = CmdUpLoadRedressImage(image.data()); }), kTimeoutMs);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetLastCommErr(), 2u) << "no device";

    // It returns: the next upload goes through.
    fake.scsi.plug(kDisk, disk);
    EXPECT_EQ(CmdUpLoadRedressImage(image.data()), 1);
    EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 0x77));

    // Gone and back within the transfer: found again, the piece repeated, the upload whole.
    std::fill(image.begin(), image.end(), 0);
    disk->vanish_at_read(2, VanishingDisk::Vanish::Replug);
    EXPECT_EQ(CmdUpLoadRedressImage(image.data()), 1);
    EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 0x77));
}

TEST_F(UsbDeviceGone, InTheMiddleOfANumberedBlockSequence) {
    constexpr uint8_t kCount = 5;
    std::vector<uint8_t> tpl(kCount * VORLIX_BLOCK_SIZE, 0);
    uint16_t status = kUntouched;
    // Gone for good at the third block's reply.
    disk->vanish_at_read(3, VanishingDisk::Vanish::Unplug);
    int result = -1;
    EXPECT_LE(elapsed_ms([&] { result = CmdReadCharDirectBR(kCount, tpl.data(), &status); }),
              kTimeoutMs);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(status, 0) << "the last reply that arrived was sound";
    EXPECT_EQ(tpl[0], 1);
    EXPECT_EQ(tpl[VORLIX_BLOCK_SIZE], 2);
    EXPECT_EQ(tpl[2 * VORLIX_BLOCK_SIZE], 0) << "no block copied for a packet without a reply";

    // It returns: the whole sequence goes through.
    fake.scsi.plug(kDisk, disk);
    EXPECT_EQ(CmdReadCharDirectBR(kCount, tpl.data(), &status), 1);
    EXPECT_EQ(tpl[4 * VORLIX_BLOCK_SIZE], 5);

    // Gone and back within the sequence: the read is repeated on the device found again.
    std::fill(tpl.begin(), tpl.end(), 0);
    disk->vanish_at_read(3, VanishingDisk::Vanish::Replug);
    EXPECT_EQ(CmdReadCharDirectBR(kCount, tpl.data(), &status), 1);
    EXPECT_EQ(tpl[2 * VORLIX_BLOCK_SIZE], 3);
}

// --- The serial link: the module stops answering in the middle of a transfer ---

TEST(SerialModuleGone, InTheMiddleOfAnUploadAndOfABlockSequence) {
    vorlix::testing::FakePlatform fake;
    fake.host.exe_path = "./fault-host";
    ASSERT_EQ(ConfigCommParameterCom("COM3", 115200, 8, 0, 0, 0, 0), 1);
    vorlix::testing::FakeSerialDevice* device = fake.serial.last;
    SetTimeOutValue(kTimeoutMs);
    const uint64_t budget_ms = 10 * kTimeoutMs;  // a handful of waits, never an endless one

    // Half of the image arrives, then nothing.
    device->respond = [](const Bytes&) { return Bytes(256 * 288 / 2, 0x77); };
    std::vector<uint8_t> image(256 * 288, 0);
    uint64_t start = fake.clock.now;
    EXPECT_EQ(CmdUpLoadRedressImage(image.data()), 0);
    EXPECT_LE((fake.clock.now - start) / 1000, budget_ms);

    // Two blocks are answered, then the module is gone.
    int answered = 0;
    device->respond = [&answered](const Bytes& frame) {
        if (++answered > 2) return Bytes{};
        return vorlix::testing::reply_frame(frame[17], Bytes(1024, frame[17]), 0x8902);
    };
    std::vector<uint8_t> tpl(5 * VORLIX_BLOCK_SIZE, 0);
    uint16_t status = kUntouched;
    start = fake.clock.now;
    EXPECT_EQ(CmdReadCharDirectBR(5, tpl.data(), &status), 0);
    EXPECT_LE((fake.clock.now - start) / 1000, budget_ms);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tpl[VORLIX_BLOCK_SIZE], 2);
    EXPECT_EQ(tpl[2 * VORLIX_BLOCK_SIZE], 0);
    CommClose();
}

}  // namespace
