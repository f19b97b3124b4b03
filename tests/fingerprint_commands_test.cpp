// Every fingerprint command export against a scripted fake link: the exact request each one
// sends, the copy rule each output follows, and the shapes that differ from the common one.
#include <gtest/gtest.h>

#include <functional>

#include "command_fixture.h"
#include "fingerprint/command.h"
#include "vorlix/fingerprint.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

// Runs a table of command exports over the fixture's scripted link and compares the recorded
// request with the expected command code and data bytes. The variables here only give the exports
// somewhere to write their outputs; what lands in them is not checked, because these tests look at
// what was sent. Every table row starts from an empty record and a newly scripted reply, so one
// row's request cannot be taken for another's. Two further tests cover the size of a whole packet
// and a reset that returns without receiving.
uint16_t g_status;
// Has room for the largest reply data, so one buffer serves the exports that copy a block,
// whatever length they copy.
uint8_t g_block[VORLIX_MAX_REPLY_DATA];
// Some rows pass this same variable for two outputs, which is harmless while the values are not
// compared.
uint16_t g_u16;
uint32_t g_u32;
uint8_t g_u8;

// The bytes count up from 1, so a shifted or shortened copy shows up in the comparison. 7704 is
// the longest template sent below, by CmdPutChar_zAlg; shorter inputs use the start of the same
// data.
const Bytes kTpl = counting(7704);
// The pointer stays valid for the whole run because the vector is constant and never reallocates.
const uint8_t* tpl() { return kTpl.data(); }

// Takes a by value so that it can grow its own copy. Rows use it to put the fixed leading fields
// before the payload: cat({1, 0, 0, 0}, first(810)) gives 814 bytes.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// n must not exceed 7704, since nothing here checks it against the end of kTpl. The cast is there
// because iterator offsets are signed.
Bytes first(size_t n) { return Bytes(kTpl.begin(), kTpl.begin() + static_cast<long>(n)); }

struct RequestCase {
    const char* name;
    // Binds the arguments so that exports with different signatures fit one table. The result is
    // compared with 1; the CmdPutCharBySize row does its own comparison, and true converts to 1.
    std::function<int()> call;
    uint16_t code;
    // The data part alone, without the header and the checksum. Numbers go low byte first: 115200
    // is 0x0001C200 and is listed as 00 C2 01 00.
    Bytes data;
};

// Adds nothing to the fixture; it gives these tests their own suite name.
class Requests : public CommandTest {};

// Field widths are part of what is pinned down: CmdGenChar(258) sends four bytes, 02 01 00 00,
// while CmdDelChar(0x0102) sends just two, 02 01. Some arguments are changed or stay on the host.
// CmdGetTouchCurrent2 sends 7 as 1, and the sizes given to CmdGetCharBySize and CmdReadCharDirect
// do not appear in the request.
TEST_F(Requests, EachExportSendsItsCodeAndExactData) {
    // The lambdas capture this pointer by value; the g_ variables have static storage, so they are
    // used directly and need no capture.
    uint16_t* s = &g_status;
    // Several exports share a code on purpose of the table: the CmdPutChar variants all send
    // 0x032D and differ in how many template bytes follow the four-byte number, such as 256 for
    // _eAlg and 2048 for _iAlg. A new row needs its full data listed, because length and content
    // are both compared.
    const RequestCase cases[] = {
        {"CmdCheckComValid", [=] { return CmdCheckComValid(s); }, 0x0301, {}},
        {"CmdDeviceReset", [=] { return CmdDeviceReset(s); }, 0x0320, {}},
        {"CmdPTBReset", [=] { return CmdPTBReset(0x5A, s); }, 0x0320, {0x5A}},
        {"CmdResumeFactory", [=] { return CmdResumeFactory(s); }, 0x0335, {}},
        {"CmdSetLowerMode", [=] { return CmdSetLowerMode(s); }, 0x0390, {}},
        {"CmdSensorSleepmode", [=] { return CmdSensorSleepmode(s); }, 0x0390, {}},
        {"CmdGetRandom", [=] { return CmdGetRandom(&g_u32, s); }, 0x0339, {}},
        {"CmdGetSortfVersion", [=] { return CmdGetSortfVersion(g_block, s); }, 0x0302, {}},
        {"CmdGetFactoryInfo", [=] { return CmdGetFactoryInfo(g_block, s); }, 0x0304, {}},
        {"CmdSetFactoryInfo", [=] { return CmdSetFactoryInfo(tpl(), s); }, 0x0303, first(40)},
        {"CmdReadParaTable", [=] { return CmdReadParaTable(g_block, s); }, 0x0331, {}},
        {"CmdReadNoteBook", [=] { return CmdReadNoteBook(3, g_block, s); }, 0x032F, {3}},
        {"CmdWriteNoteBook", [=] { return CmdWriteNoteBook(3, tpl(), s); }, 0x0330,
         cat({3}, first(32))},
        {"CmdLEDControl", [=] { return CmdLEDControl(0x81, s); }, 0x03A0, {0x81, 0}},
        {"CmdSetSecurLevel", [=] { return CmdSetSecurLevel(4, s); }, 0x0333, {4}},
        {"CmdSetBaudRate",
         [=] { return CmdSetBaudRate(115200, s); },
         0x0332,
         {0x00, 0xC2, 0x01, 0x00}},
        {"CmdSetMudleBaudRate",
         [=] { return CmdSetMudleBaudRate(0x01020304, s); },
         0x0126,
         {4, 3, 2, 1}},
        {"CmdSetTempBaudRate",
         [=] { return CmdSetTempBaudRate(0x01020304, s); },
         0x0132,
         {4, 3, 2, 1}},
        {"CmdChangeBaudRate", [=] { return CmdChangeBaudRate(&g_u32, s); }, 0x0125, {}},
        {"CmdGenChar 1", [=] { return CmdGenChar(1, s); }, 0x0325, {1, 0, 0, 0}},
        {"CmdGenChar 258", [=] { return CmdGenChar(258, s); }, 0x0325, {2, 1, 0, 0}},
        {"CmdGenCharForEnroll", [=] { return CmdGenCharForEnroll(2, s); }, 0x0344, {2, 0, 0, 0}},
        {"CmdMatchChar", [=] { return CmdMatchChar(&g_u16, s); }, 0x0326, {}},
        {"CmdMergeChar", [=] { return CmdMergeChar(&g_u16, s); }, 0x0336, {}},
        {"CmdSearchChar",
         [=] { return CmdSearchChar(0x0A0B0C0D, &g_u16, &g_u16, s); },
         0x0328,
         {0x0D, 0x0C, 0x0B, 0x0A}},
        {"CmdSearchFinger", [=] { return CmdSearchFinger(&g_u16, &g_u16, s); }, 0x0351, {}},
        {"CmdVerifyChar",
         [=] { return CmdVerifyChar(0x04030201, 0x0605, &g_u16, s); },
         0x032B,
         {1, 2, 3, 4, 5, 6}},
        {"CmdEnrollFinger", [=] { return CmdEnrollFinger(0x0201, s); }, 0x0350, {1, 2}},
        {"CmdLinerSensorEnrollFinger",
         [=] { return CmdLinerSensorEnrollFinger(0x0201, 3, s); },
         0x0352,
         {1, 2, 3}},
        {"CmdDetectFinger", [=] { return CmdDetectFinger(s); }, 0x0321, {}},
        {"CmdDelChar", [=] { return CmdDelChar(0x0102, s); }, 0x0329, {2, 1}},
        {"CmdEmptyChar", [=] { return CmdEmptyChar(s); }, 0x032A, {}},
        {"CmdStoreChar", [=] { return CmdStoreChar(0x0102, &g_u16, &g_u16, s); }, 0x0327, {2, 1}},
        {"CmdStoreCharDul", [=] { return CmdStoreCharDul(7, &g_u16, &g_u16, s); }, 0x0600, {7, 0}},
        {"CmdFillingStoreChar",
         [=] { return CmdFillingStoreChar(7, &g_u16, &g_u16, s); },
         0x0345,
         {7, 0}},
        {"CmdStoreCharExt",
         [=] { return CmdStoreCharExt(1, 0x02000000, s); },
         0x0356,
         {1, 0, 0, 0, 0, 0, 0, 2}},
        {"CmdStoreCardExt",
         [=] { return CmdStoreCardExt(1, 2, s); },
         0x0357,
         {1, 0, 0, 0, 2, 0, 0, 0}},
        {"CmdGetIdNum", [=] { return CmdGetIdNum(&g_u32, s); }, 0x0401, {}},
        {"CmdSetIdNum",
         [=] { return CmdSetIdNum(0x11223344, s); },
         0x0400,
         {0x44, 0x33, 0x22, 0x11}},
        {"CmdGetMBIndex",
         [=] { return CmdGetMBIndex(g_block, 0x0102, 0x0304, s); },
         0x032E,
         {2, 1, 4, 3}},
        {"CmdWriteMbIndex",
         [=] { return CmdWriteMbIndex(5, 6, s); },
         0x0355,
         {5, 0, 0, 0, 6, 0, 0, 0}},
        {"CmdGetChar", [=] { return CmdGetChar(1, g_block, s); }, 0x032C, {1, 0, 0, 0}},
        {"CmdGetChar_xAlg", [=] { return CmdGetChar_xAlg(2, g_block, s); }, 0x032C, {2, 0, 0, 0}},
        {"CmdGetChar_eAlg", [=] { return CmdGetChar_eAlg(2, g_block, s); }, 0x032C, {2, 0, 0, 0}},
        {"CmdGetChar_iAlg", [=] { return CmdGetChar_iAlg(2, g_block, s); }, 0x032C, {2, 0, 0, 0}},
        {"CmdGetChar_zAlg", [=] { return CmdGetChar_zAlg(2, g_block, s); }, 0x032C, {2, 0, 0, 0}},
        {"CmdGetCharBySize",
         [=] { return CmdGetCharBySize(3, g_block, 100, s); },
         0x032C,
         {3, 0, 0, 0}},
        {"CmdPutChar", [=] { return CmdPutChar(1, tpl(), s); }, 0x032D,
         cat({1, 0, 0, 0}, first(810))},
        {"CmdPutChar_xAlg", [=] { return CmdPutChar_xAlg(1, tpl(), s); }, 0x032D,
         cat({1, 0, 0, 0}, first(810))},
        {"CmdPutChar_eAlg", [=] { return CmdPutChar_eAlg(1, tpl(), s); }, 0x032D,
         cat({1, 0, 0, 0}, first(256))},
        {"CmdPutChar_iAlg", [=] { return CmdPutChar_iAlg(1, tpl(), s); }, 0x032D,
         cat({1, 0, 0, 0}, first(2048))},
        {"CmdPutChar_zAlg", [=] { return CmdPutChar_zAlg(1, tpl(), s); }, 0x032D,
         cat({1, 0, 0, 0}, first(7704))},
        {"CmdPutCharBySize", [=] { return CmdPutCharBySize(0x0102, tpl(), 5, s) == 1; }, 0x032D,
         cat({2, 1, 0, 0}, first(5))},
        {"CmdReadCharDirect",
         [=] { return CmdReadCharDirect(9, g_block, 10, s); },
         0x0343,
         {9, 0, 0, 0}},
        {"CmdReadCharDirect_xAlg",
         [=] { return CmdReadCharDirect_xAlg(9, g_block, s); },
         0x0343,
         {9, 0, 0, 0}},
        {"CmdReadCharDirect_eAlg",
         [=] { return CmdReadCharDirect_eAlg(9, g_block, s); },
         0x0343,
         {9, 0, 0, 0}},
        {"CmdReadCharDirect_iAlg",
         [=] { return CmdReadCharDirect_iAlg(9, g_block, s); },
         0x0343,
         {9, 0, 0, 0}},
        {"CmdReadCharDirect_zAlg",
         [=] { return CmdReadCharDirect_zAlg(9, g_block, s); },
         0x0343,
         {9, 0, 0, 0}},
        {"CmdStoreCharDirect", [=] { return CmdStoreCharDirect(0x10000, tpl(), 3, s); }, 0x0342,
         cat({0, 0, 1, 0}, first(3))},
        {"CmdStoreCharDirect_xAlg", [=] { return CmdStoreCharDirect_xAlg(4, tpl(), s); }, 0x0342,
         cat({4, 0, 0, 0}, first(810))},
        {"CmdStoreCharDirect_eAlg", [=] { return CmdStoreCharDirect_eAlg(4, tpl(), s); }, 0x0342,
         cat({4, 0, 0, 0}, first(256))},
        {"CmdPutCharMode", [=] { return CmdPutCharMode(0x0201, s); }, 0x8801, {1, 2}},
        {"CmdReadCharDirectMode", [=] { return CmdReadCharDirectMode(0x0201, s); }, 0x8901, {1, 2}},
        {"CmdGetGreyValue", [=] { return CmdGetGreyValue(g_block, s); }, 0x0185, {}},
        {"CmdSetGreyValue", [=] { return CmdSetGreyValue(tpl(), s); }, 0x018F, first(32)},
        {"CmdGetGreyValueTemp", [=] { return CmdGetGreyValueTemp(g_block, s); }, 0x0187, {}},
        {"CmdSetGreyValueTemp", [=] { return CmdSetGreyValueTemp(tpl(), s); }, 0x0186, first(32)},
        {"CmdQm300GetGrayValue", [=] { return CmdQm300GetGrayValue(g_block, s); }, 0x0185, {}},
        {"CmdQm300SetGrayValue", [=] { return CmdQm300SetGrayValue(tpl(), s); }, 0x018F, first(16)},
        {"CmdGetBadLineNum", [=] { return CmdGetBadLineNum(&g_u32, s); }, 0x018B, {}},
        {"CmdGetBadNodeNum", [=] { return CmdGetBadNodeNum(&g_u32, s); }, 0x018C, {}},
        {"CmdGetCntsBadLine", [=] { return CmdGetCntsBadLine(&g_u32, s); }, 0x018A, {}},
        {"CmdCheckSenserReg", [=] { return CmdCheckSenserReg(&g_u8, s); }, 0x018D, {}},
        {"CmdGetCmosExpose", [=] { return CmdGetCmosExpose(&g_u16, s); }, 0x0389, {}},
        {"CmdSetCmosPara", [=] { return CmdSetCmosPara(0x0201, 3, s); }, 0x0334, {1, 2, 3}},
        {"CmdGetAgingTestInfo", [=] { return CmdGetAgingTestInfo(&g_u16, s); }, 0x038B, {}},
        {"CmdGetMainCurrent", [=] { return CmdGetMainCurrent(&g_u16, s); }, 0x0120, {}},
        {"CmdSetMainPower", [=] { return CmdSetMainPower(1, s); }, 0x0123, {1}},
        {"CmdGetTouchCurrent", [=] { return CmdGetTouchCurrent(&g_u16, s); }, 0x0121, {}},
        {"CmdGetTouchCurrent2 7", [=] { return CmdGetTouchCurrent2(&g_u16, s, 7); }, 0x0121, {1}},
        {"CmdGetTouchCurrent2 0", [=] { return CmdGetTouchCurrent2(&g_u16, s, 0); }, 0x0121, {0}},
        {"CmdGetTouchState", [=] { return CmdGetTouchState(&g_u8, s); }, 0x0122, {}},
        {"CmdSetTouchPower", [=] { return CmdSetTouchPower(0, s); }, 0x0124, {0}},
        {"CmdTouchTest", [=] { return CmdTouchTest(&g_u8, s); }, 0x0397, {}},
        {"CmdGetSensorTestState", [=] { return CmdGetSensorTestState(g_block, s); }, 0x0191, {}},
        {"CmdSetSensorTestState", [=] { return CmdSetSensorTestState(tpl(), s); }, 0x0190,
         first(100)},
        {"CmdSetFocusReg", [=] { return CmdSetFocusReg(s); }, 0x03D0, {}},
        {"CmdSetNormalReg", [=] { return CmdSetNormalReg(s); }, 0x03D2, {}},
        {"CmdRecalibrate", [=] { return CmdRecalibrate(s, 100); }, 0x0370, {}},
        {"CmdTestInfo", [=] { return CmdTestInfo(g_block, 100, s); }, 0x010B, {}},
        {"CmdOtaStart", [=] { return CmdOtaStart(tpl(), 3, s); }, 0x033C, {1, 2, 3}},
        {"CmdOtaStart empty", [=] { return CmdOtaStart(tpl(), 0, s); }, 0x033C, {}},
        {"CmdOtaWriteFirmware",
         [=] {
             // Local to the lambda, so it lives just as long as the call. The expected 12 bytes
             // are the address 0x1000 in four bytes, the length 4 in four bytes, then this block.
             const uint8_t block[] = {0xAA, 0xBB, 0xCC, 0xDD};
             return CmdOtaWriteFirmware(0x1000, 4, block, s);
         },
         0x033D,
         {0x00, 0x10, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}},
        {"CmdOtaEnd", [=] { return CmdOtaEnd(s); }, 0x033E, {}},
        {"CmdEraseProgram", [=] { return CmdEraseProgram(s); }, 0x0341, {}},
        {"CmdChipErase", [=] { return CmdChipErase(s); }, 0x0380, {}},
        {"CmdCheckFlash", [=] { return CmdCheckFlash(s); }, 0x0307, {}},
        {"CmdCheckFlashCrc32",
         [=] { return CmdCheckFlashCrc32(1, 2, 0x03000000, s); },
         0x0131,
         {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 3}},
        {"CmdGetFlashData",
         [=] { return CmdGetFlashData(0x2000, 16, g_block, s); },
         0x0130,
         {0x00, 0x20, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}},
    };
    for (const RequestCase& c : cases) {
        // The record grows with each request, so without this the size check and sent[0] would
        // refer to earlier rows.
        sent.clear();
        // Scripted before the call because the export waits for its reply before it returns. Only
        // status 0 is given, and rows with outputs are still expected to return 1.
        answer(0);
        EXPECT_EQ(c.call(), 1) << c.name;
        // Fatal, because the next lines read sent[0]; a failure here ends the test and leaves the
        // remaining rows unrun. Exactly one request also rules out a repeated send.
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].code, c.code) << c.name;
        EXPECT_EQ(sent[0].data, c.data) << c.name;
        // Every packet: flag 1, reserved word 0, length field = data length.
        EXPECT_EQ(state().tx[14], 1) << c.name;
        // Read from the library's transmit buffer, which holds this row's packet until another is
        // built.
        EXPECT_EQ(get_u16(state().tx.data() + 10), 0) << c.name;
        // Counts the data alone: CmdPutChar_xAlg has 4 + 810 = 814, or 0x032E.
        EXPECT_EQ(get_u16(state().tx.data() + 15), c.data.size()) << c.name;
    }
}

// Checks the packet as written to the device: 17 header bytes, a four-byte number, 810 template
// bytes and a two-byte checksum make 833.
TEST_F(Requests, PutCharXAlgIsAPacketOf833Bytes) {
    answer(0);
    // Drops anything written earlier, so that the count covers this one packet.
    device->written_bytes.clear();
    ASSERT_EQ(CmdPutChar_xAlg(1, tpl(), &g_status), 1);
    EXPECT_EQ(device->written_bytes.size(), 833u);
}

TEST_F(Requests, SendOnlyResetDoesNotWait) {
    // The fake clock is virtual, so equal readings before and after mean that no wait took place,
    // however slow the machine is.
    const uint64_t start = fake.clock.now;
    // No reply is scripted in this test, so a result of 1 cannot depend on one.
    EXPECT_EQ(CmdDeviceResetSendCmdOnly(), 1);
    ASSERT_EQ(sent.size(), 1u);
    // The same code as CmdDeviceReset; the two differ in whether a reply is awaited.
    EXPECT_EQ(sent[0].code, 0x0320);
    EXPECT_TRUE(sent[0].data.empty());
    EXPECT_EQ(fake.clock.now, start) << "no receive";
    // Set last, because the checks above need a working write. With it failing the export returns
    // 0, which shows that its result follows the write.
    device->fail_write = true;
    EXPECT_EQ(CmdDeviceResetSendCmdOnly(), 0);
}

}  // namespace
