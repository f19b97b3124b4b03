// FlexUSB open, close and status functions and the flex exchange, against simulated modules on
// a fake SCSI bus (the real pass-through cannot be reached from tests, nor under wine).
#include <gtest/gtest.h>

#include <memory>

#include "fake_serial.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "scsi_device.h"
#include "vorlix/flex.h"
#include "vorlix/link.h"

using namespace vorlix;
using namespace vorlix::testing;
using platform::ScsiFailure;
namespace drive = platform::drive_type;

namespace {

// Exercises opening, probing, closing and flex exchanges by registering simulated devices on a
// fake bus and then calling the public C functions. An open walks the candidates and hands each
// probe reply to a callback, whose zero result accepts the device. The tests then compare the
// caller's output variables, the last-error pair and the bus's record of calls and open paths. The
// exchange fixture builds on the open one: it opens the first module, then clears the call record
// so that only exchange traffic is counted.
constexpr uint8_t kProbe = 0x90;
constexpr const char* kDriveD = "\\\\.\\D:";
constexpr const char* kDriveE = "\\\\.\\E:";
constexpr const char* kInterface = "\\\\?\\usbstor#disk&ven_flex#2";

// Handles travel as plain integers here, so a test can make one up or look one up on the fake bus.
VORLIX_HANDLE as_handle(uintptr_t h) { return reinterpret_cast<VORLIX_HANDLE>(h); }
uintptr_t as_value(VORLIX_HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

// The i / 251 term breaks the 256-byte period of i * 13. Byte 0 is 0 but byte 32768 is 130, so
// swapped or repeated transfer blocks show up in a comparison.
Bytes pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 251);
    return bytes;
}

// Candidates: D: a foreign disk, E: a module answering AB CD to the probe, then the interface
// of a second module answering AB CE.
class FlexUsb : public ::testing::Test {
  protected:
    // The modules differ only in the second reply byte, which lets a callback choose between them.
    // Each plugged path must match the path registered for its drive or interface.
    void SetUp() override {
        first->set_command_answer(kProbe, {0xAB, 0xCD});
        second->set_command_answer(kProbe, {0xAB, 0xCE});
        fake.scsi.add_drive("D:", drive::kRemovable, kDriveD);
        fake.scsi.add_drive("E:", drive::kRemovable, kDriveE);
        fake.scsi.add_interface(kInterface);
        fake.scsi.plug(kDriveD, std::make_shared<sim::ForeignScsiDevice>());
        fake.scsi.plug(kDriveE, first);
        fake.scsi.plug(kInterface, second);
    }

    // Zero accepts. The user pointer is dereferenced without a check, so it must point to an int.
    static int accept_ab(const uint8_t* reply, void* user) {
        ++*static_cast<int*>(user);
        return reply[0] == 0xAB ? 0 : 1;
    }
    // Ignores the user pointer, so callers may pass null.
    static int accept_ce(const uint8_t* reply, void*) { return reply[1] == 0xCE ? 0 : 1; }
    static int reject_all(const uint8_t*, void* user) {
        ++*static_cast<int*>(user);
        return 1;
    }
    // Accepts whatever answers and records the handle. The handles stay open, and the test that
    // collected them has to close them.
    static int keep(VORLIX_HANDLE device, const uint8_t*, void* user) {
        static_cast<std::vector<VORLIX_HANDLE>*>(user)->push_back(device);
        return 0;
    }

    // Yields the module on E:, because D: fails the probe and AB is accepted at once. The counter
    // exists because accept_ab writes through its user pointer. A failed open is reported but does
    // not stop the test.
    VORLIX_HANDLE open_first() {
        VORLIX_HANDLE handle = VORLIX_INVALID_HANDLE;
        int calls = 0;
        EXPECT_EQ(FlexUSBDeviceOpen_CS(&handle, accept_ab, &calls, kProbe), 1);
        return handle;
    }

    // Declared ahead of the devices built from them, since members are constructed in declaration
    // order. Tests read requests and set answers here while the traffic goes through the device
    // objects.
    sim::Module first_module, second_module;
    std::shared_ptr<sim::ModuleScsiDevice> first =
        std::make_shared<sim::ModuleScsiDevice>(first_module);
    std::shared_ptr<sim::ModuleScsiDevice> second =
        std::make_shared<sim::ModuleScsiDevice>(second_module);
    // Declared last, so it is destroyed before the modules and the fixture's own device pointers.
    FakePlatform fake;
};

TEST_F(FlexUsb, SingleOpenStopsAtTheFirstAcceptedCandidate) {
    int calls = 0;
    FlexUSBProbe probe{};
    // A made-up handle, so the path check below passes only if the open overwrites it.
    probe.device = as_handle(12345);
    probe.accept.on_reply = accept_ab;
    probe.user_data = &calls;
    probe.probe_command = kProbe;
    // Starts from a non-zero error so that the later zero proves a successful open clears it.
    state().errors.set(2, 0);
    ASSERT_EQ(FlexUSBDeviceOpen_C(&probe), 1);
    EXPECT_EQ(fake.scsi.path_of(as_value(probe.device)), kDriveE);
    EXPECT_EQ(calls, 1) << "the foreign disk fails the probe and never reaches the callback";
    EXPECT_EQ(GetLastCommErr(), 0u);
    // Only the accepted candidate remains open; D: was closed after its failed probe.
    EXPECT_EQ(fake.scsi.open_paths(), (std::vector<std::string>{kDriveE}));
    for (const auto& call : fake.scsi.calls) {
        EXPECT_EQ(call.command, kProbe);
        EXPECT_EQ(call.length, 2u);
        EXPECT_EQ(call.timeout_s, 2u);
    }

    // The _CS form writes the device back; a callback can pick the interface device.
    VORLIX_HANDLE handle = VORLIX_INVALID_HANDLE;
    // E: is still held through probe.device, yet the walk passes it: its reply ends in CD, is
    // refused, and the interface is tried next.
    ASSERT_EQ(FlexUSBDeviceOpen_CS(&handle, accept_ce, nullptr, kProbe), 1);
    EXPECT_EQ(fake.scsi.path_of(as_value(handle)), kInterface);
}

TEST_F(FlexUsb, SingleOpenRejectedEverywhere) {
    int calls = 0;
    // A stale value that a failed open must replace with the invalid handle.
    VORLIX_HANDLE handle = as_handle(777);
    EXPECT_EQ(FlexUSBDeviceOpen_CS(&handle, reject_all, &calls, kProbe), 0);
    // One call each for E: and the interface; D: gives no usable reply to pass on.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(handle, VORLIX_INVALID_HANDLE);
    EXPECT_EQ(GetLastCommErr(), 2u);
    EXPECT_EQ(GetLastCommSystemErr(), 0u);
    EXPECT_TRUE(fake.scsi.open_paths().empty()) << "every rejected candidate is closed";
    // Device lists taken during enumeration must be given back even when nothing is accepted.
    EXPECT_EQ(fake.scsi.lists_released, fake.scsi.lists_taken);
}

TEST_F(FlexUsb, ListOpenKeepsEveryAcceptedHandle) {
    std::vector<VORLIX_HANDLE> kept;
    VORLIX_HANDLE last = VORLIX_INVALID_HANDLE;
    ASSERT_EQ(FlexUSBDeviceOpenList_CS(&last, keep, &kept, kProbe), 1);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(fake.scsi.path_of(as_value(kept[0])), kDriveE);
    EXPECT_EQ(fake.scsi.path_of(as_value(kept[1])), kInterface);
    EXPECT_EQ(last, kept[1]) << "the last candidate tried was accepted";
    EXPECT_EQ(fake.scsi.open_paths().size(), 2u);
    EXPECT_EQ(GetLastCommErr(), 0u);

    for (VORLIX_HANDLE& h : kept) FlexUSBDeviceClose_CS(&h);
    EXPECT_TRUE(fake.scsi.open_paths().empty());

    // A broken enumeration fails the list open whatever was accepted before.
    kept.clear();
    // Index 0 breaks the first interface lookup. E: comes earlier in the walk, so it has already
    // been accepted when the failure happens.
    fake.scsi.detail_fails_at = 0;
    EXPECT_EQ(FlexUSBDeviceOpenList_CS(&last, keep, &kept, kProbe), 0);
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(GetLastCommErr(), 2u);
    // A failed list open does not close handles its callback accepted, so the caller still has to.
    for (VORLIX_HANDLE& h : kept) FlexUSBDeviceClose_C(&h);
}

// The callbacks run under the library's lock: calling back in on the same thread (a transfer on
// the candidate, the configuration) must not wait for it.
TEST_F(FlexUsb, AcceptCallbacksMayCallBackIntoTheLibrary) {
    struct Seen {
        std::vector<VORLIX_HANDLE> kept;
        int asked_again = 0;
        int timeout = 0;
    } seen;
    // Captures nothing, so it converts to the plain function pointer the library takes; its state
    // arrives through the user pointer.
    auto call_back_in = [](VORLIX_HANDLE device, const uint8_t* reply, void* user) {
        auto& s = *static_cast<Seen*>(user);
        uint8_t again[2] = {};
        // Repeats the probe on the candidate while the open is still running, and counts it only
        // if both bytes match the reply handed in.
        if (FlexUSBGetStatus(device, kProbe, again, 2) == FLEXUSB_STATUS_OK &&
            again[0] == reply[0] && again[1] == reply[1]) {
            ++s.asked_again;
        }
        SetTimeOutValue(1234);
        s.timeout = GetTimeOutValue();
        s.kept.push_back(device);
        return 0;
    };
    VORLIX_HANDLE last = VORLIX_INVALID_HANDLE;
    EXPECT_EQ(FlexUSBDeviceOpenList_CS(&last, call_back_in, &seen, kProbe), 1);
    EXPECT_EQ(seen.kept.size(), 2u);
    EXPECT_EQ(seen.asked_again, 2);
    EXPECT_EQ(seen.timeout, 1234);
    for (VORLIX_HANDLE& h : seen.kept) FlexUSBDeviceClose_CS(&h);
}

TEST_F(FlexUsb, LinkedAndClose) {
    EXPECT_EQ(FlexUSBDeviceIsLinked(nullptr), 0);
    EXPECT_EQ(FlexUSBDeviceIsLinked(VORLIX_INVALID_HANDLE), 0);
    // This value was never opened, so the result reflects the handle's value and not the presence
    // of a device.
    EXPECT_EQ(FlexUSBDeviceIsLinked(as_handle(0x104)), 1);

    // The marker 4 tells the two closes apart: closing a null handle leaves it, closing a real one
    // resets it to 0.
    state().errors.set(4, 0);
    VORLIX_HANDLE none = nullptr;
    FlexUSBDeviceClose_CS(&none);
    EXPECT_EQ(GetLastCommErr(), 4u) << "nothing to close: last errors kept";
    EXPECT_TRUE(fake.scsi.closed.empty());

    VORLIX_HANDLE handle = open_first();
    state().errors.set(4, 0);
    FlexUSBDeviceClose_CS(&handle);
    EXPECT_EQ(handle, VORLIX_INVALID_HANDLE);
    EXPECT_EQ(GetLastCommErr(), 0u);
    EXPECT_TRUE(fake.scsi.open_paths().empty());
}

TEST_F(FlexUsb, StatusTransfers) {
    uint8_t buffer[4] = {};
    // An invalid handle gives -1, while a request that fails on a usable handle gives -3 further
    // down.
    EXPECT_EQ(FlexUSBGetStatus(VORLIX_INVALID_HANDLE, 0x91, buffer, 4), -1);
    EXPECT_EQ(FlexUSBSetStatus(VORLIX_INVALID_HANDLE, 0x92, buffer, 4), -1);
    EXPECT_TRUE(fake.scsi.calls.empty()) << "nothing sent on the invalid handle";

    VORLIX_HANDLE handle = open_first();
    first->set_command_answer(0x91, {1, 2, 3, 4});
    state().errors.set(4, 0);
    EXPECT_EQ(FlexUSBGetStatus(handle, 0x91, buffer, 4), 0);
    EXPECT_EQ(buffer[3], 4);
    const uint8_t out[3] = {7, 8, 9};
    EXPECT_EQ(FlexUSBSetStatus(handle, 0x92, out, 3), 0);
    EXPECT_EQ(first->written_by_command[0x92], (Bytes{7, 8, 9}));
    EXPECT_EQ(fake.scsi.calls.back().timeout_s, 2u);
    EXPECT_EQ(FlexUSBGetStatus(handle, 0x93, buffer, 4), -3) << "a command the device refuses";
    EXPECT_EQ(GetLastCommErr(), 4u) << "status transfers leave the last errors alone";

    // A length with no block behind it is a failed request, and the device is not asked.
    const size_t calls = fake.scsi.calls.size();
    EXPECT_EQ(FlexUSBGetStatus(handle, 0x91, nullptr, 4), -3);
    EXPECT_EQ(FlexUSBSetStatus(handle, 0x92, nullptr, 3), -3);
    EXPECT_EQ(fake.scsi.calls.size(), calls);
}

// The flex exchange on a device opened with FlexUSB.
class FlexExchange : public FlexUsb {
  protected:
    // The base setup must run first, because open_first needs the plugged modules. Clearing the
    // calls removes the probes, so later counts start from zero.
    void SetUp() override {
        FlexUsb::SetUp();
        device = open_first();
        fake.scsi.calls.clear();
    }
    // A null `on` selects the fixture's device, so this helper cannot pass a null handle to the
    // library. Results land in the fixture's status, reply and reply_length.
    int run(uint16_t n, const uint8_t* bulk_out, uint32_t bulk_out_length, uint8_t* bulk_in,
            uint32_t bulk_in_length, VORLIX_HANDLE on = nullptr, uint16_t timeout = 2000) {
        Bytes data(n, 0x5C);
        return CmdFlexProtocol2(on != nullptr ? on : device, 0x01020304, 0x0A0B0C0D, timeout,
                                0x0042, data.data(), n, bulk_out, bulk_out_length, &status, reply,
                                &reply_length, bulk_in, bulk_in_length);
    }
    // Keeps bus order, so a split transfer reads as its successive block sizes.
    std::vector<uint32_t> lengths(uint8_t command) const {
        std::vector<uint32_t> out;
        for (const auto& call : fake.scsi.calls) {
            if (call.command == command) out.push_back(call.length);
        }
        return out;
    }

    VORLIX_HANDLE device = VORLIX_INVALID_HANDLE;
    // An unlikely starting value, so a test can tell an untouched status from one written by the
    // exchange.
    uint16_t status = 0xBEEF;
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD] = {};
    uint16_t reply_length = 0xDEAD;
};

TEST_F(FlexExchange, PacketWithFourRequestBytes) {
    first_module.set_answer(0xFEDC, {7, {1, 2, 3}});
    ASSERT_EQ(run(4, nullptr, 0, nullptr, 0), 1);
    ASSERT_EQ(first_module.requests().size(), 1u);
    const Bytes packet = first_module.requests()[0].frame;
    // 19 bytes of packet framing, 12 of flex header (2 + 2 + 4 + 4) and the 4 request bytes make
    // 35.
    ASSERT_EQ(packet.size(), 35u);
    EXPECT_EQ(packet[0], 0xEF);
    EXPECT_EQ(packet[1], 0x02);
    EXPECT_EQ(get_u32(packet.data() + 2), 0x01020304u);
    EXPECT_EQ(get_u32(packet.data() + 6), 0x0A0B0C0Du);
    // The packet's command code 0xFEDC, low byte first. The flex command itself travels inside the
    // data, from offset 17.
    EXPECT_EQ(packet[12], 0xDC);
    EXPECT_EQ(packet[13], 0xFE);
    // The data length covers the flex header and the request bytes: 12 + 4 = 16.
    EXPECT_EQ(get_u16(packet.data() + 15), 16u);
    EXPECT_EQ(get_u16(packet.data() + 17), 0x0042) << "flex command";
    EXPECT_EQ(get_u16(packet.data() + 19), 4u) << "n";
    EXPECT_EQ(get_u32(packet.data() + 21), 0u) << "bulk-out length";
    EXPECT_EQ(get_u32(packet.data() + 25), 0u) << "bulk-in length";
    EXPECT_EQ(packet[29], 0x5C);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(reply_length, 3u);
    EXPECT_EQ(reply[2], 3);
    EXPECT_EQ(lengths(0x86), (std::vector<uint32_t>{35}));
    EXPECT_EQ(lengths(0x85), (std::vector<uint32_t>{10269}));
    EXPECT_EQ(GetLastCommErr(), 0u);
}

TEST_F(FlexExchange, TimeOutOfEveryRequest) {
    // 500 ms is raised to 2 seconds, while 65000 ms becomes exactly 65.
    for (auto [ms, seconds] : {std::pair<uint16_t, uint32_t>{500, 2}, {65000, 65}}) {
        fake.scsi.calls.clear();
        Bytes out = pattern(100);
        ASSERT_EQ(run(0, out.data(), 100, nullptr, 0, nullptr, ms), 1);
        // The request packet, the bulk-out block and the reply read; all three must carry the same
        // time-out.
        ASSERT_EQ(fake.scsi.calls.size(), 3u);
        for (const auto& call : fake.scsi.calls) EXPECT_EQ(call.timeout_s, seconds) << ms;
    }
}

TEST_F(FlexExchange, BulkInBehindTheReplyPacket) {
    const Bytes bulk = pattern(40000);
    first->set_raw_answer(0xFEDC, [&](const sim::Request& r) {
        // 19 bytes of framing plus the 6 data bytes below; the bulk bytes follow directly, outside
        // the packet.
        Bytes answer(25);
        const uint8_t data[] = {0, 0, 9, 8, 7, 6};  // status 0, four payload bytes
        build_packet({r.device_address, r.password, 0xFEDC}, data, sizeof data, answer.data());
        answer.insert(answer.end(), bulk.begin(), bulk.end());
        return answer;
    });
    Bytes in(40000);
    ASSERT_EQ(run(0, nullptr, 0, in.data(), 40000), 1);
    // The 25-byte packet and 40000 bulk bytes make 40025, read as 32768 and then 7257. The packet
    // shifts the bulk data, so it does not start on a block boundary.
    EXPECT_EQ(lengths(0x85), (std::vector<uint32_t>{32768, 7257}));
    EXPECT_EQ(in, bulk);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reply_length, 4u);
    EXPECT_EQ(reply[0], 9);
    // The bulk-in length sits at offset 8 of the data, after the flex command, n and the bulk-out
    // length (2 + 2 + 4).
    EXPECT_EQ(get_u32(first_module.requests()[0].data.data() + 8), 40000u);

    // Fewer bulk bytes than asked: failure, nothing copied.
    first->set_raw_answer(0xFEDC, [&](const sim::Request& r) {
        // A valid status-only packet, 19 + 2 bytes, so the failure comes from the 100 bulk bytes
        // where 40000 were asked.
        Bytes answer(21);
        const uint8_t data[] = {0, 0};
        build_packet({r.device_address, r.password, 0xFEDC}, data, sizeof data, answer.data());
        answer.insert(answer.end(), bulk.begin(), bulk.begin() + 100);
        return answer;
    });
    Bytes untouched(40000, 0x11);
    EXPECT_EQ(run(0, nullptr, 0, untouched.data(), 40000), 0);
    EXPECT_EQ(untouched, Bytes(40000, 0x11));
}

TEST_F(FlexExchange, BulkOutGoesToTheDeviceOfTheExchange) {
    // The main link holds the other module; the caller's device must get the block.
    VORLIX_HANDLE main = VORLIX_INVALID_HANDLE;
    ASSERT_EQ(FlexUSBDeviceOpen_CS(&main, accept_ce, nullptr, kProbe), 1);
    // From here the main link and the fixture's device are different modules, so a block sent to
    // the wrong one is visible.
    SetDeviceToClasicProtocol(main);
    const Bytes block = pattern(40000);
    ASSERT_EQ(run(0, block.data(), 40000, nullptr, 0), 1);
    // With no request bytes the packet is 19 + 12 = 31. The block follows in separate writes:
    // 32768 + 7232 = 40000.
    EXPECT_EQ(lengths(0x86), (std::vector<uint32_t>{31, 32768, 7232}));
    ASSERT_EQ(first->data_out.size(), 2u);
    Bytes joined = first->data_out[0];
    joined.insert(joined.end(), first->data_out[1].begin(), first->data_out[1].end());
    EXPECT_EQ(joined, block);
    EXPECT_TRUE(second->data_out.empty());

    // With the main device marker, the main link's device takes the whole exchange.
    ASSERT_EQ(run(0, block.data(), 40000, nullptr, 0, FLEXUSB_MAIN_DEVICE), 1);
    // Exactly one request also shows that the earlier exchange sent this module nothing.
    EXPECT_EQ(second_module.requests().size(), 1u);
    EXPECT_EQ(second->data_out.size(), 2u);
}

TEST_F(FlexExchange, RefusedBeforeAnythingIsSent) {
    Bytes big(102592);
    // 65505 + 31 bytes of framing and header is 65536, one more than 16 bits can hold; 65504 below
    // gives exactly 65535.
    EXPECT_EQ(run(65505, nullptr, 0, nullptr, 0), 0);
    // Leaves 18 bytes beside the bulk data, one short of the 19 that packet framing alone takes.
    EXPECT_EQ(run(0, nullptr, 0, big.data(), 102592 - 18), 0) << "cannot fit behind a reply";
    EXPECT_TRUE(fake.scsi.calls.empty());
    EXPECT_EQ(status, 0xBEEF) << "status kept";

    ASSERT_EQ(run(65504, nullptr, 0, nullptr, 0), 1) << "the largest request still goes";
    EXPECT_EQ(lengths(0x86), (std::vector<uint32_t>{65535}));
}

TEST_F(FlexExchange, FailuresAndDamagedReplies) {
    sim::Faults damaged;
    damaged.bad_crc = true;
    first_module.set_faults(damaged);
    // A reply with a bad checksum still counts as a completed exchange: the call returns 1 and the
    // damage appears only in status. Callers need to check both.
    ASSERT_EQ(run(2, nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(status, 1);

    status = 0xBEEF;
    // Fails a single request with system error 31, which must come through unchanged as the last
    // system error.
    first->fail_requests({ScsiFailure::Other, 31}, 1);
    EXPECT_EQ(run(2, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(status, 0xBEEF);
    EXPECT_EQ(GetLastCommErr(), 1u) << "a failed write";
    EXPECT_EQ(GetLastCommSystemErr(), 31u);

    // The flex read neither searches nor repeats: a vanished device fails the exchange.
    fake.scsi.replug(kDriveE);
    EXPECT_EQ(run(2, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastCommErr(), 2u);
    // The last call is the packet write, so no reply read and no new probe followed the failure.
    EXPECT_EQ(fake.scsi.calls.back().command, 0x86);
}

// No device to run on: the invalid handle itself, or the main device marker while the main link
// has none open. Nothing is sent and the last errors say no device.
TEST_F(FlexExchange, InvalidDeviceMeansLastErrorTwo) {
    // The marker case below depends on this: with a main device set, the exchange would run on it.
    ASSERT_EQ(GetDeviceFromClasicProtocol(), VORLIX_INVALID_HANDLE);
    for (VORLIX_HANDLE on : {VORLIX_INVALID_HANDLE, FLEXUSB_MAIN_DEVICE}) {
        // Asking for bulk-in data must not change the outcome, so both forms are tried.
        for (uint32_t bulk_in_length : {0u, 100u}) {
            SCOPED_TRACE(::testing::Message() << as_value(on) << ", bulk-in " << bulk_in_length);
            fake.scsi.calls.clear();
            // Both error values start at 77, so the 2 and the 0 below must have been written by
            // the refused exchange.
            state().errors.set(77, 77);
            status = 0xBEEF;
            Bytes in(100);
            EXPECT_EQ(run(2, nullptr, 0, in.data(), bulk_in_length, on), 0);
            EXPECT_EQ(GetLastCommErr(), 2u);
            EXPECT_EQ(GetLastCommSystemErr(), 0u);
            EXPECT_TRUE(fake.scsi.calls.empty());
            EXPECT_EQ(status, 0xBEEF);
        }
    }
}

}  // namespace
