// The conventions every command shares: entry rule, packing, status output, the three copy
// rules, send-only, refusals; checked on the machinery itself over a scripted fake link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>

#include "command_fixture.h"
#include "fingerprint/command.h"
#include "scsi_device.h"
#include "vorlix/face.h"
#include "vorlix/fingerprint.h"
#include "vorlix/flex.h"
#include "vorlix/images.h"

// Every allocation of this program is counted (or refused) while that is on and not paused.
namespace {
// These start from constants, so an operator new that runs before main, for a static constructor,
// already finds counting and refusing turned off.
bool g_count_allocations = false;
bool g_refuse_allocations = false;  // every allocation fails, as when memory runs out
// A depth rather than a flag, so pauses may nest. While it is above zero, allocations are neither
// counted nor refused.
int g_allocations_paused = 0;
size_t g_allocations = 0;

// Refusal is tested before the count goes up, so a refused allocation is not counted. A size of 0
// asks malloc for 1 byte, because malloc(0) may return null and that would be taken for exhausted
// memory here.
void* counted_allocation(std::size_t size) {
    if (g_refuse_allocations && g_allocations_paused == 0) throw std::bad_alloc();
    if (g_count_allocations && g_allocations_paused == 0) ++g_allocations;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

// The plain forms; the over-aligned ones keep their own pairing.
void* operator new(std::size_t size) { return counted_allocation(size); }
// Replaced together with the scalar form so that arrays are counted too. Both take their memory
// from malloc, which is why the delete forms below must hand it to free.
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms ignore the size, since free needs only the pointer. Without them the set of
// replacements would be incomplete for compilers that call sized delete.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace vorlix;
using namespace vorlix::testing;

namespace {

// What the link does with one request. The first three deliver a reply, the last two deliver none,
// and that split decides whether run returns 1 or 0.
enum class Link { Status0, Status5, Damaged, SendFails, NoReply };

// Used in failure traces. The switch has no default, so a compiler can warn when a new enumerator
// lacks a case.
const char* name(Link l) {
    switch (l) {
        case Link::Status0:
            return "status 0";
        case Link::Status5:
            return "status 5";
        case Link::Damaged:
            return "damaged reply";
        case Link::SendFails:
            return "send fails";
        case Link::NoReply:
            return "no reply";
    }
    return "";
}

class Machinery : public CommandTest {
  protected:
    // Prepares the link for exactly one request. Replies left over from an earlier case are
    // dropped and fail_write is assigned on every call, so a SendFails case does not affect the
    // next one. NoReply queues nothing, and the fixture then answers with empty bytes. The damaged
    // frame carries status 0, so only its failed check tells it from a good one.
    void script(Link link, const Bytes& payload) {
        replies.clear();
        device->fail_write = link == Link::SendFails;
        if (link == Link::Status0) answer(0, payload);
        if (link == Link::Status5) answer(5, payload);
        if (link == Link::Damaged) answer_frame(damaged(reply_frame(0, payload)));
    }
};

TEST_F(Machinery, CopyRulesAndEntryRules) {
    const Bytes payload = {0x11, 0x22, 0x33, 0x44};
    // The payload bytes 11 22 33 44 read as a little-endian 32-bit value.
    constexpr uint32_t kFromReply = 0x44332211;
    constexpr uint32_t kUntouched = 0xCAFEF00D;
    // result tells whether a reply came at all: a damaged one still gives 1. status is what the
    // caller's variable holds afterwards, and copied tells whether value was filled from the
    // payload.
    struct Case {
        Copy rule;
        bool cleared;
        Link link;
        int result;
        uint16_t status;  // 0xBEEF: the caller's value survived
        bool copied;
    };
    // For a damaged reply the expected status is 1, although the frame itself says 0. With a
    // cleared status a link failure leaves 0, which the caller can tell from success only by the
    // result.
    const Case cases[] = {
        {Copy::OnStatus0, true, Link::Status0, 1, 0, true},
        {Copy::OnStatus0, true, Link::Status5, 1, 5, false},
        {Copy::OnStatus0, true, Link::Damaged, 1, 1, false},
        {Copy::OnStatus0, true, Link::SendFails, 0, 0, false},
        {Copy::OnStatus0, true, Link::NoReply, 0, 0, false},
        {Copy::OnValidReply, true, Link::Status0, 1, 0, true},
        {Copy::OnValidReply, true, Link::Status5, 1, 5, true},
        {Copy::OnValidReply, true, Link::Damaged, 1, 1, false},
        {Copy::OnValidReply, true, Link::NoReply, 0, 0, false},
        {Copy::OnAnyReply, true, Link::Status0, 1, 0, true},
        {Copy::OnAnyReply, true, Link::Status5, 1, 5, true},
        {Copy::OnAnyReply, true, Link::Damaged, 1, 1, true},
        {Copy::OnAnyReply, true, Link::SendFails, 0, 0, false},
        {Copy::OnAnyReply, true, Link::NoReply, 0, 0, false},
        // Status kept: the caller's value survives a link failure, a reply overwrites it.
        {Copy::OnStatus0, false, Link::SendFails, 0, 0xBEEF, false},
        {Copy::OnStatus0, false, Link::NoReply, 0, 0xBEEF, false},
        {Copy::OnStatus0, false, Link::Status5, 1, 5, false},
        {Copy::OnAnyReply, false, Link::Damaged, 1, 1, true},
    };
    for (const Case& c : cases) {
        script(c.link, payload);
        uint16_t status = 0xBEEF;
        uint32_t value = kUntouched;
        Command command(0x0339);
        // The zero seen after a link failure comes from this call: in the kept rows, which skip
        // it, 0xBEEF is still there after the same failure.
        if (c.cleared) command.clear(&status);
        int result = command.out_u32(0, &value, c.rule).run(&status);
        SCOPED_TRACE(::testing::Message() << name(c.link) << ", rule " << static_cast<int>(c.rule)
                                          << (c.cleared ? ", cleared" : ", kept"));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(value, c.copied ? kFromReply : kUntouched);
    }
}

TEST_F(Machinery, PacksFieldsInOrderLittleEndianWithoutPadding) {
    answer(0);
    uint8_t block[3] = {0xA1, 0xA2, 0xA3};
    uint16_t status = 0;
    // The values are chosen so that the packed bytes count upward: 01, then 0x05040302 as 02 03 04
    // 05, then 0x0706 as 06 07, then the block. That is 1 + 4 + 2 + 3 = 10 bytes, the length
    // expected in the header. Padding for alignment would put a gap after the first byte.
    EXPECT_EQ(Command(0x1234)
                  .clear(&status)
                  .in_u8(0x01)
                  .in_u32(0x05040302)
                  .in_u16(0x0706)
                  .in_bytes(block, 3)
                  .run(&status),
              1);
    EXPECT_EQ(last().code, 0x1234);
    EXPECT_EQ(last().data, (Bytes{1, 2, 3, 4, 5, 6, 7, 0xA1, 0xA2, 0xA3}));
    // The header carries the length and the library's address and password.
    EXPECT_EQ(get_u16(state().tx.data() + kLengthOffset), 10);
    EXPECT_EQ(state().tx[14], kPacketFlag);
    EXPECT_EQ(get_u16(state().tx.data() + 10), 0) << "reserved word";
}

TEST_F(Machinery, OutputsReadTheirOffsetsAndWidths) {
    answer(0, {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint8_t bytes[2] = {};
    uint16_t status = 9;
    // Each output reads at its own offset and uses nothing up, so ranges may overlap. The 32-bit
    // value takes bytes 3 to 6 and the byte block takes 6 and 7, so the payload byte 0x06 appears
    // in both.
    ASSERT_EQ(Command(0x0100)
                  .clear(&status)
                  .out_u8(0, &u8, Copy::OnStatus0)
                  .out_u16(1, &u16, Copy::OnStatus0)
                  .out_u32(3, &u32, Copy::OnStatus0)
                  .out_bytes(6, bytes, 2, Copy::OnStatus0)
                  .run(&status),
              1);
    EXPECT_EQ(u8, 0xAA);
    EXPECT_EQ(u16, 0x0201);
    EXPECT_EQ(u32, 0x06050403u);
    EXPECT_EQ(bytes[0], 0x06);
    EXPECT_EQ(bytes[1], 0x07);
}

TEST_F(Machinery, RequestLargerThanAPacketIsRefusedUnsent) {
    // 0x10000 is one more than the 16-bit length field can express. Cut to 16 bits it would become
    // 0, so the request has to be refused rather than sent with a wrong length.
    Bytes big(0x10000);
    uint16_t status = 0xBEEF;
    // No reply is scripted for this call because it must end before the link is used. With kept,
    // the refusal also leaves the caller's status as it was.
    EXPECT_EQ(Command(0x0100).kept().in_bytes(big.data(), big.size()).run(&status), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(status, 0xBEEF);
    // The largest one that fits goes out whole.
    answer(0);
    EXPECT_EQ(Command(0x0100).kept().in_bytes(big.data(), 0xFFFF).run(&status), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 0xFFFFu);
}

TEST_F(Machinery, RefusalWritesItsStatusAndSendsNothing) {
    uint16_t status = 0xBEEF;
    // kept leaves the status alone at entry, so the 28 can only come from the refusal itself.
    EXPECT_EQ(Command(0x0100).kept().require(false, 28).run(&status), 0);
    EXPECT_EQ(status, 28);
    status = 0xBEEF;
    EXPECT_EQ(Command(0x0100).kept().require(false).run(&status), 0);
    EXPECT_EQ(status, 0xBEEF) << "refusal 0 leaves the status alone";
    EXPECT_TRUE(sent.empty());
}

// The module answers 7 in every row, so the rules can be told apart: FrameCheckOnly reports 0 or 1
// for the frame and hides the 7, CodeWhenValid passes the 7 on but writes nothing for a damaged
// frame, and Never writes nothing.
TEST_F(Machinery, StatusWriteRules) {
    struct Case {
        StatusWrite rule;
        Bytes reply;
        uint16_t status;
    };
    const Case cases[] = {
        {StatusWrite::FrameCheckOnly, reply_frame(7), 0},
        {StatusWrite::FrameCheckOnly, damaged(reply_frame(7)), 1},
        {StatusWrite::CodeWhenValid, reply_frame(7), 7},
        {StatusWrite::CodeWhenValid, damaged(reply_frame(7)), 0xBEEF},
        {StatusWrite::Never, reply_frame(7), 0xBEEF},
    };
    for (const Case& c : cases) {
        answer_frame(c.reply);
        uint16_t status = 0xBEEF;
        // The result is 1 in every row, since a reply arrived. The rule governs only the status.
        EXPECT_EQ(Command(0x0100).kept().status_write(c.rule).run(&status), 1);
        EXPECT_EQ(status, c.status) << static_cast<int>(c.rule);
    }
}

TEST_F(Machinery, ActionSeesTheReplyWhenItsRuleApplies) {
    answer(3, {1, 2, 3});
    uint32_t seen = 0;
    uint16_t status = 0;
    // Status 3 is a failure code in a good frame, so OnValidReply applies where OnStatus0 would
    // not. The final 48 shows that the reply's 3 does not overwrite what the action stored.
    Command(0x0100)
        .clear(&status)
        .then(Copy::OnValidReply,
              [&](const Received& r, uint16_t* s) {
                  seen = r.payload_length();
                  *s = 48;
              })
        .run(&status);
    EXPECT_EQ(seen, 3u);
    EXPECT_EQ(status, 48) << "an action may leave a library status code";
}

TEST_F(Machinery, OwnTimeoutAndCapacityLeaveTheLibraryAlone) {
    // No reply: the wait is bounded by the command's own timeout, not the library's 2000 ms.
    uint16_t status = 0;
    // The clock is virtual, so the test does not really wait. 300 ms are 300000 units of this
    // clock; the limit of 400000 leaves some slack and stays far below the 2000000 of the
    // library's own timeout.
    const uint64_t start = fake.clock.now;
    EXPECT_EQ(Command(0x0100).clear(&status).timeout(300).run(&status), 0);
    EXPECT_LT(fake.clock.now - start, 400000u);
    EXPECT_EQ(state().timeout_ms, kDefaultTimeoutMs);
}

// A refused command (an argument check, a missing block, an output no reply can fill, a size
// the upload buffer cannot hold) leaves the tx buffer holding the last request that was built.
TEST_F(Machinery, RefusedCommandLeavesTheLastRequestInTheTxBuffer) {
    answer(0);
    // The reference request: 4 + 2 = 6 data bytes in a frame of 25, which leaves 19 for the
    // framing.
    ASSERT_EQ(Command(0x0100).kept().in_u32(0x11223344).in_u16(0x5566).run(nullptr), 1);
    VorlixBufferView tx{};
    CmdGetTxRxBuf(&tx, nullptr);
    ASSERT_EQ(tx.length, 25);
    // A copy, because tx only points at the bytes. Comparing the view with itself later would
    // succeed even after the buffer had changed.
    const Bytes last(tx.data, tx.data + tx.length);
    // Static, so the lambdas below can use it without capturing it.
    static uint8_t out[16];
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // Several cases fail only after a field has been added. If fields were written straight into
    // the tx buffer, the 1 or the 7 would already have replaced 0x11223344 when the refusal came.
    const Case cases[] = {
        {"check after the fields",
         [] { Command(0x0200).kept().in_u32(1).in_u32(2).require(false).run(nullptr); }},
        {"missing block after a field",
         [] { Command(0x0200).kept().in_u32(7).in_bytes(nullptr, 10).run(nullptr); }},
        {"output beyond any reply",
         [] {
             Command(0x0200)
                 .kept()
                 .in_u32(7)
                 .out_bytes(0, out, 200000, Copy::OnStatus0)
                 .run(nullptr);
         }},
        {"CmdUpLoadRedressImageHW too large", [] { CmdUpLoadRedressImageHW(nullptr, 1000, 172); }},
        {"CmdPutChar_xAlg without a template",
         [] {
             uint16_t st = 0;
             CmdPutChar_xAlg(0, nullptr, &st);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        CmdGetTxRxBuf(&tx, nullptr);
        EXPECT_EQ(Bytes(tx.data, tx.data + last.size()), last);
    }
    EXPECT_EQ(sent.size(), 1u) << "nothing else went out";
}

// The SCSI bus of the fake platform, with the allocations of the simulated module (which the
// library does not make) left out of the count.
class UncountedBus final : public platform::ScsiSystem {
  public:
    // Keeps a reference only, so the wrapped bus must outlive this object.
    explicit UncountedBus(sim::ScsiBus& bus) : bus_(bus) {}
    std::vector<platform::DriveCandidate> drives() override { return bus_.drives(); }
    std::unique_ptr<platform::DiskInterfaceList> disk_interfaces() override {
        return bus_.disk_interfaces();
    }
    platform::DeviceHandle open(const std::string& path) override { return bus_.open(path); }
    void close(platform::DeviceHandle handle) override { bus_.close(handle); }
    platform::ScsiResult pass_through(platform::DeviceHandle handle,
                                      platform::ScsiRequest& request) override {
        // Only this call is paused, because the simulated module builds its reply inside it.
        // Allocations made through the other methods still count.
        ++g_allocations_paused;
        platform::ScsiResult r = bus_.pass_through(handle, request);
        --g_allocations_paused;
        return r;
    }

  private:
    sim::ScsiBus& bus_;
};

// A failed allocation would throw through the C exports and end the host: the command path
// allocates nothing, not even for the reply actions that capture several outputs.
TEST(CommandPath, CommandExportsAllocateNothing) {
    FakePlatform fake;
    sim::Module module;
    fake.scsi.add_drive("E:", platform::drive_type::kRemovable, "\\\\.\\E:");
    fake.scsi.plug("\\\\.\\E:", std::make_shared<sim::ModuleScsiDevice>(module));
    UncountedBus bus(fake.scsi);
    // Replaces the bus of the fake platform by the wrapper and keeps the other three parts. It
    // must come before the device is opened, so that commands go through the wrapper.
    platform::install({&fake.clock, &fake.serial, &fake.host, &bus});
    // Opened outside the counted stretch. With a device already open, the commands below have no
    // reason to search for one.
    ASSERT_EQ(OpenUDisk(), 1);  // the device search may allocate; commands may not

    static uint8_t block[VORLIX_MAX_REPLY_PAYLOAD + 16];
    uint16_t status = 0;
    uint16_t length16 = 0;
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"CmdGetRandom",
         [&] {
             uint32_t v = 0;
             CmdGetRandom(&v, &status);
         }},
        {"CmdSearchChar",
         [&] {
             uint16_t a = 0, b = 0;
             CmdSearchChar(1, &a, &b, &status);
         }},
        {"CmdFcUpLoadChar", [&] { CmdFcUpLoadChar(0, 1, block, &status, &length16); }},
        {"CmdFcReadCharByAddress",
         [&] { CmdFcReadCharByAddress(0, 9, block, &status, &length16); }},
        {"CmdFcReadCharIndex",
         [&] {
             uint32_t capacity = sizeof block;
             CmdFcReadCharIndex(0, &capacity, block, &status);
         }},
        {"CmdTestInfo", [&] { CmdTestInfo(block, sizeof block, &status); }},
        {"CmdGetImageDefinition",
         [&] {
             uint32_t d = 0;
             CmdGetImageDefinition(&status, &d);
         }},
        {"CommonProtocal",
         [&] {
             uint32_t n = 0;
             CommonProtocal(0x0301, &status, block, 4, block, &n, 2000);
         }},
        {"CmdFlexProtocol",
         [&] {
             CmdFlexProtocol(FLEXUSB_MAIN_DEVICE, 0, 0, 1, block, 8, nullptr, 0, &status, block,
                             &length16, nullptr, 0);
         }},
    };
    for (const Case& c : cases) {
        // std::function may allocate to hold the test's own lambda: only the call is counted.
        g_allocations = 0;
        // Counting is on for the call alone. It is off again before the expectation, which may
        // allocate while it builds its message.
        g_count_allocations = true;
        c.call();
        g_count_allocations = false;
        EXPECT_EQ(g_allocations, 0u) << c.name;
    }
    // A command that gave up early would also allocate nothing and pass, so the number of requests
    // shows that the calls really ran.
    EXPECT_GE(module.requests().size(), std::size(cases)) << "every command reached the module";
    // bus is declared after fake and therefore destroyed first. The fake's own bus goes back in
    // while both exist, so the platform is not left pointing at a dead wrapper.
    platform::install({&fake.clock, &fake.serial, &fake.host, &fake.scsi});
}

// The exports whose own work allocates (device lists, file paths, serial ports) end in their
// failure value when memory runs out: no exception reaches the C caller.
TEST(CommandPath, ExportsThatAllocateFailWithoutThrowing) {
    FakePlatform fake;
    sim::Module module;
    fake.scsi.add_drive("E:", platform::drive_type::kRemovable, "/dev/sg3");
    fake.scsi.plug("/dev/sg3", std::make_shared<sim::ModuleScsiDevice>(module));
    static uint8_t pixels[64];
    // failure is the value the export must return. The functions are stored before refusal starts,
    // so holding them cannot fail.
    struct Case {
        const char* name;
        std::function<int()> call;
        int failure;
    };
    const Case cases[] = {
        {"OpenUDisk", [] { return OpenUDisk(); }, 0},
        {"a command that searches for its device",
         [] {
             uint32_t v = 0;
             uint16_t st = 0;
             return CmdGetRandom(&v, &st);
         },
         0},
        {"FlexUSBDeviceOpen_CS",
         [] {
             VORLIX_HANDLE device = VORLIX_INVALID_HANDLE;
             return FlexUSBDeviceOpen_CS(
                 &device, [](const uint8_t*, void*) { return 0; }, nullptr, 0x90);
         },
         0},
        {"ConfigCommParameterCom",
         [] { return ConfigCommParameterCom("COM3", 115200, 8, 0, 0, 0, 0); }, 0},
        {"ConfigCommParameterUDisk", [] { return ConfigCommParameterUDisk(0, 0); }, 0},
        {"CreatBmp", [] { return CreatBmp("/tmp/vorlix-no-memory.bmp", pixels, 8, 8); }, 0},
        {"GetFingerBmpData",
         [] { return GetFingerBmpData("/tmp/vorlix-no-memory.bmp", pixels, nullptr, nullptr); }, 0},
        {"CmdDownLoadImage", [] { return CmdDownLoadImage("/tmp/vorlix-no-memory.bmp"); }, 0},
        {"CmdFcDownLoadImage", [] { return CmdFcDownLoadImage("/tmp/vorlix-no-memory.bmp"); }, 0},
        {"CmdScaleImage", [] { return CmdScaleImage("/tmp/a.bmp", "/tmp/b.bmp"); }, 0},
    };
    for (const Case& c : cases) {
        // -1 stands for no result and -2 for an exception that escaped. Neither equals the
        // expected 0, so both fail the comparison.
        int result = -1;
        g_refuse_allocations = true;
        try {
            result = c.call();
        } catch (...) {
            result = -2;
        }
        // Reached on both paths, since the handler swallows the exception. It has to precede the
        // expectation, whose message needs memory.
        g_refuse_allocations = false;
        EXPECT_EQ(result, c.failure) << c.name << (result == -2 ? ": threw" : "");
    }
    // An open that runs out of memory halfway has to close the handle it already holds; a leaked
    // one would still be listed here.
    EXPECT_TRUE(fake.scsi.open_paths().empty()) << "nothing left open";
}

}  // namespace
