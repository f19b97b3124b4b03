// Whole flows against the simulated fingerprint module over a serial port: enrollment and
// search, templates of every algorithm out and back in, a firmware update checked by CRC-32,
// and the password taking effect on both sides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crc32.h"
#include "sim_port.h"
#include "vorlix/fingerprint.h"
#include "vorlix/link.h"

using vorlix::testing::SimPort;

namespace {

using Bytes = std::vector<uint8_t>;

// Each test gets its own simulated port and opens the library's link to it by name, with password
// 0 as the last argument. The Cmd calls take no handle, so the open link is state shared by the
// whole process. capture() and the tests share status, which holds the answer of the latest call.
class FingerprintFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        port = std::make_unique<SimPort>(1);
        REQUIRE_SIM(*port);
        ASSERT_EQ(ConfigCommParameterCom(port->name().c_str(), 115200, 8, 0, 0, 0, 0), 1);
    }
    // Runs after a fatal failure in the test body too, so the next test does not start with this
    // link still open.
    void TearDown() override { CommClose(); }

    // Places a finger, captures it into a feature buffer.
    void capture(int finger, uint32_t buffer) {
        // A failed ASSERT in this helper returns from capture() only; the calling test carries on
        // with its next line.
        ASSERT_TRUE(port->control("finger place " + std::to_string(finger)));
        // The return value 1 only tells that a reply came; whether the capture worked is in
        // status, so both are checked.
        ASSERT_EQ(CmdGenChar(buffer, &status), 1);
        ASSERT_EQ(status, 0) << "finger " << finger;
        ASSERT_TRUE(port->control("finger lift"));
    }

    std::unique_ptr<SimPort> port;
    // Starts as a value other than 0, so a status of 0 must have been written by a call.
    uint16_t status = 0xBEEF;
};

TEST_F(FingerprintFlow, EnrollTwoFingersAndSearch) {
    ASSERT_EQ(CmdEmptyChar(&status), 1);
    // Merge, store and search all write into these two words. After a search, first holds the slot
    // and second the score.
    uint16_t first = 0, second = 0;
    const struct {
        int finger;
        uint16_t slot;
    } enrolled[] = {{1, 10}, {2, 11}};
    for (const auto& e : enrolled) {
        capture(e.finger, 1);
        capture(e.finger, 2);
        // Merge is given no buffer numbers, so the captures into buffers 1 and 2 must both come
        // before it.
        ASSERT_EQ(CmdMergeChar(&first, &status), 1);
        ASSERT_EQ(status, 0) << "two captures of one finger merge";
        ASSERT_EQ(CmdStoreChar(e.slot, &first, &second, &status), 1);
        ASSERT_EQ(status, 0);
    }
    // Searching waits until both fingers are stored: finger 1 must then pick slot 10 although slot
    // 11 is filled as well.
    for (const auto& e : enrolled) {
        capture(e.finger, 1);
        ASSERT_EQ(CmdSearchChar(1, &first, &second, &status), 1);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(first, e.slot) << "finger " << e.finger;
        EXPECT_GE(second, 500) << "a high score";
    }
    // Finger 3 was never enrolled. The call still returns 1, and the miss shows in status. The
    // score was at least 500 after the loop, so a value below 50 also shows that a miss overwrites
    // it.
    capture(3, 1);
    ASSERT_EQ(CmdSearchChar(1, &first, &second, &status), 1);
    EXPECT_NE(status, 0) << "an unknown finger is not found";
    EXPECT_LT(second, 50);

    // The module's own search, and finger detection.
    ASSERT_TRUE(port->control("finger place 2"));
    status = 0xBEEF;
    // No capture() here: the finger stays in place during the call and is lifted only afterwards.
    ASSERT_EQ(CmdSearchFinger(&first, &second, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(first, 11);
    ASSERT_TRUE(port->control("finger lift"));
    ASSERT_EQ(CmdDetectFinger(&status), 1);
    EXPECT_NE(status, 0);
}

TEST_F(FingerprintFlow, TemplatesOfEveryAlgorithmGoOutAndBackIn) {
    using Put = int (*)(uint32_t, const uint8_t*, uint16_t*);
    using Get = int (*)(uint32_t, uint8_t*, uint16_t*);
    // One row per algorithm. None of these functions is told a length, so the caller's block must
    // hold size bytes.
    const struct {
        size_t size;
        Put put;
        Get get;
        Get read_slot;
    } kinds[] = {
        {VORLIX_TEMPLATE_XALG, CmdPutChar_xAlg, CmdGetChar_xAlg, CmdReadCharDirect_xAlg},
        {VORLIX_TEMPLATE_EALG, CmdPutChar_eAlg, CmdGetChar_eAlg, CmdReadCharDirect_eAlg},
        {VORLIX_TEMPLATE_IALG, CmdPutChar_iAlg, CmdGetChar_iAlg, CmdReadCharDirect_iAlg},
        {VORLIX_TEMPLATE_ZALG, CmdPutChar_zAlg, CmdGetChar_zAlg, CmdReadCharDirect_zAlg},
    };
    for (const auto& k : kinds) {
        Bytes tpl(k.size);
        // The size goes into the pattern, so templates of different sizes start with different
        // bytes unless the sizes agree modulo 256.
        for (size_t i = 0; i < tpl.size(); ++i) tpl[i] = static_cast<uint8_t>(i * 7 + k.size);
        ASSERT_EQ(k.put(1, tpl.data(), &status), 1);
        ASSERT_EQ(status, 0);
        Bytes back(k.size);
        ASSERT_EQ(k.get(1, back.data(), &status), 1);
        EXPECT_EQ(back, tpl) << k.size;
        uint16_t first = 0, second = 0;
        // Every round stores into slot 20 again, so read_slot has to return this round's template
        // and not the one before.
        ASSERT_EQ(CmdStoreChar(20, &first, &second, &status), 1);
        Bytes stored(k.size);
        ASSERT_EQ(k.read_slot(20, stored.data(), &status), 1);
        EXPECT_EQ(stored, tpl) << k.size;
    }
    // Sized and numbered-block transfers land in the same places.
    Bytes tpl(3 * VORLIX_BLOCK_SIZE);
    for (size_t i = 0; i < tpl.size(); ++i) tpl[i] = static_cast<uint8_t>(i * 13);
    // The first argument counts blocks, not bytes: 3 stands for 3 * VORLIX_BLOCK_SIZE bytes.
    ASSERT_EQ(CmdPutCharBR(3, tpl.data(), &status), 1);
    Bytes back(tpl.size());
    ASSERT_EQ(CmdReadCharDirectBR(3, back.data(), &status), 1);
    EXPECT_EQ(back, tpl);
    // This call takes a size in bytes, so only the first 3000 bytes of tpl are stored and
    // compared.
    ASSERT_EQ(CmdStoreCharDirect(30, tpl.data(), 3000, &status), 1);
    Bytes slot(3000);
    ASSERT_EQ(CmdReadCharDirect(30, slot.data(), 3000, &status), 1);
    EXPECT_EQ(slot, Bytes(tpl.begin(), tpl.begin() + 3000));
}

TEST_F(FingerprintFlow, FirmwareUpdateCheckedByCrc32) {
    Bytes firmware(3 * 4096 + 100);
    // Mixing in the higher address byte makes neighbouring 256-byte pages differ: offset 0 holds
    // 0, offset 256 holds 1 and offset 4096 holds 16.
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const uint8_t start[] = {'V', 'X', 1};
    ASSERT_EQ(CmdOtaStart(start, sizeof start, &status), 1);
    ASSERT_EQ(status, 0);
    for (uint32_t at = 0; at < firmware.size(); at += 4096) {
        // The image has 12388 bytes, so at takes 0, 4096 and 8192 with full blocks, then 12288
        // with the remaining 100 bytes.
        const uint32_t n = std::min<uint32_t>(4096, static_cast<uint32_t>(firmware.size()) - at);
        ASSERT_EQ(CmdOtaWriteFirmware(at, n, firmware.data() + at, &status), 1) << at;
    }
    ASSERT_EQ(CmdOtaEnd(&status), 1);
    const uint32_t length = static_cast<uint32_t>(firmware.size());
    const uint32_t crc = vorlix::sim::crc32(firmware.data(), firmware.size());
    ASSERT_EQ(CmdCheckFlashCrc32(0, length, crc, &status), 1);
    EXPECT_EQ(status, 0);
    // One flipped bit must turn the answer around; without this the check above would also pass if
    // the module confirmed any value.
    ASSERT_EQ(CmdCheckFlashCrc32(0, length, crc ^ 1, &status), 1);
    EXPECT_NE(status, 0);
    Bytes back(16);
    ASSERT_EQ(CmdGetFlashData(4096, 16, back.data(), &status), 1);
    EXPECT_EQ(back, Bytes(firmware.begin() + 4096, firmware.begin() + 4112));
    // A block beyond the flash is not confirmed.
    EXPECT_EQ(CmdOtaWriteFirmware(0x7FFFFFFF, 4, firmware.data(), &status), 0);
}

TEST_F(FingerprintFlow, PasswordAndSettingsRoundTrips) {
    ASSERT_EQ(CmdSetPsw(0x5EC12E7, &status), 1);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(CmdCheckComValid(&status), 1);
    EXPECT_EQ(status, 0) << "the library now sends the module's new password";
    uint8_t page[32], back[32];
    for (int i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(100 + i);
    ASSERT_EQ(CmdWriteNoteBook(5, page, &status), 1);
    ASSERT_EQ(CmdReadNoteBook(5, back, &status), 1);
    EXPECT_EQ(Bytes(back, back + 32), Bytes(page, page + 32));
    uint32_t id = 0;
    ASSERT_EQ(CmdSetIdNum(0xA1B2C3D4, &status), 1);
    ASSERT_EQ(CmdGetIdNum(&id, &status), 1);
    EXPECT_EQ(id, 0xA1B2C3D4u);
    uint8_t version[40] = {};
    ASSERT_EQ(CmdGetSortfVersion(version, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_NE(version[0], 0);
    // A packet with another password is refused by the module.
    ASSERT_EQ(ConfigCommParameterCom(port->name().c_str(), 115200, 8, 0, 0, 0, 1234), 1);
    // Only the library's password was changed by reopening; the module keeps 0x5EC12E7. The
    // refusal is a reply, so the call returns 1 and status carries the refusal.
    ASSERT_EQ(CmdCheckComValid(&status), 1);
    EXPECT_NE(status, 0);
}

}  // namespace
