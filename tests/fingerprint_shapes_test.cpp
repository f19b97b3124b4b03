// Fingerprint exports with a shape of their own: state updates, numbered block sequences, sized
// transfers and their return codes, the index table, test information, recalibration, firmware
// blocks, the flash check; and the arguments refused before anything is sent.
#include <gtest/gtest.h>

#include <cstring>

#include "command_fixture.h"
#include "fingerprint/command.h"
#include "vorlix/fingerprint.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

// These tests queue replies, call an export, and then look at the recorded packets in sent, the
// library's state() and the fake device. GoogleTest builds a new fixture for each test, so status
// starts at 0xBEEF every time.
class Shapes : public CommandTest {
  protected:
    uint16_t status = 0xBEEF;
};

TEST_F(Shapes, AddressAndPasswordChangeOnlyOnStatus0) {
    struct Case {
        const char* name;
        Bytes reply;
        bool takes_effect;
    };
    const Case cases[] = {
        {"status 0", reply_frame(0), true},
        {"status 3", reply_frame(3), false},
        {"damaged", damaged(reply_frame(0)), false},
        {"no reply", {}, false},
    };
    for (const Case& c : cases) {
        // Set again for each case, because a case that takes effect leaves the new address and
        // password in the library's state.
        state().device_address = 0x11111111;
        state().password = 0x22222222;
        // An empty frame stands for silence: nothing is queued and the call gets no reply. Each of
        // the two requests needs a reply of its own.
        if (!c.reply.empty()) answer_frame(c.reply);
        CmdSetDeviceAddress(0xA0A0A0A0, &status);
        if (!c.reply.empty()) answer_frame(c.reply);
        CmdSetPsw(0xB0B0B0B0, &status);
        // The header of one more packet shows which address and password the library now uses.
        answer(0);
        ASSERT_EQ(CmdCheckComValid(&status), 1) << c.name;
        EXPECT_EQ(last().address, c.takes_effect ? 0xA0A0A0A0 : 0x11111111u) << c.name;
        EXPECT_EQ(last().password, c.takes_effect ? 0xB0B0B0B0 : 0x22222222u) << c.name;
    }
}

// In a block sequence the reply's status word carries the number of the packet it answers, so an
// echo is a reply with that number as its status.
Bytes echo(uint8_t number, const Bytes& payload = {}) { return reply_frame(number, payload); }

TEST_F(Shapes, PutBlocksCountZeroSendsOnlyTheEndPacket) {
    answer_frame(echo(1));
    // A null template is fine with count 0, since no block is read. The end packet is numbered
    // count + 1, here 1, and holds only that number, low byte first.
    EXPECT_EQ(CmdPutCharBR(0, nullptr, &status), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 0x8802);
    EXPECT_EQ(sent[0].data, (Bytes{1, 0}));
    // The reply's word was 1, yet status is 0: for these sequences it tells whether the frame
    // passed its check, not what the word was.
    EXPECT_EQ(status, 0);
}

TEST_F(Shapes, PutBlocksStopAtTheFirstWrongEcho) {
    const Bytes tpl = counting(3 * 1024);
    answer_frame(echo(1));
    answer_frame(reply_frame(0x0307));  // low byte 7: not packet 2
    // Right echoes for packets 3 and 4 are queued too, so only the wrong echo to packet 2 can end
    // the sequence.
    answer_frame(echo(3));
    answer_frame(echo(4));
    EXPECT_EQ(CmdPutCharBR(3, tpl.data(), &status), 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(status, 0) << "the reply passed the frame check";
    for (uint8_t n = 1; n <= 2; ++n) {
        // 1026 bytes are the two-byte number and one block of 1024; packet n carries the template
        // from offset (n - 1) * 1024.
        ASSERT_EQ(sent[n - 1].data.size(), 1026u);
        EXPECT_EQ(sent[n - 1].data[0], n);
        EXPECT_EQ(sent[n - 1].data[1], 0);
        EXPECT_EQ(0, std::memcmp(sent[n - 1].data.data() + 2, tpl.data() + (n - 1) * 1024, 1024));
    }
}

TEST_F(Shapes, PutBlocksAllEchoedAndTheHighByteIgnored) {
    const Bytes tpl = counting(3 * 1024);
    answer_frame(echo(1));
    answer_frame(damaged(reply_frame(0x0102)));  // damaged but echoes 2: goes on
    answer_frame(echo(3));
    answer_frame(echo(4));
    // 0x0102 has low byte 2 and so counts as the echo of packet 2. Status follows the last reply,
    // so the damage in the middle of the sequence no longer shows at the end.
    EXPECT_EQ(CmdPutCharBR(3, tpl.data(), &status), 1);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].data, (Bytes{4, 0}));
    EXPECT_EQ(status, 0) << "the last reply passed the frame check";
}

TEST_F(Shapes, ReadBlocksFillTheCallersBlock) {
    // The two blocks start with different values, so swapped blocks would be noticed.
    answer_frame(echo(1, counting(1024, 1)));
    answer_frame(echo(2, counting(1024, 9)));
    answer_frame(echo(3));
    Bytes tpl(2048, 0);
    EXPECT_EQ(CmdReadCharDirectBR(2, tpl.data(), &status), 1);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].data, (Bytes{1, 0}));
    EXPECT_EQ(sent[1].data, (Bytes{2, 0}));
    // Reading also closes with a packet numbered count + 1; its reply brings no data.
    EXPECT_EQ(sent[2].data, (Bytes{3, 0}));
    EXPECT_EQ(sent[2].code, 0x8902);
    EXPECT_EQ(Bytes(tpl.begin(), tpl.begin() + 1024), counting(1024, 1));
    EXPECT_EQ(Bytes(tpl.begin() + 1024, tpl.end()), counting(1024, 9));
    EXPECT_EQ(status, 0);
}

TEST_F(Shapes, BlockSequencesRefuseCount255AndStopOnLinkFailure) {
    Bytes tpl(255 * 1024);
    // With 255 blocks the end packet would need number 256, whose low byte is 0. The refusal comes
    // before status is touched.
    EXPECT_EQ(CmdPutCharBR(255, tpl.data(), &status), 0);
    EXPECT_EQ(CmdReadCharDirectBR(255, tpl.data(), &status), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(status, 0xBEEF);
    answer_frame(echo(1));  // then silence
    EXPECT_EQ(CmdReadCharDirectBR(2, tpl.data(), &status), 0);
    // The second request gets no answer, and no end packet follows it.
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Shapes, SizedTransferReturnCodes) {
    Bytes tpl(16, 0x33);
    uint8_t out[16];
    // Out of the module: 1 reply, 2 send failed, 3 no reply; status cleared.
    answer(0, tpl);
    EXPECT_EQ(CmdGetCharBySize(1, out, 16, &status), 1);
    device->fail_write = true;
    status = 0xBEEF;
    // The codes are not shared: a failed send is 2 here but 3 in CmdPutCharBySize, where 2 means
    // that no heap block was to be had. Silence is likewise 3 here and 4 there.
    EXPECT_EQ(CmdGetCharBySize(1, out, 16, &status), 2);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(CmdPutCharBySize(1, tpl.data(), 16, &status), 3);
    device->fail_write = false;
    EXPECT_EQ(CmdGetCharBySize(1, out, 16, &status), 3);
    EXPECT_EQ(CmdPutCharBySize(1, tpl.data(), 16, &status), 4);
    // This export folds its failures into 0.
    EXPECT_EQ(CmdStoreCharDirect(1, tpl.data(), 16, &status), 0);
    answer(9);
    EXPECT_EQ(CmdPutCharBySize(1, tpl.data(), 16, &status), 1);
    EXPECT_EQ(status, 9);
}

TEST_F(Shapes, SizedTransfersWithoutAHeapBlockSendNothing) {
    Bytes tpl(16);
    // The switch outlives the calls, so it must be turned back below. The checks in between are
    // EXPECTs, which do not leave the test early.
    testing_hooks::refuse_heap_blocks(true);
    status = 0xBEEF;
    EXPECT_EQ(CmdPutCharBySize(1, tpl.data(), 16, &status), 2);
    EXPECT_EQ(CmdStoreCharDirect(1, tpl.data(), 16, &status), 0);
    testing_hooks::refuse_heap_blocks(false);
    EXPECT_EQ(status, 0xBEEF);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Shapes, SizesBeyondWhatAPacketCarriesAreRefusedUnsent) {
    Bytes big(70000);
    constexpr uint16_t kUntouched = 0xBEEF;
    struct Case {
        const char* name;
        // The lambdas refer to the fixture's status, so the value set before each call is the one
        // the export sees.
        std::function<int()> call;
        int refused;
        uint16_t status;  // untouched where the heap block comes first, else cleared on entry
    };
    // Outgoing templates have four bytes in front: 65532 + 4 = 65536 is one more than a 16-bit
    // length can tell. Incoming ones are bound by the common reply buffer of 10269 bytes: 10249 +
    // 21 = 10270.
    const Case cases[] = {
        {"CmdPutCharBySize 65532", [&] { return CmdPutCharBySize(1, big.data(), 65532, &status); },
         2, kUntouched},
        {"CmdStoreCharDirect 65532",
         [&] { return CmdStoreCharDirect(1, big.data(), 65532, &status); }, 0, kUntouched},
        {"CmdGetCharBySize 10249", [&] { return CmdGetCharBySize(1, big.data(), 10249, &status); },
         2, 0},
        {"CmdReadCharDirect 10249",
         [&] { return CmdReadCharDirect(1, big.data(), 10249, &status); }, 0, 0},
        {"CmdGetFlashData 10249", [&] { return CmdGetFlashData(0, 10249, big.data(), &status); }, 0,
         0},
        {"CmdOtaWriteFirmware 65509",
         [&] { return CmdOtaWriteFirmware(0, 65509, big.data(), &status); }, 0, 0},
    };
    for (const Case& c : cases) {
        status = kUntouched;
        EXPECT_EQ(c.call(), c.refused) << c.name;
        EXPECT_TRUE(sent.empty()) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
    // The largest sized template goes out whole: a 65535-byte data field.
    answer(0);
    EXPECT_EQ(CmdPutCharBySize(0x01020304, big.data(), 65531, &status), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 65535u);
}

TEST_F(Shapes, IndexTableIsAsLongAsTheReply) {
    uint8_t table[VORLIX_MAX_REPLY_DATA];
    std::memset(table, 0xEE, sizeof table);
    answer(0, {1, 2, 3, 4});  // 25-byte reply
    // The export takes no capacity, so the caller's table must have room for whatever the reply
    // carries. Here 25 - 21 = 4 bytes are written and the fifth stays 0xEE.
    ASSERT_EQ(CmdGetMBIndex(table, 0, 0, &status), 1);
    EXPECT_EQ(Bytes(table, table + 5), (Bytes{1, 2, 3, 4, 0xEE}));
    std::memset(table, 0xEE, sizeof table);
    answer(0);  // 21-byte reply
    ASSERT_EQ(CmdGetMBIndex(table, 0, 0, &status), 1);
    EXPECT_EQ(table[0], 0xEE);
}

TEST_F(Shapes, TestInfoFitsOrIsZeroed) {
    uint8_t info[12];
    std::memset(info, 0xEE, sizeof info);
    answer(7, counting(12));  // length field 14
    // The length field of 14 counts the two status bytes and 12 data bytes, which do not fit in
    // 10. The module's status 7 is replaced, the ten offered bytes are zeroed, and the last two
    // stay as they were.
    ASSERT_EQ(CmdTestInfo(info, 10, &status), 1);
    EXPECT_EQ(status, VORLIX_STATUS_BLOCK_TOO_SMALL);
    EXPECT_EQ(Bytes(info, info + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE}));
    answer(7, counting(12));
    // An exact fit is accepted, and the data is copied although status is 7.
    ASSERT_EQ(CmdTestInfo(info, 12, &status), 1);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(Bytes(info, info + 12), counting(12));
    std::memset(info, 0xEE, sizeof info);
    answer_frame(damaged(reply_frame(0, counting(12))));
    ASSERT_EQ(CmdTestInfo(info, 12, &status), 1);
    EXPECT_EQ(status, 1);
    // A damaged reply neither copies nor zeroes.
    EXPECT_EQ(info[0], 0xEE);
    // No block at all is too small as well: flagged, nothing written.
    answer(0, counting(12));
    ASSERT_EQ(CmdTestInfo(nullptr, 0, &status), 1);
    EXPECT_EQ(status, VORLIX_STATUS_BLOCK_TOO_SMALL);
}

TEST_F(Shapes, TestInfoOffersTheLargerCapacity) {
    // A reply of 10300 bytes: beyond the common 10269, within 10309.
    auto frame = reply_frame(0, counting(10279));
    // 10279 data bytes and 21 around them.
    ASSERT_EQ(frame.size(), 10300u);
    answer_frame(frame);
    static uint8_t info[10309];
    // The serial link refuses such a length field; the capacity is what the receive is offered.
    CmdTestInfo(info, sizeof info, &status);
    ASSERT_FALSE(device->read_sizes.empty());
    EXPECT_LE(device->read_sizes.front(), 10309u);
    // More than 10269 can only come from the larger capacity, so the first read tells which limit
    // was used.
    EXPECT_GT(device->read_sizes.front(), 10269u);
}

TEST_F(Shapes, RecalibrateWaitsWithItsOwnTimeout) {
    // Returns how far the fake clock moves during a call that gets no reply, which makes the
    // timeout in force measurable.
    auto silent_wait = [&](std::function<void()> call) {
        replies.clear();
        const uint64_t start = fake.clock.now;
        call();
        return fake.clock.now - start;
    };
    // After a call without a reply the next request first waits for the line to fall quiet:
    // every measured call comes after one.
    SetTimeOutValue(300);
    silent_wait([&] { CmdCheckComValid(&status); });
    SetTimeOutValue(5000);
    const uint64_t wait_5000 = silent_wait([&] { CmdCheckComValid(&status); });
    SetTimeOutValue(300);
    const uint64_t wait_300 = silent_wait([&] { CmdCheckComValid(&status); });
    SetTimeOutValue(2000);
    // If both waits were equal, the comparisons below could not tell one timeout from the other.
    ASSERT_NE(wait_5000, wait_300);
    // An argument of 0 waits as long as 5000 does, not as long as the general value of 2000 set
    // above; any other argument is used as given.
    EXPECT_EQ(silent_wait([&] { CmdRecalibrate(&status, 0); }), wait_5000);
    EXPECT_EQ(silent_wait([&] { CmdRecalibrate(&status, 300); }), wait_300);
    // The general timeout must come out of both calls unchanged.
    EXPECT_EQ(GetTimeOutValue(), 2000);
}

// Status is 0 in all four cases, even for an error from the module, so a caller learns of a failed
// block only from the return value.
TEST_F(Shapes, FirmwareBlockResultCarriesTheAnswer) {
    const uint8_t block[] = {0xAA, 0xBB, 0xCC, 0xDD};
    struct Case {
        Bytes reply;
        int result;
    };
    const Case cases[] = {
        {reply_frame(0), 1},
        {reply_frame(5), 0},
        {damaged(reply_frame(0)), 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        if (!c.reply.empty()) answer_frame(c.reply);
        status = 0xBEEF;
        EXPECT_EQ(CmdOtaWriteFirmware(0x1000, 4, block, &status), c.result);
        EXPECT_EQ(status, 0);
    }
    // tx still holds the last request. Its four block bytes account for only part of the 12; eight
    // more bytes go with them.
    EXPECT_EQ(get_u16(state().tx.data() + 15), 12) << "data length field";
}

TEST_F(Shapes, FlashCrcCheckTreatsADamagedReplyAsNoAnswer) {
    answer_frame(damaged(reply_frame(4)));
    status = 0xBEEF;
    // Other exports return 1 with status 1 for a damaged reply; this one returns 0 and leaves
    // status cleared. A status of 0 thus confirms the flash only together with a return value of
    // 1.
    EXPECT_EQ(CmdCheckFlashCrc32(1, 2, 3, &status), 0);
    EXPECT_EQ(status, 0);
    answer(4);
    EXPECT_EQ(CmdCheckFlashCrc32(1, 2, 3, &status), 1);
    EXPECT_EQ(status, 4);
}

}  // namespace
