// The wait rules of the serial link in virtual time: header wait, rest wait, block read, write.
#include "link/serial_port.h"

#include <gtest/gtest.h>

#include "fake_serial.h"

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

TEST(SerialPortWaits, HeaderWaitIsBoundedByPollsOfSixMilliseconds) {
    // 2000 ms gives 2000 / 20 - 1 = 99 polls: the header wait ends at 594 ms.
    struct Case {
        uint64_t arrives_at_us;
        bool ok;
    };
    for (Case c : {Case{0, true}, Case{593999, true}, Case{594000, true}, Case{594001, false}}) {
        FakePort fresh;
        ASSERT_TRUE(fresh.opened);
        fresh.device->arrive(c.arrives_at_us, reply_frame(0));
        bool ok = !c.ok;
        EXPECT_EQ(fresh.read(2000, &ok), c.ok ? 21u : 0u);
        EXPECT_EQ(ok, c.ok) << c.arrives_at_us;
        if (!c.ok) {
            EXPECT_EQ(fresh.fake.clock.now, 594000u);
        }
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
    EXPECT_EQ(fake.clock.now, 594000u);
    // A stalled partial header is looked at again with growing pauses, not every 100 us.
    EXPECT_LT(fake.clock.sleeps.size(), 400u);
}

TEST_F(SerialPortTest, WholeReplyInTheFirstPartCompletesWithoutRestWait) {
    device->arrive(12000, reply_frame(0));
    bool ok = false;
    EXPECT_EQ(read(2000, &ok), 21u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fake.clock.now, 12000u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 21), reply_frame(0));
}

TEST(SerialPortWaits, RestWaitIsFiveTimesTheWireTimeOfTheMissingBytes) {
    // 100 data bytes (e = 119), 40 in the first part, 115200 baud:
    // (119 - 40) / 11520 * 1000 + 1 = 7.86 -> 7 ms per wait, 35 ms in all.
    Bytes frame = frame_with_payload(98);
    ASSERT_EQ(frame.size(), 119u);
    for (auto [rest_at, ok_expected] : {std::pair{35000u, true}, std::pair{35001u, false}}) {
        FakePort fresh;
        ASSERT_TRUE(fresh.opened);
        fresh.device->arrive(0, Bytes(frame.begin(), frame.begin() + 40));
        fresh.device->arrive(rest_at, Bytes(frame.begin() + 40, frame.end()));
        bool ok = !ok_expected;
        EXPECT_EQ(fresh.read(2000, &ok), 119u) << "the announced length, whole or not";
        EXPECT_EQ(ok, ok_expected) << rest_at;
        if (ok_expected) {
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
    EXPECT_GE(fake.clock.now, 35000u) << "the five rest waits of 7 ms";
    EXPECT_LT(fake.clock.now, 45000u);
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

TEST(SerialPortWaits, BlockReadBudgetFollowsTheBaudRate) {
    struct Case {
        uint32_t baud;
        uint64_t budget_ms;
    };
    for (Case c : {Case{9600, 10000}, Case{19200, 60000}, Case{57600, 30000}, Case{115200, 15000},
                   Case{921600, 1900}, Case{12345, 100000}}) {
        FakePort fresh(c.baud);
        ASSERT_TRUE(fresh.opened);
        fresh.device->arrive(1000, Bytes(100, 1));
        Bytes b(200);
        uint32_t count = 200;
        EXPECT_FALSE(fresh.port.read_block(b.data(), &count)) << c.baud;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(fresh.fake.clock.now, c.budget_ms * 1000) << c.baud;
        EXPECT_EQ(b[99], 1) << "bytes already read stay in the block";
    }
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
    EXPECT_EQ(device->queued_now(), 476u) << "1024 stale bytes dropped";

    device->settings.baud_rate = 9600;
    length = 3;
    EXPECT_TRUE(port.write(request.data(), &length, 700));
    EXPECT_EQ(device->timeouts.write_multiplier, 2u) << "1000 / 960 + 1";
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
