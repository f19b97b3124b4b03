// What each fingerprint export writes under each answer: status 0, a module error, a damaged
// reply, a link failure; grouped by copy rule. Plus the exports whose shape is their own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "command_fixture.h"
#include "fingerprint/command.h"
#include "vorlix/fingerprint.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

// What the caller's status holds before each call. It differs from every status used in the
// answers and from 0, so a test can tell a status that was kept from one that was cleared or
// written.
constexpr uint16_t kCallerStatus = 0xBEEF;
// Filler for the outputs before a call. A byte that no longer has this value was written by the
// export.
constexpr uint8_t kFill = 0xEE;

// Outputs an export may write, all prefilled with kFill bytes.
struct Outputs {
    // Sized for the largest reply data, so one block serves exports of every width.
    uint8_t block[VORLIX_MAX_REPLY_DATA];
    uint16_t u16;
    uint16_t u16b;
    uint32_t u32;
    uint8_t u8;
    // The words are filled bytewise, so they read 0xEEEE and 0xEEEEEEEE whatever the byte order of
    // the host.
    void fill() {
        std::memset(block, kFill, sizeof block);
        std::memset(&u16, kFill, 2);
        std::memset(&u16b, kFill, 2);
        std::memset(&u32, kFill, 4);
        u8 = kFill;
    }
    // Judges by value, so a copy made up of 0xEE bytes alone would go unseen. The answers
    // therefore carry counting bytes and not a constant.
    bool untouched() const {
        for (uint8_t b : block) {
            if (b != kFill) return false;
        }
        return u16 == 0xEEEE && u16b == 0xEEEE && u32 == 0xEEEEEEEEu && u8 == kFill;
    }
};

// call wraps one export and points its outputs at fields of Outputs, which gives exports with
// different parameters one signature. kept tells what a link failure leaves in status: the
// caller's value if true, 0 if false.
struct RuleCase {
    const char* name;
    std::function<int(Outputs&, uint16_t*)> call;
    bool kept = false;  // status kept on entry
};

// The order matters: check() uses the enumerator's number as an index into its names array.
enum class Answer { Status0, Status5, Damaged, SendFails, NoReply };

class CopyRules : public CommandTest {
  protected:
    void prepare(Answer a) {
        // Drops replies left by an earlier round. For NoReply nothing is queued afterwards, and
        // this empty queue is what makes the call time out.
        replies.clear();
        // Assigned for every answer, so a round after SendFails can send again.
        device->fail_write = a == Answer::SendFails;
        // At 8000 bytes the payload is longer than the widest fixed template tested here, 7704
        // bytes, so a reply never limits such a copy.
        const Bytes payload = counting(8000, 0x10);  // the serial link refuses 10240 and more
        if (a == Answer::Status0) answer(0, payload);
        if (a == Answer::Status5) answer(5, payload);
        // The frame is built with status 0 and damaged afterwards. The status 1 expected for it
        // thus comes from the library and not from the module's word.
        if (a == Answer::Damaged) answer_frame(damaged(reply_frame(0, payload)));
    }

    // Runs every case under every answer; `copies` says under which answers outputs change.
    void check(const std::vector<RuleCase>& cases, std::initializer_list<Answer> copies) {
        // Lists the answers in enum order, in step with names below; a new enumerator needs an
        // entry in both.
        const Answer all[] = {Answer::Status0, Answer::Status5, Answer::Damaged, Answer::SendFails,
                              Answer::NoReply};
        const char* names[] = {"status 0", "status 5", "damaged", "send fails", "no reply"};
        for (const RuleCase& c : cases) {
            for (Answer a : all) {
                prepare(a);
                // Fresh outputs for every round, since a copy made under one answer would
                // otherwise count as a change under the next.
                Outputs out;
                out.fill();
                uint16_t status = kCallerStatus;
                const int result = c.call(out, &status);
                SCOPED_TRACE(::testing::Message() << c.name << ", " << names[int(a)]);
                const bool link_failed = a == Answer::SendFails || a == Answer::NoReply;
                // 1 means that some reply came, even a damaged one or one with an error; only a
                // failed send or silence gives 0.
                EXPECT_EQ(result, link_failed ? 0 : 1);
                // Example with no reply: a kept case still shows 0xBEEF, any other shows 0 because
                // the export cleared status on entry. With a reply the entry rule no longer
                // matters: status is 5 for the module's error and 1 for the damaged frame.
                const uint16_t expected = link_failed            ? (c.kept ? kCallerStatus : 0)
                                          : a == Answer::Status5 ? 5
                                          : a == Answer::Damaged ? 1
                                                                 : 0;
                EXPECT_EQ(status, expected);
                bool should_copy = false;
                for (Answer x : copies) should_copy |= x == a;
                // Checks both directions: outputs must change under each listed answer and must
                // stay as they were under each other one.
                EXPECT_EQ(!out.untouched(), should_copy);
            }
        }
    }
};

// These exports write their outputs only when the module reports success. After status 5 or a
// damaged reply the caller's memory still holds its old content, so an output may be read only
// once status is known to be 0.
TEST_F(CopyRules, OnStatus0) {
    check(
        {
            {"CmdGetRandom", [](Outputs& o, uint16_t* s) { return CmdGetRandom(&o.u32, s); }},
            {"CmdGetSortfVersion",
             [](Outputs& o, uint16_t* s) { return CmdGetSortfVersion(o.block, s); }},
            {"CmdGetFactoryInfo",
             [](Outputs& o, uint16_t* s) { return CmdGetFactoryInfo(o.block, s); }},
            {"CmdChangeBaudRate",
             [](Outputs& o, uint16_t* s) { return CmdChangeBaudRate(&o.u32, s); }},
            {"CmdGetIdNum", [](Outputs& o, uint16_t* s) { return CmdGetIdNum(&o.u32, s); }},
            {"CmdQm300GetGrayValue",
             [](Outputs& o, uint16_t* s) { return CmdQm300GetGrayValue(o.block, s); }},
            {"CmdGetBadLineNum",
             [](Outputs& o, uint16_t* s) { return CmdGetBadLineNum(&o.u32, s); }},
            {"CmdGetBadNodeNum",
             [](Outputs& o, uint16_t* s) { return CmdGetBadNodeNum(&o.u32, s); }},
            {"CmdGetCntsBadLine",
             [](Outputs& o, uint16_t* s) { return CmdGetCntsBadLine(&o.u32, s); }},
            {"CmdCheckSenserReg",
             [](Outputs& o, uint16_t* s) { return CmdCheckSenserReg(&o.u8, s); }},
            {"CmdGetCmosExpose",
             [](Outputs& o, uint16_t* s) { return CmdGetCmosExpose(&o.u16, s); }},
            {"CmdGetAgingTestInfo",
             [](Outputs& o, uint16_t* s) { return CmdGetAgingTestInfo(&o.u16, s); }},
            {"CmdGetMainCurrent",
             [](Outputs& o, uint16_t* s) { return CmdGetMainCurrent(&o.u16, s); }},
            {"CmdGetTouchCurrent",
             [](Outputs& o, uint16_t* s) { return CmdGetTouchCurrent(&o.u16, s); }},
            {"CmdGetTouchCurrent2",
             [](Outputs& o, uint16_t* s) { return CmdGetTouchCurrent2(&o.u16, s, 1); }},
            {"CmdGetTouchState",
             [](Outputs& o, uint16_t* s) { return CmdGetTouchState(&o.u8, s); }},
            {"CmdTouchTest", [](Outputs& o, uint16_t* s) { return CmdTouchTest(&o.u8, s); }},
            {"CmdGetSensorTestState",
             [](Outputs& o, uint16_t* s) { return CmdGetSensorTestState(o.block, s); }},
        },
        {Answer::Status0});
}

// Here an intact reply is enough: the outputs are copied under status 5 as well, and only a
// damaged reply is held back. A changed output is therefore no sign of success.
TEST_F(CopyRules, OnValidReply) {
    check(
        {
            {"CmdSearchChar",
             [](Outputs& o, uint16_t* s) { return CmdSearchChar(1, &o.u16, &o.u16b, s); }},
            {"CmdSearchFinger",
             [](Outputs& o, uint16_t* s) { return CmdSearchFinger(&o.u16, &o.u16b, s); }, true},
            {"CmdVerifyChar",
             [](Outputs& o, uint16_t* s) { return CmdVerifyChar(1, 2, &o.u16, s); }},
            {"CmdStoreChar",
             [](Outputs& o, uint16_t* s) { return CmdStoreChar(1, &o.u16, &o.u16b, s); }},
            {"CmdStoreCharDul",
             [](Outputs& o, uint16_t* s) { return CmdStoreCharDul(1, &o.u16, &o.u16b, s); }},
            {"CmdFillingStoreChar",
             [](Outputs& o, uint16_t* s) { return CmdFillingStoreChar(1, &o.u16, &o.u16b, s); }},
            {"CmdReadCharDirect",
             [](Outputs& o, uint16_t* s) { return CmdReadCharDirect(1, o.block, 300, s); }},
            {"CmdReadCharDirect_xAlg",
             [](Outputs& o, uint16_t* s) { return CmdReadCharDirect_xAlg(1, o.block, s); }},
            {"CmdReadCharDirect_eAlg",
             [](Outputs& o, uint16_t* s) { return CmdReadCharDirect_eAlg(1, o.block, s); }},
            {"CmdReadCharDirect_iAlg",
             [](Outputs& o, uint16_t* s) { return CmdReadCharDirect_iAlg(1, o.block, s); }},
            {"CmdReadCharDirect_zAlg",
             [](Outputs& o, uint16_t* s) { return CmdReadCharDirect_zAlg(1, o.block, s); }},
        },
        {Answer::Status0, Answer::Status5});
}

// The loosest group copies from a damaged reply too, so a caller can find wrong bytes in its block
// and must look at status first. An algorithm's two ways out can differ: CmdGetChar_eAlg belongs
// here, CmdReadCharDirect_eAlg to the stricter group above.
TEST_F(CopyRules, OnAnyReply) {
    check(
        {
            {"CmdReadParaTable",
             [](Outputs& o, uint16_t* s) { return CmdReadParaTable(o.block, s); }},
            {"CmdReadNoteBook",
             [](Outputs& o, uint16_t* s) { return CmdReadNoteBook(1, o.block, s); }},
            {"CmdMatchChar", [](Outputs& o, uint16_t* s) { return CmdMatchChar(&o.u16, s); }},
            {"CmdMergeChar", [](Outputs& o, uint16_t* s) { return CmdMergeChar(&o.u16, s); }},
            {"CmdGetMBIndex",
             [](Outputs& o, uint16_t* s) { return CmdGetMBIndex(o.block, 1, 2, s); }},
            {"CmdGetChar", [](Outputs& o, uint16_t* s) { return CmdGetChar(1, o.block, s); }},
            {"CmdGetChar_eAlg",
             [](Outputs& o, uint16_t* s) { return CmdGetChar_eAlg(1, o.block, s); }},
            {"CmdGetChar_iAlg",
             [](Outputs& o, uint16_t* s) { return CmdGetChar_iAlg(1, o.block, s); }},
            {"CmdGetChar_zAlg",
             [](Outputs& o, uint16_t* s) { return CmdGetChar_zAlg(1, o.block, s); }},
            {"CmdGetGreyValue", [](Outputs& o, uint16_t* s) { return CmdGetGreyValue(o.block, s); },
             true},
            {"CmdGetGreyValueTemp",
             [](Outputs& o, uint16_t* s) { return CmdGetGreyValueTemp(o.block, s); }, true},
            {"CmdGetFlashData",
             [](Outputs& o, uint16_t* s) { return CmdGetFlashData(0x2000, 16, o.block, s); }},
        },
        {Answer::Status0, Answer::Status5, Answer::Damaged});
}

// Shows that the copied width is set by the export and not by the length of the reply.
TEST_F(CopyRules, FixedBlocksCopyTheirWidthAndNoMore) {
    struct Case {
        const char* name;
        std::function<int(uint8_t*, uint16_t*)> call;
        size_t width;
    };
    // Exports that take only a block and a status go in directly; CmdReadNoteBook needs a page
    // number first and is wrapped.
    const Case cases[] = {
        {"CmdGetSortfVersion", CmdGetSortfVersion, 40},
        {"CmdGetFactoryInfo", CmdGetFactoryInfo, 40},
        {"CmdReadParaTable", CmdReadParaTable, 100},
        {"CmdReadNoteBook", [](uint8_t* d, uint16_t* s) { return CmdReadNoteBook(2, d, s); }, 32},
    };
    for (const Case& c : cases) {
        // 300 bytes exceed the widest block here, 100, so an export that copied the whole reply
        // would overrun its width and be noticed.
        answer(0, counting(300));
        Outputs out;
        out.fill();
        uint16_t status = kCallerStatus;
        ASSERT_EQ(c.call(out.block, &status), 1) << c.name;
        // The counting pattern starts the same at any length, so the first width bytes of the 300
        // equal counting(width).
        EXPECT_EQ(Bytes(out.block, out.block + c.width), counting(c.width)) << c.name;
        EXPECT_EQ(out.block[c.width], kFill) << c.name << ": a byte past the block";
    }
}

TEST_F(CopyRules, DamagedReplyCopiesTheRxBytesAsTheyStand) {
    // Template out of a buffer: all 7704 bytes after offset 19 of the rx buffer.
    answer_frame(damaged(reply_frame(0, counting(7704))));
    // Exactly as long as the copy, because the export takes no length; static keeps the 7704 bytes
    // off the stack.
    static uint8_t tplbuf[7704];
    uint16_t status = 0;
    ASSERT_EQ(CmdGetChar_zAlg(1, tplbuf, &status), 1);
    EXPECT_EQ(status, 1);
    // An empty reply is 21 bytes long, 19 before the data and 2 after it, so this data fills rx
    // offsets 19 to 7722.
    EXPECT_EQ(0, std::memcmp(tplbuf, state().rx.data() + 19, sizeof tplbuf));
    // Comparing with rx alone would not show what rx holds; the first four bytes tie it to the
    // payload that was sent.
    EXPECT_EQ(Bytes(tplbuf, tplbuf + 4), (Bytes{1, 2, 3, 4}));
    // Match word: rx offsets 19 and 20.
    answer_frame(damaged(reply_frame(0, {0x34, 0x12})));
    // The low byte comes first: 0x34 at offset 19 and 0x12 at offset 20 give 0x1234. The word is
    // delivered although the frame failed its check.
    uint16_t result = 0;
    ASSERT_EQ(CmdMatchChar(&result, &status), 1);
    EXPECT_EQ(result, 0x1234);
}

// With no outputs to watch, only the return value and status matter. Each export is called twice,
// first with a failing send and then with an answered one, which separates the entry rule from the
// reply rule.
TEST_F(CopyRules, StatusOnlyExportsFollowTheirEntryRule) {
    struct Case {
        const char* name;
        std::function<int(uint16_t*)> call;
        bool kept;
    };
    const Case cases[] = {
        {"CmdCheckComValid", CmdCheckComValid, false},
        {"CmdDeviceReset", CmdDeviceReset, true},
        {"CmdPTBReset", [](uint16_t* s) { return CmdPTBReset(1, s); }, true},
        {"CmdResumeFactory", CmdResumeFactory, true},
        {"CmdSetLowerMode", CmdSetLowerMode, true},
        {"CmdSensorSleepmode", CmdSensorSleepmode, true},
        {"CmdSetSecurLevel", [](uint16_t* s) { return CmdSetSecurLevel(1, s); }, false},
        {"CmdGenChar", [](uint16_t* s) { return CmdGenChar(1, s); }, false},
        {"CmdEnrollFinger", [](uint16_t* s) { return CmdEnrollFinger(1, s); }, true},
        {"CmdLinerSensorEnrollFinger",
         [](uint16_t* s) { return CmdLinerSensorEnrollFinger(1, 2, s); }, true},
        {"CmdDetectFinger", CmdDetectFinger, true},
        {"CmdDelChar", [](uint16_t* s) { return CmdDelChar(1, s); }, false},
        {"CmdPutCharMode", [](uint16_t* s) { return CmdPutCharMode(1, s); }, true},
        {"CmdReadCharDirectMode", [](uint16_t* s) { return CmdReadCharDirectMode(1, s); }, true},
        {"CmdSetGreyValue",
         [](uint16_t* s) {
             // Input for the call, not an output, so its content plays no part in the checks.
             uint8_t v[32] = {};
             return CmdSetGreyValue(v, s);
         },
         true},
        {"CmdSetFocusReg", CmdSetFocusReg, true},
        {"CmdSetNormalReg", CmdSetNormalReg, true},
        {"CmdRecalibrate", [](uint16_t* s) { return CmdRecalibrate(s, 0); }, true},
        {"CmdOtaEnd", CmdOtaEnd, false},
        {"CmdEraseProgram", CmdEraseProgram, true},
        {"CmdChipErase", CmdChipErase, true},
        {"CmdCheckFlash", CmdCheckFlash, false},
    };
    for (const Case& c : cases) {
        // The failing send comes first, while status still holds the caller's value; after an
        // answered call the entry rule could not be read from it.
        device->fail_write = true;
        uint16_t status = kCallerStatus;
        EXPECT_EQ(c.call(&status), 0) << c.name;
        EXPECT_EQ(status, c.kept ? kCallerStatus : 0) << c.name;
        // Has to be switched off before the second call, and again before the next case, as the
        // device is shared by the whole loop.
        device->fail_write = false;
        answer(6);
        // Status is not reset before this call: kept exports enter with 0xBEEF and the others with
        // 0, and both must end with 6.
        EXPECT_EQ(c.call(&status), 1) << c.name;
        EXPECT_EQ(status, 6) << c.name;
    }
}

}  // namespace
