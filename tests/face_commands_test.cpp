// The face command exports against a scripted fake link: the request each one sends, the
// argument refusals, the sized copies and the template read-back with its check.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "command_fixture.h"
#include "vorlix/face.h"
#include "vorlix/link.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

// The tests check the bytes an export sends, its return value and status, and what lands in the
// caller's memory. A reply is queued with answer() or answer_frame() before the call, because the
// export sends its request and reads the answer in one go. Return 1 means a reply was handled,
// even a refusing or damaged one; the status tells which. The globals are sinks for outputs, while
// the tests about copying mostly use local buffers prefilled with 0xEE, where an untouched byte
// stays visible.
uint16_t g_status;
uint8_t g_block[0x10000];
uint16_t g_u16;
uint32_t g_u32;
uint8_t g_u8;

// Longer than the largest block sent from it, 4094 bytes. The refused StoreUserChar case with kind
// 1 and count 3 claims 3 x 1536 = 4608 bytes, more than there are here, so it relies on the
// refusal coming before the first read.
const Bytes kData = counting(4096);
const uint8_t* data() { return kData.data(); }

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes first(size_t n) { return Bytes(kData.begin(), kData.begin() + static_cast<long>(n)); }

// call holds an export with its arguments already bound, which lets exports of different
// signatures share one table.
struct RequestCase {
    const char* name;
    std::function<int()> call;
    uint16_t code;
    Bytes data;
};

class FaceRequests : public CommandTest {};

TEST_F(FaceRequests, EachExportSendsItsCodeAndExactData) {
    uint16_t* s = &g_status;
    uint16_t* v = &g_u16;
    // Numbers travel low byte first: 0x1234 is expected as 0x34, 0x12. The two largest blocks fill
    // a request exactly: 2 header bytes + 4094 and 5 header bytes + 4091 both give 4096.
    // StoreUserChar sends 2048 bytes per template for kind 0 and 1536 for kind 1; its count is not
    // in the request, and count 0 leaves just the 3 header bytes.
    const RequestCase cases[] = {
        {"GetSystemInfos", [=] { return CmdFcGetSystemInfos(g_block, s); }, 0x0100, {}},
        {"GetVersion", [=] { return CmdFcGetVersion(v, v, s); }, 0x0701, {}},
        {"GetRandom", [=] { return CmdFcGetRandom(&g_u32, s); }, 0x0103, {}},
        {"GetParaTable", [=] { return CmdFcGetParaTable(g_block, s); }, 0x0637, {}},
        {"GetImage", [=] { return CmdFcGetImage(s); }, 0x0101, {}},
        {"GetJpegImage", [=] { return CmdFcGetJpegImage(7, s); }, 0x0536, {7}},
        {"SetImageSize", [=] { return CmdFcSetImageSize(2, s); }, 0x0106, {2}},
        {"GetCmosExPosure", [=] { return CmdFcGetCmosExPosure(1, v, s); }, 0x010B, {1}},
        {"SetCmosExPosure",
         [=] { return CmdFcSetCmosExPosure(1, 0x1234, s); },
         0x010C,
         {0x01, 0x34, 0x12}},
        {"DecodeBarCode", [=] { return CmdFcDecodeBarCode(3, v, g_block, s); }, 0x0104, {3}},
        {"DetectChar", [=] { return CmdFcDetectChar(1, &g_u8, v, v, v, v, s); }, 0x0627, {1}},
        {"RegisterFace",
         [=] { return CmdFcRegisterFace(0x0A0B, v, v, v, v, s); },
         0x063C,
         {0x0B, 0x0A}},
        {"RecognisedFace", [=] { return CmdFcRecognisedFace(v, v, v, v, v, s); }, 0x063D, {}},
        {"GenEnrollChar", [=] { return CmdFcGenEnrollChar(1, 2, s); }, 0x0628, {1, 2}},
        {"GenMatchChar", [=] { return CmdFcGenMatchChar(0, 3, s); }, 0x062A, {0, 3}},
        {"StoreCharInBuffer",
         [=] { return CmdFcStoreCharInBuffer(1, 2, 0x01020304, s); },
         0x0629,
         {1, 2, 4, 3, 2, 1}},
        {"SearchCharRtAddress",
         [=] { return CmdFcSearchCharRtAddress(1, 2, &g_u32, s); },
         0x0631,
         {1, 2}},
        {"SearchCharRtUserId", [=] { return CmdFcSearchCharRtUserId(0, 1, v, s); }, 0x063A, {0, 1}},
        {"UpLoadChar", [=] { return CmdFcUpLoadChar(1, 2, g_block, s, v); }, 0x062B, {1, 2}},
        {"DownLoadChar", [=] { return CmdFcDownLoadChar(1, 2, data(), s, 5); }, 0x062C,
         cat({1, 2}, first(5))},
        {"DownLoadChar 4094", [=] { return CmdFcDownLoadChar(0, 1, data(), s, 4094); }, 0x062C,
         cat({0, 1}, first(4094))},
        {"StoreCharByAddress", [=] { return CmdFcStoreCharByAddress(1, 0x0A0B0C0D, data(), s, 3); },
         0x062E, cat({1, 0x0D, 0x0C, 0x0B, 0x0A}, first(3))},
        {"StoreCharByAddress 4091", [=] { return CmdFcStoreCharByAddress(0, 9, data(), s, 4091); },
         0x062E, cat({0, 9, 0, 0, 0}, first(4091))},
        {"ReadCharByAddress",
         [=] { return CmdFcReadCharByAddress(1, 0x0102, g_block, s, v); },
         0x062F,
         {1, 2, 1, 0, 0}},
        {"DeleteCharByAddress",
         [=] { return CmdFcDeleteCharByAddress(0, 5, s); },
         0x0630,
         {0, 5, 0, 0, 0}},
        {"ReadCharIndex", [=] { return CmdFcReadCharIndex(1, &g_u32, g_block, s); }, 0x0632, {1}},
        {"DeleteAllChar", [=] { return CmdFcDeleteAllChar(1, s); }, 0x0636, {1}},
        {"StoreUserChar kind 1 count 2",
         [=] { return CmdFcStoreUserChar(1, 0x0203, data(), 2, s); }, 0x0633,
         cat({1, 3, 2}, first(3072))},
        {"StoreUserChar kind 0 count 1", [=] { return CmdFcStoreUserChar(0, 7, data(), 1, s); },
         0x0633, cat({0, 7, 0}, first(2048))},
        {"StoreUserChar count 0",
         [=] { return CmdFcStoreUserChar(1, 7, data(), 0, s); },
         0x0633,
         {1, 7, 0}},
        {"ReadUserChar (count not sent)",
         [=] { return CmdFcReadUserChar(0, 0x0102, g_block, 1, s); },
         0x0634,
         {0, 2, 1}},
        {"DeleteUserChar",
         [=] { return CmdFcDeleteUserChar(1, 0x0A0B, s); },
         0x0635,
         {1, 0x0B, 0x0A}},
        {"StoreUserCharBuffer",
         [=] { return CmdFcStoreUserCharBuffer(0, 0x0A0B, s); },
         0x063B,
         {0, 0x0B, 0x0A}},
        {"GetOneUserCharNum", [=] { return CmdFcGetOneUserCharNum(&g_u8, s); }, 0x0638, {}},
        {"SetOneUserCharNum", [=] { return CmdFcSetOneUserCharNum(3, s); }, 0x0639, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // sent keeps growing across calls; without clearing, the count of 1 and sent[0] below
        // would concern an earlier case.
        sent.clear();
        answer(0);
        EXPECT_EQ(c.call(), 1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, c.code);
        EXPECT_EQ(sent[0].data, c.data);
    }
}

// The commands that stage template data refuse an unknown kind and data beyond their 4096-byte
// request before anything is built or sent.
TEST_F(FaceRequests, StagingCommandsRefuseKindAndOversizeWithStatus28) {
    uint16_t* s = &g_status;
    // The size cases go just over: 2 + 4095 and 5 + 4092 are both 4097. For StoreUserChar, kind 0
    // twice is 3 + 4096 and kind 1 three times is 3 + 4608. The kind 2 cases ask for little data,
    // so the kind alone gets them refused.
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"DownLoadChar kind 2", [=] { return CmdFcDownLoadChar(2, 0, data(), s, 4); }},
        {"DownLoadChar 4095", [=] { return CmdFcDownLoadChar(0, 0, data(), s, 4095); }},
        {"StoreCharByAddress kind 2", [=] { return CmdFcStoreCharByAddress(2, 0, data(), s, 4); }},
        {"StoreCharByAddress 4092", [=] { return CmdFcStoreCharByAddress(1, 0, data(), s, 4092); }},
        {"StoreUserChar kind 2", [=] { return CmdFcStoreUserChar(2, 1, data(), 1, s); }},
        {"StoreUserChar kind 0 count 2", [=] { return CmdFcStoreUserChar(0, 1, data(), 2, s); }},
        {"StoreUserChar kind 1 count 3", [=] { return CmdFcStoreUserChar(1, 1, data(), 3, s); }},
    };
    // A marker over the whole transmit buffer, so a header byte staged before the refusal would
    // show in the count at the end.
    std::fill(state().tx.begin(), state().tx.end(), 0xA5);
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        g_status = 77;
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(g_status, VORLIX_STATUS_ARGUMENT_REFUSED);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(device->written_bytes.empty());
    // Nothing was built either: the refused data is not even read.
    EXPECT_EQ(std::count(state().tx.begin(), state().tx.end(), 0xA5),
              static_cast<long>(state().tx.size()));
}

class FaceReplies : public CommandTest {};

// The copy size is count times the size of the kind, not the 4000 bytes that came: 1 x 2048, 2 x
// 1536 and 1 x 1536. Kind 3 has size 0, yet unlike in the store commands an unknown kind is not
// refused: the call returns 1 with status 0 and touches nothing.
TEST_F(FaceReplies, ReadUserCharCopiesTheKindsSizeWhateverTheReplyLength) {
    const Bytes payload = counting(4000);
    struct Case {
        uint8_t kind, count;
        size_t copied;
    };
    for (const Case c : {Case{0, 1, 2048}, Case{1, 2, 3072}, Case{1, 1, 1536}, Case{3, 1, 0}}) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " count " << int(c.count));
        Bytes out(4000, 0xEE);
        answer(0, payload);
        g_status = 9;
        EXPECT_EQ(CmdFcReadUserChar(c.kind, 1, out.data(), c.count, &g_status), 1);
        EXPECT_EQ(g_status, 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.copied)),
                  Bytes(payload.begin(), payload.begin() + static_cast<long>(c.copied)));
        EXPECT_EQ(out[c.copied], 0xEE);
    }
    Bytes out(2048, 0xEE);
    answer(5, payload);
    EXPECT_EQ(CmdFcReadUserChar(0, 1, out.data(), 1, &g_status), 1);
    EXPECT_EQ(g_status, 5);
    EXPECT_EQ(out, Bytes(2048, 0xEE));
}

// More templates than one reply can carry (51 of kind 0 outgrow the receive buffer) would leave
// the caller's block unwritten after a status 0: refused before anything is sent.
TEST_F(FaceReplies, ReadUserCharRefusesACountNoReplyCanCarry) {
    // 51 x 2048 = 104448 bytes and 67 x 1536 = 102912 are too many, while 50 x 2048 = 102400
    // passes below. This refusal sets the status to 0, not to the argument status of the store
    // commands, so only the return value 0 tells it from success.
    for (const auto& [kind, count] : {std::pair<uint8_t, uint8_t>{0, 51}, {0, 255}, {1, 67}}) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << " count " << int(count));
        Bytes out(4096, 0xEE);
        answer(0, counting(4000));
        sent.clear();
        g_status = 9;
        EXPECT_EQ(CmdFcReadUserChar(kind, 1, out.data(), count, &g_status), 0);
        EXPECT_EQ(g_status, 0);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(out, Bytes(4096, 0xEE));
    }
    // The most that fits still goes out.
    Bytes out(50 * 2048, 0xEE);
    answer(0, counting(4000));
    EXPECT_EQ(CmdFcReadUserChar(0, 1, out.data(), 50, &g_status), 1);
}

// A 4-byte length followed by the table. The two sizes are separate so that a reply can announce
// more than it carries.
Bytes index_reply(uint32_t announced, size_t carried) {
    Bytes p(4);
    put_u32(p.data(), announced);
    return cat(p, counting(carried, 0x40));
}

// length works both ways: the caller's capacity goes in and the announced size comes out, even
// when nothing is copied. Damage wins over capacity: with capacity 4, 50 announced and 6 carried
// both would apply, and the status is the one for a bad reply. A status other than 0 from the
// module leaves length alone, as the last call shows with 64.
TEST_F(FaceReplies, ReadCharIndexChecksTheCapacityAndThatTheIndexArrivedWhole) {
    struct Case {
        const char* name;
        uint32_t capacity, announced;
        size_t carried;
        uint16_t status;
        uint32_t length;
        size_t copied;
    };
    const Case cases[] = {
        {"capacity 10, announced 20", 10, 20, 20, VORLIX_STATUS_INDEX_TOO_SMALL, 20, 0},
        {"capacity 20, announced 20", 20, 20, 20, 0, 20, 20},
        // A reply that carries less than it announces is damaged: nothing is copied.
        {"announced beyond the payload", 64, 50, 6, VORLIX_STATUS_BAD_REPLY, 50, 0},
        {"beyond the payload and the capacity", 4, 50, 6, VORLIX_STATUS_BAD_REPLY, 50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes index(64, 0xEE);
        uint32_t length = c.capacity;
        answer(0, index_reply(c.announced, c.carried));
        EXPECT_EQ(CmdFcReadCharIndex(0, &length, index.data(), &g_status), 1);
        EXPECT_EQ(g_status, c.status);
        EXPECT_EQ(length, c.length);
        Bytes expected(64, 0xEE);
        const Bytes table = counting(c.copied, 0x40);
        std::copy(table.begin(), table.end(), expected.begin());
        EXPECT_EQ(index, expected);
    }
    uint32_t length = 64;
    answer(3, index_reply(20, 20));
    EXPECT_EQ(CmdFcReadCharIndex(0, &length, g_block, &g_status), 1);
    EXPECT_EQ(g_status, 3);
    EXPECT_EQ(length, 64u);
}

// The reply starts with a 2-byte length. Announcing 5 with 6 bytes present copies 5 and leaves out
// the 'x'; announcing 200 with 2 present cuts both the copy and the reported length to 2. Here a
// short reply is cut, where ReadCharIndex rejects it.
TEST_F(FaceReplies, DecodeBarCodeCopiesTheAnnouncedBytesCutToThePayload) {
    Bytes out(32, 0xEE);
    uint16_t length = 0;
    answer(0, {5, 0, 'A', 'B', 'C', 'D', 'E', 'x'});
    EXPECT_EQ(CmdFcDecodeBarCode(0, &length, out.data(), &g_status), 1);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{'A', 'B', 'C', 'D', 'E', 0xEE}));

    out.assign(32, 0xEE);
    answer(0, {200, 0, 'A', 'B'});
    EXPECT_EQ(CmdFcDecodeBarCode(0, &length, out.data(), &g_status), 1);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{'A', 'B', 0xEE}));
}

// A template reply: the template, its CRC-16 low byte first, in a frame of the module's.
Bytes template_payload(size_t n, bool good_crc) {
    Bytes tpl = counting(n, 3);
    uint16_t crc = GetCRC16(tpl.data(), static_cast<uint32_t>(tpl.size()));
    // Flips one bit in each CRC byte, so both bytes are wrong, not just one.
    if (!good_crc) crc ^= 0x0101;
    return cat(tpl, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
}

// The reported length is the template and its CRC: 1536 + 2 = 1538. The copy takes the frame's CRC
// along and is 1540 bytes, so a caller needs room for two more than length says. A failed template
// check returns 1 with its own status, still reports the length and copies nothing.
TEST_F(FaceReplies, UpLoadCharChecksTheTemplatesOwnCrc) {
    const Bytes payload = template_payload(1536, true);
    const Bytes frame = reply_frame(0, payload);
    answer_frame(frame);
    Bytes out(1600, 0xEE);
    uint16_t length = 0;
    EXPECT_EQ(CmdFcUpLoadChar(1, 0, out.data(), &g_status, &length), 1);
    EXPECT_EQ(g_status, 0);
    EXPECT_EQ(length, 1538);
    // The payload and the two bytes behind it: the frame's CRC.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 1540), Bytes(frame.begin() + 19, frame.end()));
    EXPECT_EQ(out[1540], 0xEE);

    struct Case {
        const char* name;
        Bytes payload;
        uint16_t length;
    };
    // These frames are intact, so only the template's own check can object. A payload of one byte
    // or none has no room for a CRC and must fail the same way.
    const Case bad[] = {
        {"wrong template CRC", template_payload(1536, false), 1538},
        {"one payload byte", {0x42}, 1},
        {"empty payload", {}, 0},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        out.assign(1600, 0xEE);
        answer(0, c.payload);
        EXPECT_EQ(CmdFcUpLoadChar(1, 0, out.data(), &g_status, &length), 1);
        EXPECT_EQ(g_status, VORLIX_STATUS_TEMPLATE_CHECK);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(out, Bytes(1600, 0xEE));
    }
}

TEST_F(FaceReplies, ReadBackTakesItsLengthFromTheReplyLengthField) {
    Bytes out(200, 0xEE);
    uint16_t length = 9;
    answer_frame(damaged(reply_frame(0, counting(100))));
    EXPECT_EQ(CmdFcReadCharByAddress(0, 1, out.data(), &g_status, &length), 1);
    EXPECT_EQ(g_status, VORLIX_STATUS_BAD_REPLY);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(out, Bytes(200, 0xEE));

    // Length field 102: status + 100 payload bytes; 102 bytes reach data.
    const Bytes frame = reply_frame(0, counting(100));
    // Pins the number that the rest follows from: 102 in the field is the copy size, and less the
    // 2 status bytes it is the reported length, 100.
    ASSERT_EQ(get_u16(frame.data() + kLengthOffset), 102);
    answer_frame(frame);
    EXPECT_EQ(CmdFcReadCharByAddress(0, 1, out.data(), &g_status, &length), 1);
    EXPECT_EQ(g_status, 0);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 102), Bytes(frame.begin() + 19, frame.end()));
    EXPECT_EQ(out[102], 0xEE);

    // A refusal still reports the length; nothing is copied.
    out.assign(200, 0xEE);
    answer(4, counting(10));
    EXPECT_EQ(CmdFcReadCharByAddress(0, 1, out.data(), &g_status, &length), 1);
    EXPECT_EQ(g_status, 4);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(out, Bytes(200, 0xEE));
}

// The values are 16 bits, low byte first. Behind the one result byte they sit at offsets 1, 3, 5
// and 7, so 0x01, 0x02 gives 0x0201. They are copied although the status is 0x22, whereas template
// data needs status 0.
TEST_F(FaceReplies, FaceOperationsCopyOnValidReplyFromOddOffsets) {
    uint8_t result = 0;
    uint16_t v[5] = {};
    answer(0x22, {9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    EXPECT_EQ(CmdFcDetectChar(0, &result, &v[0], &v[1], &v[2], &v[3], &g_status), 1);
    EXPECT_EQ(g_status, 0x22);
    EXPECT_EQ(result, 9);
    EXPECT_EQ(v[0], 0x0201);
    EXPECT_EQ(v[1], 0x0403);
    EXPECT_EQ(v[2], 0x0605);
    EXPECT_EQ(v[3], 0x0807);

    answer(0x23, counting(10));
    EXPECT_EQ(CmdFcRecognisedFace(&v[0], &v[1], &v[2], &v[3], &v[4], &g_status), 1);
    EXPECT_EQ(v[4], 0x0A09);

    // A damaged reply writes none of them.
    v[0] = 0;
    answer_frame(damaged(reply_frame(0, counting(8))));
    EXPECT_EQ(CmdFcRegisterFace(1, &v[0], &v[1], &v[2], &v[3], &g_status), 1);
    EXPECT_EQ(g_status, VORLIX_STATUS_BAD_REPLY);
    EXPECT_EQ(v[0], 0);
}

TEST_F(FaceReplies, ParameterTableOnlyOnStatus0AndCaptureKeepsStatusWhenSendingFails) {
    Bytes table(100, 0xEE);
    answer(2, counting(100));
    EXPECT_EQ(CmdFcGetParaTable(table.data(), &g_status), 1);
    EXPECT_EQ(table, Bytes(100, 0xEE));
    answer(0, counting(100));
    EXPECT_EQ(CmdFcGetParaTable(table.data(), &g_status), 1);
    EXPECT_EQ(table, counting(100));

    device->fail_write = true;
    // With no way to send, both calls return 0, but GetImage leaves the status as it was and
    // SetImageSize sets it to 0. GetImage has to run first, or the marker would be gone.
    g_status = 0x4242;
    EXPECT_EQ(CmdFcGetImage(&g_status), 0);
    EXPECT_EQ(g_status, 0x4242);
    EXPECT_EQ(CmdFcSetImageSize(1, &g_status), 0);
    EXPECT_EQ(g_status, 0);
}

}  // namespace
