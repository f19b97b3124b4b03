// The conventions every command shares: entry rule, packing, status output, the three copy
// rules, send-only, refusals; checked on the machinery itself over a scripted fake link.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "fingerprint/command.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

enum class Link { Status0, Status5, Damaged, SendFails, NoReply };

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
    constexpr uint32_t kFromReply = 0x44332211;
    constexpr uint32_t kUntouched = 0xCAFEF00D;
    struct Case {
        Copy rule;
        bool cleared;
        Link link;
        int result;
        uint16_t status;  // 0xBEEF: the caller's value survived
        bool copied;
    };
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
    Bytes big(0x10000);
    uint16_t status = 0xBEEF;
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
    EXPECT_EQ(Command(0x0100).kept().require(false, 28).run(&status), 0);
    EXPECT_EQ(status, 28);
    status = 0xBEEF;
    EXPECT_EQ(Command(0x0100).kept().require(false).run(&status), 0);
    EXPECT_EQ(status, 0xBEEF) << "refusal 0 leaves the status alone";
    EXPECT_TRUE(sent.empty());
}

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
        EXPECT_EQ(Command(0x0100).kept().status_write(c.rule).run(&status), 1);
        EXPECT_EQ(status, c.status) << static_cast<int>(c.rule);
    }
}

TEST_F(Machinery, ActionSeesTheReplyWhenItsRuleApplies) {
    answer(3, {1, 2, 3});
    uint32_t seen = 0;
    uint16_t status = 0;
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
    const uint64_t start = fake.clock.now;
    EXPECT_EQ(Command(0x0100).clear(&status).timeout(300).run(&status), 0);
    EXPECT_LT(fake.clock.now - start, 400000u);
    EXPECT_EQ(state().timeout_ms, kDefaultTimeoutMs);
}

}  // namespace
