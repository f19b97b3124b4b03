// Checksums, hex conversion, DES, triple DES, DES MACs and AES-CTR against published values.
#include "vorlix/crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/checksums.h"
#include "link/frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two digits make one byte. A last digit without a partner is ignored, so "ABC" would give only
// AB.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Takes the characters without a terminating zero, so the size equals the text length.
Bytes ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The customary input for CRC check values: a variant is identified by its result over these nine
// characters.
const Bytes kDigits = ascii("123456789");

// --- CRC family ---

TEST(Crc8, CheckValueAndEmptyInput) {
    // 0xA1 is the check value of CRC-8/MAXIM.
    EXPECT_EQ(GetCRC8(kDigits.data(), 9), 0xA1);
    EXPECT_EQ(GetCRC8(kDigits.data(), 0), 0);
}

// 0x31C3 is the check value of CRC-16/XMODEM: polynomial 0x1021, starting from 0, nothing inverted
// at the end. The running value lives in the caller's variable, so it must be set to 0 before a
// new message and left alone between the pieces of one. The return value repeats what was stored.
TEST(Crc16Ext, CheckValueWholeAndSplit) {
    uint16_t crc = 0;
    EXPECT_EQ(GetCRC16_Ext(kDigits.data(), 9, &crc), 0x31C3);
    EXPECT_EQ(crc, 0x31C3);

    crc = 0;
    GetCRC16_Ext(kDigits.data(), 4, &crc);
    EXPECT_EQ(GetCRC16_Ext(kDigits.data() + 4, 5, &crc), 0x31C3);
    EXPECT_EQ(crc, 0x31C3);
}

// The first argument is the finished CRC of what came before, or 0 at the start, as in zlib. The
// inversion at the end of one call is undone at the start of the next, which is why a result can
// be passed straight back in.
TEST(Crc32, CheckValueBothNamesAndSplit) {
    EXPECT_EQ(crc32(0, kDigits.data(), 9), 0xCBF43926u);
    EXPECT_EQ(GetCRC32(0, kDigits.data(), 9), 0xCBF43926u);
    EXPECT_EQ(crc32(crc32(0, kDigits.data(), 4), kDigits.data() + 4, 5), 0xCBF43926u);
    // With no bytes the two inversions cancel, so the earlier value comes back unchanged.
    EXPECT_EQ(crc32(0x12345678u, kDigits.data(), 0), 0x12345678u);
}

// Bit-at-a-time CRCs as the published variants define them: the table-driven and folding code
// must agree with them for every length and alignment, the wide and byte-wise paths included.
uint16_t reference_crc16(const uint8_t* data, size_t length) {
    uint16_t r = 0;
    for (size_t i = 0; i < length; ++i) {
        // The byte enters at the top because this CRC works from the highest bit down.
        r = static_cast<uint16_t>(r ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            // The cast drops the bit shifted out of the 16. For a first byte of 0x80 the register
            // is 0x8000, and the first step gives 0x10000 ^ 0x1021, cut to 0x1021.
            r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
        }
    }
    return r;
}

uint32_t reference_crc32(const uint8_t* data, size_t length) {
    // Starting from all ones and inverting at the end makes the CRC of no bytes 0, the start value
    // the tested functions take.
    uint32_t r = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        r ^= data[i];
        // 0xEDB88320 is the polynomial 0x04C11DB7 with its bits reversed, so this loop tests the
        // lowest bit and shifts right, the mirror image of the 16-bit one.
        for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return ~r;
}

Bytes random_bytes(size_t n) {
    // The seed is fixed and the standard prescribes the output of mt19937, so a failure can be
    // repeated with the same bytes.
    std::mt19937 rng(8);
    Bytes data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    return data;
}

TEST(Crc16Ext, AgreesWithBitwiseDefinitionForAnyLengthAlignmentAndSplit) {
    Bytes data = random_bytes(600);
    // Eight starts cover every offset from an 8-byte boundary. For each one the length runs from 0
    // to the end of the data, so the short tails after a wide block are met in each size.
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length = 0; length + start <= data.size(); ++length) {
            uint16_t expected = reference_crc16(data.data() + start, length);
            uint16_t crc = 0;
            ASSERT_EQ(GetCRC16_Ext(data.data() + start, static_cast<uint32_t>(length), &crc),
                      expected)
                << "start " << start << " length " << length;
            // The fallback for processors without carry-less multiply, run on this one too.
            ASSERT_EQ(vorlix::crc16_by_tables(data.data() + start, length), expected)
                << "tables only, start " << start << " length " << length;
        }
    }
    // Split at every point of a block long enough for the wide path on both sides of some cuts.
    for (uint32_t cut = 0; cut <= 300; ++cut) {
        // Starts from 0 again for each cut. Cuts 0 and 300 make one of the two calls empty, which
        // must leave the running value as it is.
        uint16_t crc = 0;
        GetCRC16_Ext(data.data(), cut, &crc);
        ASSERT_EQ(GetCRC16_Ext(data.data() + cut, 300 - cut, &crc),
                  reference_crc16(data.data(), 300))
            << cut;
    }
}

TEST(Crc32, AgreesWithBitwiseDefinitionForAnyLengthAndAlignment) {
    Bytes data = random_bytes(600);
    for (size_t start = 0; start < 8; ++start) {
        // Steps of 5 save time and still reach every remainder: 5 shares no factor with 16, so the
        // lengths 0, 5, 10 and so on leave each remainder from 0 to 15 in turn.
        for (size_t length = 0; length + start <= data.size(); length += 5) {
            uint32_t expected = reference_crc32(data.data() + start, length);
            ASSERT_EQ(crc32(0, data.data() + start, static_cast<uint32_t>(length)), expected)
                << "start " << start << " length " << length;
            // The fallback for processors without carry-less multiply, run on this one too.
            ASSERT_EQ(vorlix::crc32_update_by_tables(0, data.data() + start, length), expected)
                << "tables only, start " << start << " length " << length;
        }
    }
    // Split at every point of a block that takes the wide paths on both sides of some cuts.
    uint32_t whole = crc32(0, data.data(), 300);
    for (uint32_t cut = 0; cut <= 300; ++cut) {
        ASSERT_EQ(crc32(crc32(0, data.data(), cut), data.data() + cut, 300 - cut), whole) << cut;
    }
}

// --- Hex text ---

struct HexCase {
    const char* text;
    // 1 when the whole text was converted, 0 when a character was not a hex digit.
    int result;
    Bytes out;              // expected output when converted
    Bytes text_afterwards;  // what the input holds after the call
};

TEST(AsciiToHex, ConvertsInPlaceAndStopsAtTheFirstNonDigit) {
    // Each digit of the input is replaced by its value, so 'a' becomes 10. An odd digit at the end
    // fills the high half of its byte: "ABC" gives AB C0. In "12G4" the first two digits are
    // already replaced when the G stops the work, so the text stays half converted, whereas " 1"
    // fails at once and stays whole.
    const HexCase cases[] = {
        {"1aF0", 1, {0x1A, 0xF0}, {1, 10, 15, 0}},
        {"ABC", 1, {0xAB, 0xC0}, {10, 11, 12}},
        {"12G4", 0, {}, {1, 2, 'G', '4'}},
        {"09afAF", 1, {0x09, 0xAF, 0xAF}, {0, 9, 10, 15, 10, 15}},
        {" 1", 0, {}, {' ', '1'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes text = ascii(c.text);
        // 0xEE marks bytes that were not written, and 0xBEEF below does the same for the length.
        Bytes out(8, 0xEE);
        uint16_t out_length = 0xBEEF;
        EXPECT_EQ(
            AsciiToHex(text.data(), static_cast<uint16_t>(text.size()), out.data(), &out_length),
            c.result);
        EXPECT_EQ(text, c.text_afterwards);
        if (c.result == 1) {
            EXPECT_EQ(out_length, c.out.size());
            EXPECT_EQ(Bytes(out.begin(), out.begin() + out_length), c.out);
            EXPECT_EQ(out[out_length], 0xEE) << "wrote past (length + 1) / 2 bytes";
        } else {
            // The input may be half changed after a refusal, but the output and its length are not
            // touched. A caller that wants to try again needs its own copy of the text.
            EXPECT_EQ(out_length, 0xBEEF);
            EXPECT_EQ(out, Bytes(8, 0xEE));
        }
    }
}

// Empty input counts as converted: the result is 1 and the length is set to 0. The text holds a
// valid digit, so a call that looked at it in spite of the length would change '5' to 5.
TEST(AsciiToHex, EmptyInputGivesNoBytes) {
    uint8_t text = '5';
    uint8_t out = 0xEE;
    uint16_t out_length = 7;
    EXPECT_EQ(AsciiToHex(&text, 0, &out, &out_length), 1);
    EXPECT_EQ(out_length, 0);
    EXPECT_EQ(out, 0xEE);
    EXPECT_EQ(text, '5');
}

// --- DES ---

struct DesVector {
    // Hex text, 16 digits for each of the 8-byte values.
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS 81 ECB example blocks and known answers of the DES validation sets.
const DesVector kDesVectors[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
    {"0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},  // "he time "
    {"0123456789ABCDEF", "666F7220616C6C20", "893D51EC4B563B53"},  // "for all "
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},  // variable plaintext
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},  // variable key
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
};

TEST(Des, KnownAnswersInBothDirections) {
    for (const auto& v : kDesVectors) {
        SCOPED_TRACE(v.key + std::string(" ") + v.plain);
        Bytes key = hex(v.key), plain = hex(v.plain), cipher = hex(v.cipher);
        Bytes out(8);
        EXPECT_EQ(des(plain.data(), key.data(), out.data(), VORLIX_DES_ENCRYPT), VORLIX_DES_DONE);
        EXPECT_EQ(out, cipher);
        // out still holds the ciphertext here, so the decryption has to replace it for the next
        // comparison to pass.
        EXPECT_EQ(des(cipher.data(), key.data(), out.data(), VORLIX_DES_DECRYPT), VORLIX_DES_DONE);
        EXPECT_EQ(out, plain);
    }
}

TEST(Des, ParityBitsOfTheKeyTakeNoPart) {
    Bytes key = hex("0123456789ABCDEF"), flipped = key, plain = hex("4E6F772069732074");
    // DES uses 56 of the 64 key bits and leaves out the lowest bit of each byte. Flipping that bit
    // turns 0x01 into 0x00 and 0xEF into 0xEE, yet the ciphertext must be the same.
    for (auto& b : flipped) b ^= 1;
    Bytes a(8), b(8);
    des(plain.data(), key.data(), a.data(), VORLIX_DES_ENCRYPT);
    des(plain.data(), flipped.data(), b.data(), VORLIX_DES_ENCRYPT);
    EXPECT_EQ(a, b);
}

TEST(Des, ModeOtherThanZeroOrOneIsRefusedAndOutLeftAlone) {
    // 16 bytes, because D3des reads a double-length key. des uses the first 8.
    Bytes key = hex("0123456789ABCDEF0123456789ABCDEF"), in = hex("4E6F772069732074");
    for (int mode : {2, -1, 255}) {
        Bytes out(8, 0x5A);
        EXPECT_EQ(des(in.data(), key.data(), out.data(), mode), VORLIX_DES_BAD_MODE) << mode;
        EXPECT_EQ(D3des(in.data(), key.data(), out.data(), mode), VORLIX_DES_BAD_MODE) << mode;
        // One check serves both calls, as they were given the same buffer.
        EXPECT_EQ(out, Bytes(8, 0x5A));
    }
}

// Triple DES encrypts, decrypts and encrypts. With K1 equal to K2 the decryption undoes the first
// encryption and a single one remains, so the single DES vectors apply here too.
TEST(D3des, EqualHalvesGiveSingleDes) {
    for (const auto& v : kDesVectors) {
        Bytes k1 = hex(v.key), key = k1, plain = hex(v.plain), cipher = hex(v.cipher);
        // k1 is a separate copy because a vector must not insert a range of its own elements.
        key.insert(key.end(), k1.begin(), k1.end());
        Bytes out(8);
        EXPECT_EQ(D3des(plain.data(), key.data(), out.data(), VORLIX_DES_ENCRYPT), VORLIX_DES_DONE);
        EXPECT_EQ(out, cipher) << v.key;
        D3des(cipher.data(), key.data(), out.data(), VORLIX_DES_DECRYPT);
        EXPECT_EQ(out, plain) << v.key;
    }
}

TEST(D3des, KeyHalvesAreUsedInKeyingOptionTwoOrder) {
    Bytes key = hex("0123456789ABCDEFFEDCBA9876543210"), in = hex("4E6F772069732074");
    const uint8_t* k1 = key.data();
    const uint8_t* k2 = key.data() + 8;
    // Mode 0: E(K1, D(K2, E(K1, in))).
    Bytes a(8), b(8), expected(8), out(8);
    // The three steps by hand, each feeding the next: in to a, a to b, b to expected. The halves
    // differ, so a D3des that took them in the other order would not match.
    des(in.data(), k1, a.data(), VORLIX_DES_ENCRYPT);
    des(a.data(), k2, b.data(), VORLIX_DES_DECRYPT);
    des(b.data(), k1, expected.data(), VORLIX_DES_ENCRYPT);
    D3des(in.data(), key.data(), out.data(), VORLIX_DES_ENCRYPT);
    EXPECT_EQ(out, expected);
    // Mode 1 undoes mode 0.
    Bytes back(8);
    D3des(out.data(), key.data(), back.data(), VORLIX_DES_DECRYPT);
    EXPECT_EQ(back, in);
}

// --- MAC ---

const Bytes kNowIsTheTime = ascii("Now is the time for all ");

// The length of the key selects the algorithm: 8 bytes give a plain CBC-MAC, 16 bytes the retail
// MAC. That one chains with the first half alone, then decrypts the last block with the second
// half and encrypts it again with the first. The text is 24 characters, exactly three blocks, so
// no padding question arises.
TEST(CreateMac, PublishedCbcMacAndRetailMac) {
    struct Case {
        const char* name;
        const char* key;
        const char* iv;
        const char* mac;
    };
    const Case cases[] = {
        // ISO/IEC 9797-1 MAC algorithm 1 (the last block of the FIPS 81 CBC example).
        {"cbc-mac, zero iv", "0123456789ABCDEF", "0000000000000000", "70A30640CC76DD8B"},
        {"cbc-mac, FIPS 81 iv", "0123456789ABCDEF", "1234567890ABCDEF", "683788499A7C05F6"},
        // ANSI X9.19 retail MAC, ISO/IEC 9797-1 MAC algorithm 3.
        {"retail mac", "0123456789ABCDEFFEDCBA9876543210", "0000000000000000", "A1C72E74EA3FA9B6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes key = hex(c.key), iv = hex(c.iv), mac(8);
        EXPECT_EQ(CreateMac(kNowIsTheTime.data(), 24, iv.data(), key.data(),
                            static_cast<uint8_t>(key.size()), mac.data()),
                  1);
        EXPECT_EQ(mac, hex(c.mac));
    }
}

TEST(CreateMac, OneBlockIsDesOfDataXorInitialValue) {
    Bytes data = hex("0011223344556677"), iv = hex("8899AABBCCDDEEFF"),
          key = hex("0123456789ABCDEF"), x(8), expected(8), mac(8);
    // The two inputs differ by 0x88 in every byte (00 ^ 88, 11 ^ 99 and so on), so the block that
    // gets encrypted is eight times 0x88.
    for (int i = 0; i < 8; ++i) x[i] = data[i] ^ iv[i];
    des(x.data(), key.data(), expected.data(), VORLIX_DES_ENCRYPT);
    EXPECT_EQ(CreateMac(data.data(), 8, iv.data(), key.data(), 8, mac.data()), 1);
    EXPECT_EQ(mac, expected);
}

// The retail MAC ends with a decryption under the second half and an encryption under the first.
// Equal halves make these cancel, which leaves the plain CBC-MAC.
TEST(CreateMac, SixteenByteKeyWithEqualHalvesMatchesEightByteKey) {
    Bytes k1 = hex("133457799BBCDFF1"), key = k1, iv(8, 0), a(8), b(8);
    key.insert(key.end(), k1.begin(), k1.end());
    CreateMac(kNowIsTheTime.data(), 24, iv.data(), k1.data(), 8, a.data());
    CreateMac(kNowIsTheTime.data(), 24, iv.data(), key.data(), 16, b.data());
    EXPECT_EQ(a, b);
}

TEST(CreateMac, RefusedArgumentsLeaveMacUnchanged) {
    struct Case {
        uint8_t length;
        uint8_t key_length;
    };
    // Partial blocks, odd key lengths, three-key lengths and no data at all.
    const Case cases[] = {{12, 8}, {8, 12}, {8, 24}, {8, 0}, {0, 8}, {0, 16}};
    // The buffers hold 24 bytes, enough for the longest data and key lengths in the table.
    Bytes data(24, 0x11), iv(8, 0), key(24, 0x23);
    for (const auto& c : cases) {
        Bytes mac(8, 0x5A);
        EXPECT_EQ(CreateMac(data.data(), c.length, iv.data(), key.data(), c.key_length, mac.data()),
                  0)
            << int(c.length) << "/" << int(c.key_length);
        EXPECT_EQ(mac, Bytes(8, 0x5A));
    }
}

// The length is passed in one byte, so 255 is the most it can say. 248 is the largest multiple of
// 8 below that, 31 blocks; 32 blocks would need 256.
TEST(CreateMac, LargestInputIsThirtyOneBlocks) {
    Bytes data(248), iv(8, 0), key = hex("0123456789ABCDEF"), mac(8), expected(8);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    // The CBC chain built from single blocks must end where the MAC does.
    Bytes chain = iv;
    for (size_t at = 0; at < data.size(); at += 8) {
        Bytes x(8);
        for (int i = 0; i < 8; ++i) x[i] = chain[i] ^ data[at + i];
        // The result becomes the chaining value for the next block, and after the last block it is
        // the MAC. x is filled before this call, so writing over chain loses nothing.
        des(x.data(), key.data(), chain.data(), VORLIX_DES_ENCRYPT);
    }
    EXPECT_EQ(CreateMac(data.data(), 248, iv.data(), key.data(), 8, mac.data()), 1);
    EXPECT_EQ(mac, chain);
}

// --- AES-CTR ---

const Bytes kSp80038aCounter = hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
// Four blocks, 64 bytes, shared by the vectors of the three key sizes.
const Bytes kSp80038aPlain =
    hex("6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
        "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710");

struct AesVector {
    const char* name;
    const char* key;
    const char* cipher;
};

// NIST SP 800-38A F.5.1, F.5.3, F.5.5.
const AesVector kAesCtrVectors[] = {
    {"CTR-AES128", "2B7E151628AED2A6ABF7158809CF4F3C",
     "874D6191B620E3261BEF6864990DB6CE9806F66B7970FDFF8617187BB9FFFDFF"
     "5AE4DF3EDBD5D35E5B4F09020DB03EAB1E031DDA2FBE03D1792170A0F3009CEE"},
    {"CTR-AES192", "8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B",
     "1ABC932417521CA24F2B0459FE7E6E0B090339EC0AA6FAEFD5CCC2C6F4CE8E94"
     "1E36B26BD1EBC670D1BD1D665620ABF74F78A7F6D29809585A97DAEC58C6B050"},
    {"CTR-AES256", "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4",
     "601EC313775789A5B7A7F504BBF3D228F443E3CA4D62B59ACA84E990CACAF5C5"
     "2B0930DAA23DE94CE87017BA2D84988DDFC9C58DB67AADA613C2DD08457941A6"},
};

// Counter-mode state carried by the caller between calls.
struct CtrStream {
    explicit CtrStream(const Bytes& key, const Bytes& counter) {
        // The key size is given in bits, so 16 bytes become 128. This is EXPECT because the ASSERT
        // forms return from the function and cannot be used in a constructor.
        EXPECT_EQ(aes_setkey_enc(&context, key.data(), static_cast<uint32_t>(key.size() * 8)), 0);
        std::memcpy(nonce.data(), counter.data(), 16);
    }
    // The call updates offset, nonce and block in place, so one run continues the key stream where
    // the previous one stopped. To start a message over, or to decipher it, a new object with the
    // original counter is needed.
    Bytes run(const Bytes& in) {
        Bytes out(in.size());
        EXPECT_EQ(aes_crypt_ctr(&context, in.size(), &offset, nonce.data(), block.data(), in.data(),
                                out.data()),
                  0);
        return out;
    }
    VorlixAesContext context{};
    // How many bytes of block are already used. 0 means that the next byte needs a fresh block.
    size_t offset = 0;
    std::array<uint8_t, 16> nonce{};
    // The encrypted counter, whose bytes are combined with the data by XOR. It must be kept
    // between calls while offset is not 0.
    std::array<uint8_t, 16> block{};
};

TEST(AesCtr, Sp80038aVectorsEncipherAndDecipher) {
    for (const auto& v : kAesCtrVectors) {
        SCOPED_TRACE(v.name);
        Bytes cipher = hex(v.cipher);
        EXPECT_EQ(CtrStream(hex(v.key), kSp80038aCounter).run(kSp80038aPlain), cipher);
        // Counter mode deciphers by the same operation: XOR with the same key stream a second time
        // restores the text. It takes a fresh stream, because the first one has moved its counter
        // on.
        EXPECT_EQ(CtrStream(hex(v.key), kSp80038aCounter).run(cipher), kSp80038aPlain);
    }
}

TEST(AesCtr, TwentyBytesLeaveOffsetFourAndCounterTwoAhead) {
    Bytes key = hex(kAesCtrVectors[0].key);
    Bytes plain(kSp80038aPlain.begin(), kSp80038aPlain.begin() + 20);
    CtrStream one(key, kSp80038aCounter);
    Bytes whole = one.run(plain);
    // 20 bytes use the 16 of the first key stream block and 4 of the second. The counter advances
    // when a block is made, not when it is used up, so it is already two ahead.
    EXPECT_EQ(one.offset, 4u);
    Bytes counter_plus_two = kSp80038aCounter;
    counter_plus_two[15] = 0x01;  // ...FEFF + 2 = ...FF01: the carry crosses into byte 14
    counter_plus_two[14] = 0xFF;
    EXPECT_EQ(Bytes(one.nonce.begin(), one.nonce.end()), counter_plus_two);

    CtrStream split(key, kSp80038aCounter);
    // The first 10 bytes leave offset 10. The second 10 take the remaining 6 of that block and 4
    // of a new one, so the stream ends at offset 4 again, as in the single call.
    Bytes first = split.run(Bytes(plain.begin(), plain.begin() + 10));
    Bytes second = split.run(Bytes(plain.begin() + 10, plain.end()));
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, whole);
    EXPECT_EQ(split.offset, one.offset);
    EXPECT_EQ(split.nonce, one.nonce);
    EXPECT_EQ(split.block, one.block);
}

// The counter is one 128-bit number with its last byte lowest. A carry passes through as many
// bytes as it needs, and all ones wrap to zero without an error.
TEST(AesCtr, CounterCarriesFromLastByteAndWrapsAfterAllOnes) {
    Bytes key = hex(kAesCtrVectors[0].key);
    struct Case {
        const char* start;
        const char* after_one_block;
    };
    const Case cases[] = {
        {"000000000000000000000000000000FF", "00000000000000000000000000000100"},
        {"0000000000000000000000000000FFFF", "00000000000000000000000000010000"},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "00000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        CtrStream s(key, hex(c.start));
        s.run(Bytes(16, 0));
        EXPECT_EQ(Bytes(s.nonce.begin(), s.nonce.end()), hex(c.after_one_block)) << c.start;
        // After a full block the offset is back at 0 and does not stay at 16, a value that would
        // be refused as an offset.
        EXPECT_EQ(s.offset, 0u);
    }
}

TEST(AesCtr, LengthZeroChangesNothing) {
    CtrStream s(hex(kAesCtrVectors[0].key), kSp80038aCounter);
    // Sets up a stream in the middle of a block. If a byte were processed after all, out would
    // become 0x11 ^ 0x77 = 0x66 and offset would become 6.
    s.offset = 5;
    s.block.fill(0x77);
    auto nonce = s.nonce;
    auto block = s.block;
    uint8_t out = 0xEE, in = 0x11;
    EXPECT_EQ(aes_crypt_ctr(&s.context, 0, &s.offset, s.nonce.data(), s.block.data(), &in, &out),
              0);
    EXPECT_EQ(s.offset, 5u);
    EXPECT_EQ(s.nonce, nonce);
    EXPECT_EQ(s.block, block);
    EXPECT_EQ(out, 0xEE);
}

// An offset past the 16-byte stream block would index outside it: the call is refused and
// touches neither the state nor the output.
TEST(AesCtr, OffsetPastTheStreamBlockIsRefused) {
    // 16 is the first value outside the block, whose last index is 15. SIZE_MAX would wrap to 0 if
    // a check added 1 to it before comparing.
    for (size_t bad : {size_t{16}, size_t{17}, SIZE_MAX}) {
        CtrStream s(hex(kAesCtrVectors[0].key), kSp80038aCounter);
        s.offset = bad;
        s.block.fill(0x77);
        const auto nonce = s.nonce;
        const auto block = s.block;
        const Bytes in(20, 0x11);
        Bytes out(20, 0xEE);
        EXPECT_EQ(aes_crypt_ctr(&s.context, in.size(), &s.offset, s.nonce.data(), s.block.data(),
                                in.data(), out.data()),
                  VORLIX_AES_BAD_OFFSET)
            << bad;
        EXPECT_EQ(s.offset, bad);
        EXPECT_EQ(s.nonce, nonce);
        EXPECT_EQ(s.block, block);
        EXPECT_EQ(out, Bytes(20, 0xEE)) << bad;
    }
}

TEST(AesSetkeyEnc, UnsupportedKeySizeIsRefusedAndContextUnchanged) {
    Bytes key(32, 0x42);
    for (uint32_t bits : {100u, 0u, 64u, 127u, 512u}) {
        VorlixAesContext context;
        // A pattern rather than zeros, so that a refused call that cleared the context would be
        // noticed.
        std::memset(&context, 0xA5, sizeof context);
        VorlixAesContext before = context;
        EXPECT_EQ(aes_setkey_enc(&context, key.data(), bits), VORLIX_AES_BAD_KEY_SIZE) << bits;
        EXPECT_EQ(std::memcmp(&context, &before, sizeof context), 0) << bits;
    }
    // Pins the number itself, so callers that compare with -32 keep working.
    EXPECT_EQ(VORLIX_AES_BAD_KEY_SIZE, -32);
}

TEST(AesSetkeyEnc, RoundCountFollowsKeySize) {
    // 32 bytes serve the largest size; the smaller ones use the front of the same buffer.
    Bytes key(32, 0x42);
    // AES takes a quarter of the key's bytes plus 6 as its number of rounds: 16 bytes give 4 + 6 =
    // 10, and 32 give 8 + 6 = 14. The first entry names std::pair so that the type of the list can
    // be deduced.
    for (auto [bits, rounds] : {std::pair{128u, 10}, {192u, 12}, {256u, 14}}) {
        VorlixAesContext context{};
        EXPECT_EQ(aes_setkey_enc(&context, key.data(), bits), 0);
        EXPECT_EQ(context.nr, rounds) << bits;
    }
}

}  // namespace
