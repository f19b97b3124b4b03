// FlexCom port objects: the port table, opening and closing, and the serial reads and write of
// an object, in virtual time on fake ports.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fake_serial.h"
#include "link/bytes.h"
#include "link/serial_port.h"
#include "vorlix/flex.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

// A fake platform and an empty port table; every object left over is released at the end.
class FlexComTest : public ::testing::Test {
  protected:
    // The table belongs to the library and not to the fixture, so objects left by an earlier test
    // would take slots here and break the tests that count to 64.
    void SetUp() override { FlexComExit(); }
    // Runs before the fixture's members are destroyed, so ports still open are closed while `fake`
    // exists.
    void TearDown() override { FlexComExit(); }

    // A new object, opened on a fake port.
    FlexComPort* open_port(uint32_t baud = 115200, uint32_t number = 3) {
        FlexComPort* port = nullptr;
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns a pointer.
        EXPECT_EQ(FlexComGetPtr(&port, number, baud, 8, 0, 0), 1);
        EXPECT_EQ(FlexComOpen(port), 1);
        // Taken from the fixture's own `fake`. A test that sets up a second FakePlatform therefore
        // opens its port by hand and reads `serial.last` from that one.
        device = fake.serial.last;
        return port;
    }
    // FlexComRevData with `capacity`; `ok` gets the result, the length is returned.
    uint32_t receive(FlexComPort* port, uint16_t timeout_ms, int* ok, uint32_t capacity = 10269) {
        buffer.assign(capacity, 0);
        // The length goes in as the capacity of the block and comes back as the length the read
        // reports, so it has to be set afresh before each call.
        uint32_t length = capacity;
        *ok = FlexComRevData(port, buffer.data(), &length, timeout_ms);
        return length;
    }

    FakePlatform fake;
    FakeSerialDevice* device = nullptr;
    Bytes buffer;
};

// A reply frame whose length field announces `data_length` bytes.
Bytes announcing(uint16_t data_length) {
    // The frame keeps its 21 bytes and its old CRC; just the two length bytes at offset 15 change.
    // `announcing(10240)` thus claims 10240 + 19 = 10259 bytes while 21 are queued.
    Bytes frame = reply_frame(0);
    put_u16(frame.data() + 15, data_length);
    return frame;
}

TEST_F(FlexComTest, TableHoldsSixtyFourObjects) {
    std::vector<FlexComPort*> ports(64, nullptr);
    for (auto& p : ports) ASSERT_EQ(FlexComGetPtr(&p, 3, 115200, 8, 0, 0), 1);
    // A non-null marker that is compared and not dereferenced. It tells a refusal that leaves the
    // caller's pointer alone from one that sets it to null.
    auto* const untouched = reinterpret_cast<FlexComPort*>(0x1234);
    FlexComPort* out = untouched;
    EXPECT_EQ(FlexComGetPtr(&out, 3, 115200, 8, 0, 0), 0);
    EXPECT_EQ(out, untouched);

    // A released slot is taken again.
    FlexComReleasePtr(ports[10]);
    EXPECT_EQ(FlexComGetPtr(&out, 3, 115200, 8, 0, 0), 1);
    EXPECT_NE(out, untouched);
}

TEST_F(FlexComTest, BaudRateBelowTenIsRefused) {
    // The send time-out is worked out as 1000 / (baud / 10) + 1 in whole numbers. For 9 baud the
    // inner division gives 0 and the outer one has no result; 10 is the first rate that gives 1.
    for (auto [baud, result] : {std::pair{0u, 0}, std::pair{9u, 0}, std::pair{10u, 1}}) {
        FlexComPort* out = nullptr;
        EXPECT_EQ(FlexComGetPtr(&out, 3, baud, 8, 0, 0), result) << baud;
        EXPECT_EQ(out != nullptr, result == 1) << baud;
    }
    // Nothing was created by the refusals: 63 more fit beside the one object.
    FlexComPort* out = nullptr;
    // `out` is overwritten on each pass, so these objects can be reached through the table alone
    // and are left for TearDown to release. The one made at 10 baud plus these 63 fill the 64
    // slots.
    for (int i = 0; i < 63; ++i) ASSERT_EQ(FlexComGetPtr(&out, 3, 115200, 8, 0, 0), 1);
    EXPECT_EQ(FlexComGetPtr(&out, 3, 115200, 8, 0, 0), 0);
}

TEST_F(FlexComTest, NewAndClosedObjectsAreNotOpen) {
    FlexComPort* port = nullptr;
    ASSERT_EQ(FlexComGetPtr(&port, 3, 115200, 8, 0, 0), 1);
    EXPECT_EQ(FlexComIsOpen(port), 0);
    // Closing what is not open gives -1, which keeps it apart from the 1 of a real close. The same
    // answer is expected before the first open and after a close.
    EXPECT_EQ(FlexComClose(port), -1);

    ASSERT_EQ(FlexComOpen(port), 1);
    EXPECT_EQ(FlexComIsOpen(port), 1);
    EXPECT_EQ(FlexComClose(port), 1);
    EXPECT_EQ(fake.serial.closes, 1);
    EXPECT_EQ(FlexComIsOpen(port), 0);
    EXPECT_EQ(FlexComClose(port), -1);

    // A closed object opens again.
    EXPECT_EQ(FlexComOpen(port), 1);
    EXPECT_EQ(FlexComIsOpen(port), 1);
    EXPECT_EQ(fake.serial.opened.size(), 2u);
}

TEST_F(FlexComTest, PointersTheTableDoesNotHoldAreIgnored) {
    FlexComPort* kept = open_port();
    FlexComPort* released = nullptr;
    ASSERT_EQ(FlexComGetPtr(&released, 4, 115200, 8, 0, 0), 1);
    // No object is created after this release. A new one could be given the same address, and the
    // stale pointer would then name a live object and spoil the checks below.
    FlexComReleasePtr(released);

    // Zeroed so that a write through the foreign pointer, or into the data block by one of the
    // reads, shows in the comparison after the loop.
    std::array<uint8_t, 64> not_a_port{};
    auto* foreign = reinterpret_cast<FlexComPort*>(not_a_port.data());
    for (FlexComPort* p : {foreign, released, static_cast<FlexComPort*>(nullptr)}) {
        FlexComReleasePtr(p);
        EXPECT_EQ(FlexComIsOpen(p), 0);
        EXPECT_EQ(FlexComClose(p), -1);
        EXPECT_EQ(FlexComOpen(p), 0);
        uint32_t length = 10;
        EXPECT_EQ(FlexComSendData(p, not_a_port.data(), &length, 100), 0);
        EXPECT_EQ(FlexComRevDataImage(p, not_a_port.data(), &length), 0);
        EXPECT_EQ(FlexComRevData(p, not_a_port.data(), &length, 100), 0);
        // Looked at after the last of the three calls: for a pointer that is not known, the reply
        // read sets the length to 0 and does not leave the caller's 10 standing.
        EXPECT_EQ(length, 0u);
    }
    EXPECT_EQ(not_a_port, (std::array<uint8_t, 64>{}));
    EXPECT_EQ(FlexComIsOpen(kept), 1) << "the object in the table is untouched";
}

TEST_F(FlexComTest, InitForgetsObjectsWithoutReleasingThem) {
    FlexComPort* before = open_port();
    // `before` is still open at this point. Init empties the slots and leaves both the object and
    // its device as they were.
    FlexComInit();
    // The table is empty again: 64 new objects fit.
    std::vector<FlexComPort*> ports(64, nullptr);
    for (auto& p : ports) ASSERT_EQ(FlexComGetPtr(&p, 3, 115200, 8, 0, 0), 1);
    // The forgotten object still works through the caller's pointer, and neither releasing it
    // nor FlexComExit frees it (a second free would show under the sanitizers).
    FlexComReleasePtr(before);
    FlexComExit();
    FlexComInit();
    // Unlike the foreign and released pointers of the test above, which answer 0, a forgotten
    // object is still recognised. Being known and holding a table slot are two separate things.
    EXPECT_EQ(FlexComIsOpen(before), 1);
    // Closed by hand, because the FlexComExit in TearDown does not reach an object that the table
    // has forgotten.
    EXPECT_EQ(FlexComClose(before), 1);
    EXPECT_EQ(FlexComIsOpen(ports[0]), 0) << "released by FlexComExit";
}

TEST_F(FlexComTest, ReleasingAnOpenObjectClosesItsPort) {
    FlexComPort* one = open_port();
    // The pointer is dropped on purpose: this second object can be closed by FlexComExit alone,
    // which brings the count from 1 to 2.
    open_port();
    FlexComReleasePtr(one);
    EXPECT_EQ(fake.serial.closes, 1);
    FlexComExit();
    EXPECT_EQ(fake.serial.closes, 2);
}

TEST_F(FlexComTest, OpenNamesTheDeviceAndMapsTheSettings) {
    struct Case {
        uint32_t number;
        const char* device;
        uint8_t stop_bits;
        uint8_t parity;
        platform::StopBits want_stop;
        platform::Parity want_parity;
    };
    using platform::Parity;
    using platform::StopBits;
    // Windows opens COM1 to COM9 by the short name, while COM10 and above need the device prefix,
    // so 9 and 10 are the two sides of that edge. Parity code 1 is even and 2 is odd, the reverse
    // of the Win32 constants; passing the code straight through would swap them.
    const Case cases[] = {
        {9, "COM9", 0, 0, StopBits::One, Parity::None},
        {10, "\\\\.\\COM10", 1, 1, StopBits::OneAndHalf, Parity::Even},
        {1, "COM1", 2, 2, StopBits::Two, Parity::Odd},
        // Codes out of range keep what the port had (a fake port starts at one stop bit and no
        // parity).
        {12, "\\\\.\\COM12", 3, 3, StopBits::One, Parity::None},
    };
    for (const Case& c : cases) {
        FlexComPort* port = nullptr;
        // 57600 baud and 7 data bits differ from the 115200 and 8 used elsewhere in these tests,
        // so a setting fixed in the code would not pass.
        ASSERT_EQ(FlexComGetPtr(&port, c.number, 57600, 7, c.stop_bits, c.parity), 1);
        ASSERT_EQ(FlexComOpen(port), 1) << c.device;
        FakeSerialDevice* d = fake.serial.last;
        EXPECT_EQ(fake.serial.opened.back(), c.device);
        EXPECT_EQ(d->settings.baud_rate, 57600u);
        EXPECT_EQ(d->settings.data_bits, 7);
        EXPECT_TRUE(d->settings.binary);
        EXPECT_TRUE(d->settings.parity_check);
        EXPECT_EQ(d->settings.stop_bits, c.want_stop) << c.device;
        EXPECT_EQ(d->settings.parity, c.want_parity) << c.device;
        // 102590 is ten times 10259, the full length of a packet that announces 10240 data bytes.
        EXPECT_EQ(d->queue_sizes, (std::pair<uint32_t, uint32_t>{102590, 102590}));
        EXPECT_EQ(d->timeouts.read_interval, 0xFFFFFFFFu);
        // These are the values set by opening, and a send replaces them. Win32 allows multiplier
        // times bytes plus constant, so 4 bytes would get 4 * 5 + 2000 = 2020 ms.
        EXPECT_EQ(d->timeouts.write_multiplier, 5u);
        EXPECT_EQ(d->timeouts.write_constant, 2000u);
        FlexComClose(port);
        FlexComReleasePtr(port);
    }
}

TEST_F(FlexComTest, FailedOpenLeavesNothingOpen) {
    struct Case {
        const char* what;
        bool refuse_open, fail_get, fail_set;
        int closes;  // the device that did open is closed again
    };
    const Case cases[] = {
        {"device refused", true, false, false, 0},
        {"settings unreadable", false, true, false, 1},
        {"settings refused", false, false, true, 1},
    };
    for (const Case& c : cases) {
        // A new platform for each case starts the close count at 0 and keeps one case's failure
        // switches out of the next. The switches are set before FlexComOpen, because the device
        // they act on does not exist until then.
        FakePlatform fresh;
        fresh.serial.refuse_open = c.refuse_open;
        fresh.serial.next_fail_get_settings = c.fail_get;
        fresh.serial.next_fail_set_settings = c.fail_set;
        FlexComPort* port = nullptr;
        ASSERT_EQ(FlexComGetPtr(&port, 3, 115200, 8, 0, 0), 1);
        EXPECT_EQ(FlexComOpen(port), 0) << c.what;
        EXPECT_EQ(FlexComIsOpen(port), 0) << c.what;
        // Checked before the FlexComClose below, so a close counted here can only come from the
        // failed open itself.
        EXPECT_EQ(fresh.serial.closes, c.closes) << c.what;
        EXPECT_EQ(FlexComClose(port), -1) << c.what;
        // Released inside the loop body, while the `fresh` platform it was opened on still exists.
        FlexComReleasePtr(port);
    }
}

TEST_F(FlexComTest, OpeningAnOpenObjectChangesNothing) {
    FlexComPort* port = open_port();
    // Queued before the second open: if that call replaced the device or emptied its queue, the 21
    // bytes would be missing from the read below.
    device->arrive(0, reply_frame(0));
    // A result of 0 does not mean the object is closed. Here the port is open before and after,
    // which FlexComIsOpen tells and the result does not.
    EXPECT_EQ(FlexComOpen(port), 0);
    EXPECT_EQ(fake.serial.opened.size(), 1u) << "no second device";
    EXPECT_EQ(fake.serial.closes, 0);
    EXPECT_EQ(FlexComIsOpen(port), 1);
    int ok = 0;
    EXPECT_EQ(receive(port, 2000, &ok), 21u) << "still reads from the first device";
    EXPECT_EQ(ok, 1);
}

TEST_F(FlexComTest, ReplyReadTimeoutOfThirtyMillisecondsMakesNoPoll) {
    FlexComPort* port = open_port();
    device->arrive(0, reply_frame(0));
    // Starts at 1 so that the 0 checked below must come from the call.
    int ok = 1;
    EXPECT_EQ(receive(port, 30, &ok), 0u);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(fake.clock.now, 0u);
    // The whole reply was there from time 0, so the failure comes from the short time-out and not
    // from a lack of bytes.
    EXPECT_EQ(device->queued_now(), 21u) << "nothing read";
}

TEST_F(FlexComTest, WholePacketInTheFirstReadNeedsNoFurtherWait) {
    FlexComPort* port = open_port();
    const Bytes frame = reply_frame(0, Bytes(4, 0x5A));  // data length 6: 25 bytes
    ASSERT_EQ(frame.size(), 25u);
    device->arrive(12000, frame);
    int ok = 0;
    EXPECT_EQ(receive(port, 2000, &ok), 25u);
    EXPECT_EQ(ok, 1);
    // The fake clock counts microseconds: the reply arrives at 12 ms and the read ends at that
    // instant, without a pause afterwards to see whether more is coming.
    EXPECT_EQ(fake.clock.now, 12000u);
    // One device read fetches header and data together; a read of the header first would show up
    // as two entries.
    EXPECT_EQ(device->read_sizes.size(), 1u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 25), frame);
}

TEST_F(FlexComTest, ReplyReadReportsTheAnnouncedLength) {
    struct Case {
        const char* what;
        Bytes queued;
        uint32_t capacity;
        uint32_t length;
        int ok;
    };
    // 21 bytes followed by a packet of 30 + 21 = 51. The read has to stop at the first packet's
    // announced end and report 21 of the 72 queued bytes.
    Bytes two = reply_frame(0);
    const Bytes next = reply_frame(9, Bytes(30, 1));
    two.insert(two.end(), next.begin(), next.end());
    const Bytes long_frame = reply_frame(0, Bytes(80, 2));  // 101 bytes
    // The reported length can exceed the capacity: a block of 100 bytes comes back with 10259. A
    // caller must look at the result before using the length as a count of valid bytes. An
    // announced data length of 10240 is refused even when the block has room for it.
    const Case cases[] = {
        {"data length 10240", announcing(10240), 10269, 10259, 0},
        {"data length 10240, small block", announcing(10240), 100, 10259, 0},
        // Bytes of a later packet behind the reply: complete at once, the rest stays queued.
        {"more than the packet", two, 10269, 21, 1},
        // A packet longer than the block cannot come whole: its length, and a failure.
        {"longer than the block", long_frame, 60, 101, 0},
        {"fewer than 17 bytes", Bytes(16, 0xEF), 10269, 0, 0},
        // A block too small for a header cannot show the length field: nothing is read.
        {"block smaller than a header", reply_frame(0), 16, 0, 0},
    };
    for (const Case& c : cases) {
        FakePlatform fresh;
        FlexComPort* port = nullptr;
        ASSERT_EQ(FlexComGetPtr(&port, 3, 115200, 8, 0, 0), 1);
        ASSERT_EQ(FlexComOpen(port), 1);
        FakeSerialDevice* d = fresh.serial.last;
        d->arrive(0, c.queued);
        Bytes block(c.capacity, 0);
        uint32_t length = c.capacity;
        EXPECT_EQ(FlexComRevData(port, block.data(), &length, 2000), c.ok) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        // The block is exactly `capacity` bytes long, so a device read asking for more could write
        // past its end.
        for (uint32_t size : d->read_sizes) EXPECT_LE(size, c.capacity) << c.what;
        FlexComClose(port);
        FlexComReleasePtr(port);
    }
}

TEST_F(FlexComTest, ReplyReadWaitsForTheRest) {
    // 100 data bytes (b = 119), 40 in the first read, 115200 baud:
    // (119 - 40) / 11520 * 1000 + 1 = 7.86 -> 7 ms, lengthened to 16 ms per try, five tries.
    const Bytes frame = reply_frame(0, Bytes(98, 0xAB));
    // Five tries of 16 ms end at 80 ms. Bytes that arrive at exactly 80000 microseconds are still
    // seen by the last try; one microsecond later is too late.
    for (auto [rest_at, ok] : {std::pair{80000u, 1}, std::pair{80001u, 0}}) {
        FakePlatform fresh;
        FlexComPort* port = nullptr;
        ASSERT_EQ(FlexComGetPtr(&port, 3, 115200, 8, 0, 0), 1);
        ASSERT_EQ(FlexComOpen(port), 1);
        // The first 40 bytes hold the whole 17-byte header, so the read already knows that 119
        // bytes are due and works out its wait from the missing 79.
        fresh.serial.last->arrive(0, Bytes(frame.begin(), frame.begin() + 40));
        fresh.serial.last->arrive(rest_at, Bytes(frame.begin() + 40, frame.end()));
        Bytes block(200, 0);
        uint32_t length = 200;
        EXPECT_EQ(FlexComRevData(port, block.data(), &length, 2000), ok) << rest_at;
        EXPECT_EQ(length, 119u) << "the announced length, whole or not";
        FlexComClose(port);
        FlexComReleasePtr(port);
    }
}

// The main link waits for "more than 16" queued bytes, a port object for "at least 17": the same
// bar. 16 bytes never end either header wait, 17 end both. What each then reports differs as
// written: the main link cuts the announced length at the capacity, a port object does not.
// Bytes short of a header are kept for the next read, which joins the rest of the frame to them.
TEST_F(FlexComTest, HeaderBarAndReportedLengthOfBothReplyReads) {
    struct Case {
        size_t queued;
        uint32_t capacity;
        uint32_t main_count;
        uint32_t flex_length;
    };
    // The announced data length of 0 makes a packet of 19 bytes. With 17 queued and a capacity of
    // 18 the two reads part: the main link reports 18, the port object 19.
    for (Case c : {Case{16, 64, 0, 0}, Case{17, 64, 19, 19}, Case{17, 18, 18, 19}}) {
        const Bytes frame = announcing(0);
        const Bytes header(frame.begin(), frame.begin() + static_cast<long>(c.queued));

        FakePlatform fresh;
        SerialPort main_link;
        ASSERT_TRUE(main_link.open("COM3", {115200, 8, 0, 0}, SettingsFailure::KeepOpen));
        fresh.serial.last->arrive(0, header);
        Bytes block(c.capacity);
        uint32_t count = c.capacity;
        EXPECT_FALSE(main_link.read_reply(block.data(), &count, 2000));
        EXPECT_EQ(count, c.main_count) << c.queued << " bytes, capacity " << c.capacity;
        if (c.queued < 17) {
            // Picks up at byte 16, where the first delivery stopped. The 16 kept bytes and these 5
            // make 21, of which the packet takes 19.
            fresh.serial.last->arrive(fresh.clock.now, Bytes(frame.begin() + 16, frame.end()));
            // The failed read left 0 in `count`; passed on as it is, it would state a capacity of
            // 0.
            count = c.capacity;
            EXPECT_TRUE(main_link.read_reply(block.data(), &count, 2000));
            EXPECT_EQ(count, 19u);
            EXPECT_EQ(Bytes(block.begin(), block.begin() + 19),
                      Bytes(frame.begin(), frame.begin() + 19));
        }

        FlexComPort* port = nullptr;
        ASSERT_EQ(FlexComGetPtr(&port, 4, 115200, 8, 0, 0), 1);
        ASSERT_EQ(FlexComOpen(port), 1);
        // From here on `last` is the port object's device and no longer the main link's. The bytes
        // are stamped with the current time, because the waits above have moved the clock on.
        fresh.serial.last->arrive(fresh.clock.now, header);
        uint32_t length = c.capacity;
        EXPECT_EQ(FlexComRevData(port, block.data(), &length, 2000), 0);
        EXPECT_EQ(length, c.flex_length) << c.queued << " bytes, capacity " << c.capacity;
        if (c.queued < 17) {
            fresh.serial.last->arrive(fresh.clock.now, Bytes(frame.begin() + 16, frame.end()));
            length = c.capacity;
            EXPECT_EQ(FlexComRevData(port, block.data(), &length, 2000), 1);
            EXPECT_EQ(length, 19u);
        }
        FlexComClose(port);
        FlexComReleasePtr(port);
    }
}

TEST_F(FlexComTest, BlockReadBudgetFollowsTheBaudRate) {
    struct Case {
        uint32_t baud;
        uint64_t budget_ms;
    };
    // The budget does not simply grow as the rate falls: 9600 baud has 10000 ms, less than the
    // 60000 ms of 14400. A value for another rate cannot be read off its neighbours.
    for (Case c : {Case{921600, 1900}, Case{460800, 3800}, Case{115200, 15000}, Case{56000, 30000},
                   Case{14400, 60000}, Case{9600, 10000}, Case{4800, 100000}}) {
        FakePlatform fresh;
        FlexComPort* port = nullptr;
        ASSERT_EQ(FlexComGetPtr(&port, 3, c.baud, 8, 0, 0), 1);
        ASSERT_EQ(FlexComOpen(port), 1);
        // Half of the 200 bytes asked for, so the read cannot finish and has to use up its budget.
        fresh.serial.last->arrive(1000, Bytes(100, 1));
        Bytes block(200, 0);
        uint32_t length = 200;
        EXPECT_EQ(FlexComRevDataImage(port, block.data(), &length), 0) << c.baud;
        EXPECT_EQ(length, 0u);
        // The budget runs from the call and not from the last byte. At 921600 baud the read ends
        // at 1900000 microseconds, although bytes arrived at 1000.
        EXPECT_EQ(fresh.clock.now, c.budget_ms * 1000) << c.baud;
        EXPECT_EQ(block[99], 1) << "bytes already read stay in the block";
        FlexComClose(port);
        FlexComReleasePtr(port);
    }
}

TEST_F(FlexComTest, BlockReadTakesExactlyTheExpectedLength) {
    FlexComPort* port = open_port();
    device->arrive(0, Bytes(300, 1));
    // Arrives 250 ms into the call, so the read must go on after a first part of 300 bytes and
    // append to it. Of the 700 bytes in total, 600 are taken.
    device->arrive(250000, Bytes(400, 2));
    Bytes block(600, 0);
    uint32_t length = 600;
    EXPECT_EQ(FlexComRevDataImage(port, block.data(), &length), 1);
    EXPECT_EQ(length, 600u);
    EXPECT_EQ(block[599], 2);
    EXPECT_EQ(device->queued_now(), 100u) << "bytes beyond the block stay queued";

    // The 100 bytes still queued would cover the 50 asked for, so the failure can only come from
    // the settings. The length stays at 50 here, whereas a budget that runs out sets it to 0.
    device->fail_get_settings = true;
    length = 50;
    EXPECT_EQ(FlexComRevDataImage(port, block.data(), &length), 0);
    EXPECT_EQ(length, 50u) << "untouched when the port cannot be read";
}

TEST_F(FlexComTest, SendSetsTheWriteTimeoutsFromTheBaudRate) {
    struct Case {
        uint32_t baud;
        uint32_t multiplier;  // 1000 / (baud / 10) + 1
    };
    const Bytes data = {1, 2, 3, 4};
    // In whole numbers: 115200 gives 1000 / 11520 + 1 = 1, 9600 gives 1000 / 960 + 1 = 2, 1200
    // gives 1000 / 120 + 1 = 9, and 10 gives 1000 / 1 + 1 = 1001.
    for (Case c : {Case{115200, 1}, Case{9600, 2}, Case{1200, 9}, Case{10, 1001}}) {
        FakePlatform fresh;
        FlexComPort* port = nullptr;
        ASSERT_EQ(FlexComGetPtr(&port, 3, c.baud, 8, 0, 0), 1);
        ASSERT_EQ(FlexComOpen(port), 1);
        FakeSerialDevice* d = fresh.serial.last;
        // Left over from before the request. Were they kept, the next reply read would take them
        // for the start of its answer.
        d->arrive(0, Bytes(1500, 7));
        uint32_t length = 4;
        EXPECT_EQ(FlexComSendData(port, data.data(), &length, 700), 1);
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(d->written_bytes, data);
        EXPECT_EQ(d->timeouts.write_multiplier, c.multiplier) << c.baud;
        // The constant part is the caller's time-out. At 9600 baud the 4 bytes may take 4 * 2 +
        // 700 = 708 ms.
        EXPECT_EQ(d->timeouts.write_constant, 700u);
        EXPECT_EQ(d->timeouts.read_interval, 0xFFFFFFFFu) << "read time-outs kept";
        EXPECT_EQ(d->queued_now(), 0u) << "stale bytes dropped";
        FlexComClose(port);
        FlexComReleasePtr(port);
    }
}

TEST_F(FlexComTest, SendReportsErrorsAndClosedObjects) {
    FlexComPort* port = open_port();
    const Bytes data(10, 1);
    device->short_write = 4;
    uint32_t length = 10;
    EXPECT_EQ(FlexComSendData(port, data.data(), &length, 2000), 1);
    // A short write still gives 1, so a caller has to compare the returned length with the one
    // passed in to know that everything went out.
    EXPECT_EQ(length, 4u);

    device->fail_write = true;
    length = 10;
    EXPECT_EQ(FlexComSendData(port, data.data(), &length, 2000), 0);
    EXPECT_EQ(length, 0u);

    device->fail_write = false;
    device->fail_get_timeouts = true;
    length = 10;
    EXPECT_EQ(FlexComSendData(port, data.data(), &length, 2000), 0);
    // The time-outs are read before anything is written, and a failure there leaves the length
    // alone; a failed write, as above, sets it to 0.
    EXPECT_EQ(length, 10u);

    FlexComClose(port);
    EXPECT_EQ(FlexComSendData(port, data.data(), &length, 2000), 0);
    EXPECT_EQ(length, 10u) << "closed: length untouched";
    Bytes block(64);
    length = 64;
    EXPECT_EQ(FlexComRevData(port, block.data(), &length, 2000), 0);
    // On a closed object the reply read is the one call of the three that clears the length. The
    // send above and the block read below leave it as passed in.
    EXPECT_EQ(length, 0u) << "closed: reply length 0";
    length = 64;
    EXPECT_EQ(FlexComRevDataImage(port, block.data(), &length), 0);
    EXPECT_EQ(length, 64u);
}

}  // namespace
