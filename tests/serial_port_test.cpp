// The wait rules of the serial link in virtual time: header wait, rest wait, block read, write.
#include "link/serial_port.h"

#include <gtest/gtest.h>

#include "fake_serial.h"
#include "vorlix/images.h"
#include "vorlix/link.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

// A port opened at `baud` on a fresh fake platform, with a reply-read helper.
struct FakePort {
    explicit FakePort(uint32_t baud = 115200) {
        opened = port.open("COM3", {baud, 8, 0, 0}, SettingsFailure::KeepOpen);
        device = fake.serial.last;
    }
    // Runs a reply read with `capacity` and returns the count; `ok` gets the result.
    uint32_t read(uint16_t timeout_ms, bool* ok, uint32_t capacity = 10269) {
        block.assign(capacity, 0);
        uint32_t count = capacity;
        *ok = port.read_reply(block.data(), &count, timeout_ms);
        return count;
    }

    FakePlatform fake;
    SerialPort port;
    FakeSerialDevice* device = nullptr;
    bool opened = false;
    Bytes block;
};

class SerialPortTest : public ::testing::Test, protected FakePort {
  protected:
    void SetUp() override { ASSERT_TRUE(opened); }
};

Bytes frame_with_payload(size_t payload) { return reply_frame(0, Bytes(payload, 0xAB)); }

TEST(SerialPortWaits, HeaderWaitEndsPollsTimesTwentyMillisecondsAfterTheRequest) {
    // timeout / 20 - 1 polls of 20 ms: 2000 ms gives up at 1980 ms, 1000 ms at 980 ms, 40 ms
    // (one poll) at 20 ms. A reply that comes in time is taken the moment its header is there.
    struct Case {
        uint16_t timeout_ms;
        uint64_t arrives_at_us;
        bool ok;
        uint64_t ends_at_us;
    };
    const Case cases[] = {
        {2000, 0, true, 0},
        {2000, 900000, true, 900000},  // a search over a full store, 0.9 s
        {2000, 1980000, true, 1980000},
        {2000, 1980001, false, 1980000},
        {1000, 1300000, false, 980000},
        {40, 20000, true, 20000},
        {40, 20001, false, 20000},
    };
    for (const Case& c : cases) {
        FakePort fresh;
        ASSERT_TRUE(fresh.opened);
        fresh.device->arrive(c.arrives_at_us, reply_frame(0));
        bool ok = !c.ok;
        EXPECT_EQ(fresh.read(c.timeout_ms, &ok), c.ok ? 21u : 0u);
        EXPECT_EQ(ok, c.ok) << c.timeout_ms << " ms, reply at " << c.arrives_at_us;
        EXPECT_EQ(fresh.fake.clock.now, c.ends_at_us)
            << c.timeout_ms << " ms, reply at " << c.arrives_at_us;
    }
}

TEST_F(SerialPortTest, TimeoutBelowFortyMillisecondsMakesNoPoll) {
    device->arrive(0, reply_frame(0));
    bool ok = true;
    EXPECT_EQ(read(39, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(fake.clock.now, 0u);
    EXPECT_EQ(device->queued_now(), 21u) << "nothing read";
}

TEST_F(SerialPortTest, TwelveQueuedBytesNeverMakeAHeader) {
    const Bytes frame = reply_frame(0);
    device->arrive(1000, Bytes(frame.begin(), frame.begin() + 12));
    bool ok = true;
    EXPECT_EQ(read(2000, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(fake.clock.now, 1980000u);
    // A stalled partial header is waited on, not looked at again and again.
    EXPECT_LT(fake.clock.sleeps.size(), 10u);

    // The 12 bytes are not lost: a later read joins the rest of the reply to them.
    device->arrive(fake.clock.now, Bytes(frame.begin() + 12, frame.end()));
    EXPECT_EQ(read(2000, &ok), 21u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 21), frame);
}

TEST_F(SerialPortTest, WholeReplyInTheFirstPartCompletesWithoutRestWait) {
    device->arrive(12000, reply_frame(0));
    bool ok = false;
    EXPECT_EQ(read(2000, &ok), 21u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fake.clock.now, 12000u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 21), reply_frame(0));
}

TEST(SerialPortWaits, RestWaitIsFivePollsOfTheWireTimeButAtLeastSixteenMilliseconds) {
    // 100 data bytes (e = 119), 40 in the first part. At 115200 baud a poll would be
    // (119 - 40) / 11520 * 1000 + 1 = 7.86 -> 7 ms: it lasts 16 ms (an adapter's latency timer),
    // 80 ms in all. At 9600 baud, (119 - 40) / 960 * 1000 + 1 = 83.29 -> 83 ms, 415 ms in all.
    struct Case {
        uint32_t baud;
        uint64_t rest_at_us;
        bool ok;
    };
    const Case cases[] = {
        {115200, 40000, true}, {115200, 80000, true}, {115200, 80001, false},
        {9600, 415000, true},  {9600, 415001, false},
    };
    Bytes frame = frame_with_payload(98);
    ASSERT_EQ(frame.size(), 119u);
    for (const Case& c : cases) {
        FakePort fresh(c.baud);
        ASSERT_TRUE(fresh.opened);
        fresh.device->arrive(0, Bytes(frame.begin(), frame.begin() + 40));
        fresh.device->arrive(c.rest_at_us, Bytes(frame.begin() + 40, frame.end()));
        bool ok = !c.ok;
        EXPECT_EQ(fresh.read(2000, &ok), 119u) << "the announced length, whole or not";
        EXPECT_EQ(ok, c.ok) << c.baud << ", rest at " << c.rest_at_us;
        if (c.ok) {
            EXPECT_EQ(fresh.fake.clock.now, c.rest_at_us) << "taken the moment it is whole";
            EXPECT_EQ(Bytes(fresh.block.begin(), fresh.block.begin() + 119), frame);
        }
    }
}

TEST_F(SerialPortTest, InputShownQueuedButNeverReadEndsWithTheRestWait) {
    // 40 of 119 bytes arrive; then the driver keeps reporting bytes that no read delivers.
    Bytes frame = frame_with_payload(98);
    device->arrive(0, Bytes(frame.begin(), frame.begin() + 40));
    device->phantom_queued = 200;
    bool ok = true;
    read(2000, &ok);
    EXPECT_FALSE(ok);
    EXPECT_GE(fake.clock.now, 80000u) << "the five rest polls of 16 ms";
    EXPECT_LT(fake.clock.now, 90000u);
}

TEST(SerialPortWaits, AnnouncedLengthOf10240IsRefusedAtOnce) {
    struct Case {
        uint8_t length_low, length_high;
        uint32_t count;
        bool waits;  // for the rest of the announced reply
    };
    for (Case c : {Case{0x00, 0x28, 10259, false}, Case{0xFF, 0x27, 10258, true}}) {
        FakePort fresh;
        ASSERT_TRUE(fresh.opened);
        Bytes frame = reply_frame(0);
        frame[15] = c.length_low;
        frame[16] = c.length_high;
        fresh.device->arrive(0, frame);
        bool ok = true;
        EXPECT_EQ(fresh.read(2000, &ok), c.count);
        EXPECT_FALSE(ok);
        EXPECT_EQ(fresh.fake.clock.now > 0, c.waits) << c.count;
    }
}

TEST_F(SerialPortTest, FirstPartLongerThanTheReplyCompletesAtOnce) {
    Bytes two = reply_frame(0);
    Bytes next = reply_frame(9);
    two.insert(two.end(), next.begin(), next.end());
    device->arrive(0, two);
    bool ok = false;
    EXPECT_EQ(read(2000, &ok), 21u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fake.clock.now, 0u);
    EXPECT_EQ(device->read_sizes.size(), 1u);
}

TEST_F(SerialPortTest, SmallCapacityIsNeverExceeded) {
    Bytes frame = frame_with_payload(40);  // 61 bytes
    device->arrive(0, frame);
    bool ok = false;
    uint32_t count = read(2000, &ok, 30);
    EXPECT_TRUE(ok);
    EXPECT_EQ(count, 30u) << "cut at the capacity";
    for (uint32_t size : device->read_sizes) EXPECT_LE(size, 30u);
}

TEST_F(SerialPortTest, BlockTooSmallForAHeaderIsRefusedBeforeAnyRead) {
    device->arrive(0, frame_with_payload(40));
    bool ok = true;
    EXPECT_EQ(read(2000, &ok, 16), 0u);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(device->read_sizes.empty());
}

TEST(SerialPortWaits, BlockReadBudgetIsTheTableOrTheWireTimeAndAQuarter) {
    struct Case {
        uint32_t baud;
        uint32_t wanted;
        uint64_t budget_ms;
    };
    const Case cases[] = {
        {9600, 200, 10000},      {19200, 200, 60000},  {57600, 200, 30000},  {115200, 200, 15000},
        {921600, 200, 1900},     {12345, 200, 100000}, {9600, 11520, 15000},  // 12 s on the wire
        {921600, 92160, 1900},    // 1 s on the wire: the table's 1.9 s is longer
        {230400, 460800, 25000},  // 20 s on the wire
    };
    for (const Case& c : cases) {
        FakePort fresh(c.baud);
        ASSERT_TRUE(fresh.opened);
        fresh.device->arrive(1000, Bytes(100, 1));
        Bytes b(c.wanted);
        uint32_t count = c.wanted;
        EXPECT_FALSE(fresh.port.read_block(b.data(), &count)) << c.baud;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(fresh.fake.clock.now, c.budget_ms * 1000) << c.baud << ", " << c.wanted << " B";
        EXPECT_EQ(b[99], 1) << "bytes already read stay in the block";
    }
}

TEST(SerialPortWaits, BlockThatNeedsTwelveSecondsAtNineThousandSixHundredBaudCompletes) {
    // 11520 bytes at 960 bytes a second, 96 every 100 ms: longer than the table's 10 s.
    FakePort fresh(9600);
    ASSERT_TRUE(fresh.opened);
    for (uint64_t t = 100000; t <= 12000000; t += 100000) fresh.device->arrive(t, Bytes(96, 5));
    Bytes b(11520);
    uint32_t count = 11520;
    EXPECT_TRUE(fresh.port.read_block(b.data(), &count));
    EXPECT_EQ(count, 11520u);
    EXPECT_EQ(fresh.fake.clock.now, 12000000u) << "ends the moment the block is complete";
}

TEST(SerialPortWaits, ImageUploadAtNineThousandSixHundredBaudCompletes) {
    // 256 x 288 bytes take 76.8 s on the wire at 9600 baud; the table alone would give 10 s.
    FakePlatform fake;
    ASSERT_EQ(ConfigCommParameterCom("COM3", 9600, 8, 0, 0, 0, 0), 1);
    FakeSerialDevice* device = fake.serial.last;
    constexpr uint32_t kImage = 256 * 288;
    device->respond = [&](const Bytes&) {
        for (uint32_t sent = 0; sent < kImage; sent += 96) {
            device->arrive(fake.clock.now + (sent / 96 + 1) * 100000, Bytes(96, 0x3C));
        }
        return Bytes{};
    };
    std::vector<uint8_t> image(kImage, 0);
    EXPECT_EQ(CmdUpLoadRedressImage(image.data()), 1);
    EXPECT_EQ(image, std::vector<uint8_t>(kImage, 0x3C));
    EXPECT_EQ(fake.clock.now, 76800000u);
    CommClose();
}

TEST_F(SerialPortTest, BlockReadTakesExactlyTheBytesWanted) {
    device->arrive(0, Bytes(500, 1));
    device->arrive(40000, Bytes(600, 2));
    Bytes b(1000, 0);
    uint32_t count = 1000;
    EXPECT_TRUE(port.read_block(b.data(), &count));
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(b[499], 1);
    EXPECT_EQ(b[999], 2);
    EXPECT_EQ(device->queued_now(), 100u) << "bytes beyond the block stay queued";
}

TEST_F(SerialPortTest, WriteSetsItsTimeoutsAndDropsStaleInput) {
    device->arrive(0, Bytes(1500, 7));
    const Bytes request = {1, 2, 3};
    uint32_t length = 3;
    EXPECT_TRUE(port.write(request.data(), &length, 700));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(device->written_bytes, request);
    EXPECT_EQ(device->timeouts.write_multiplier, 1u) << "1000 / 11520 + 1";
    EXPECT_EQ(device->timeouts.write_constant, 700u);
    EXPECT_EQ(device->timeouts.read_interval, 0xFFFFFFFFu) << "read time-outs kept";
    EXPECT_EQ(device->queued_now(), 0u) << "stale bytes dropped";

    device->settings.baud_rate = 9600;
    length = 3;
    EXPECT_TRUE(port.write(request.data(), &length, 700));
    EXPECT_EQ(device->timeouts.write_multiplier, 2u) << "1000 / 960 + 1";
}

TEST(SerialPortWaits, LeftoverInputIsDroppedUntilTheLineIsQuiet) {
    // Input left from an aborted transfer: all of it goes, and the request leaves once the line
    // has been quiet for 16 ms; a line that keeps sending past the timeout fails the write.
    struct Case {
        const char* what;
        uint64_t streams_until_us;  // 1 KiB every millisecond from 1 ms to here (0: none)
        bool ok;
        uint64_t request_at_us;  // when the request was written, or the write gave up
    };
    const Case cases[] = {
        {"30 KB queued at once", 0, true, 16000},
        {"the rest of a transfer for 300 ms", 300000, true, 316000},
        {"a line that never stops", 10000000, false, 2000000},
    };
    for (const Case& c : cases) {
        FakePort fresh;
        ASSERT_TRUE(fresh.opened);
        fresh.device->arrive(0, Bytes(30 * 1024, 0xEF));
        for (uint64_t t = 1000; t <= c.streams_until_us; t += 1000) {
            fresh.device->arrive(t, Bytes(1024, 0x02));
        }
        fresh.device->respond = [](const Bytes&) { return reply_frame(0); };
        const Bytes request = reply_frame(0);
        uint32_t length = static_cast<uint32_t>(request.size());
        EXPECT_EQ(fresh.port.write(request.data(), &length, 2000), c.ok) << c.what;
        EXPECT_EQ(fresh.fake.clock.now, c.request_at_us) << c.what;
        EXPECT_EQ(length, c.ok ? request.size() : 0u) << c.what;
        EXPECT_EQ(fresh.device->written_bytes.empty(), !c.ok) << c.what;
        if (c.ok) {
            bool ok = false;
            EXPECT_EQ(fresh.read(2000, &ok), 21u) << c.what;
            EXPECT_TRUE(ok) << c.what;
            EXPECT_EQ(Bytes(fresh.block.begin(), fresh.block.begin() + 21), reply_frame(0));
        }
    }
}

TEST_F(SerialPortTest, AfterAReplyGivenUpOnTheNextRequestWaitsForTheLineToFallQuiet) {
    // The late reply comes 10 ms after the header wait gave up: an empty queue at the next
    // request does not show that nothing is on its way, so the request waits for 16 quiet ms.
    device->arrive(1990000, reply_frame(7));
    bool ok = true;
    read(2000, &ok);
    ASSERT_FALSE(ok);
    ASSERT_EQ(fake.clock.now, 1980000u);
    device->respond = [](const Bytes&) { return reply_frame(0); };
    const Bytes request = reply_frame(0);
    uint32_t length = static_cast<uint32_t>(request.size());
    EXPECT_TRUE(port.write(request.data(), &length, 2000));
    EXPECT_EQ(fake.clock.now, 2006000u);
    EXPECT_EQ(read(2000, &ok), 21u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 21), reply_frame(0)) << "not the late reply";
}

TEST_F(SerialPortTest, WriteWithNothingQueuedMakesNoRead) {
    // An empty read may stay pending on some drivers: the discard reads only what is queued.
    const Bytes request = {1, 2, 3};
    uint32_t length = 3;
    EXPECT_TRUE(port.write(request.data(), &length, 2000));
    EXPECT_TRUE(device->read_sizes.empty());
}

TEST_F(SerialPortTest, WriteReportsShortWritesAndErrors) {
    const Bytes request(10, 1);
    device->short_write = 4;
    uint32_t length = 10;
    EXPECT_TRUE(port.write(request.data(), &length, 2000));
    EXPECT_EQ(length, 4u);

    device->fail_write = true;
    length = 10;
    EXPECT_FALSE(port.write(request.data(), &length, 2000));
    EXPECT_EQ(length, 0u);

    device->fail_write = false;
    device->fail_get_timeouts = true;
    length = 10;
    EXPECT_FALSE(port.write(request.data(), &length, 2000));
    EXPECT_EQ(length, 10u) << "length untouched when the port cannot be read";
}

TEST(SerialPortClosed, EveryOperationFails) {
    FakePlatform fake;
    SerialPort port;
    Bytes b(100);
    uint32_t n = 100;
    EXPECT_FALSE(port.write(b.data(), &n, 2000));
    EXPECT_EQ(n, 100u);
    EXPECT_FALSE(port.read_reply(b.data(), &n, 2000));
    EXPECT_EQ(n, 0u);
    n = 100;
    EXPECT_FALSE(port.read_block(b.data(), &n));
    EXPECT_EQ(n, 100u);
    EXPECT_FALSE(port.close());
}

}  // namespace
