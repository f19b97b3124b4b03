// Packet builders, frame checks and the CRC-16.
#include "link/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vorlix/link.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes build(uint32_t address, uint32_t password, uint16_t code, const Bytes& data) {
    // 17 header bytes and 2 CRC bytes surround the data. The buffer has exactly that size, so the
    // builder has no spare room.
    Bytes out(data.size() + 19);
    uint32_t n = vorlix::build_packet({address, password, code}, data.data(),
                                      static_cast<uint16_t>(data.size()), out.data());
    EXPECT_EQ(n, out.size());
    return out;
}

TEST(Crc16, CheckValuesAndEmptyInput) {
    const std::string digits = "123456789";
    // 0x31C3 is the well-known check value of the CRC-16 with polynomial 0x1021 and start value 0,
    // often called XMODEM. It ties the other tests here, which compute their CRCs with the same
    // function, to an outside reference.
    EXPECT_EQ(GetCRC16(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x31C3);
    // With no input the start value comes back unchanged.
    EXPECT_EQ(GetCRC16(reinterpret_cast<const uint8_t*>(digits.data()), 0), 0);
    // Feeding in two parts gives the same result as one run.
    auto* p = reinterpret_cast<const uint8_t*>(digits.data());
    // The inner call covers the first 4 digits and its result becomes the start value for the
    // other 5.
    EXPECT_EQ(vorlix::crc16(p + 4, 5, vorlix::crc16(p, 4)), 0x31C3);
}

struct RequestCase {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    uint32_t address;
    uint32_t password;
    uint16_t code;
    Bytes data;
    Bytes expected_without_crc;
};

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, AreExact) {
    const RequestCase& c = GetParam();
    Bytes frame = build(c.address, c.password, c.code, c.data);
    Bytes head(frame.begin(), frame.end() - 2);
    EXPECT_EQ(head, c.expected_without_crc);
    // The CRC covers all bytes from the marker to the last data byte, which is everything but the
    // CRC itself.
    uint16_t crc = vorlix::crc16(frame.data(), frame.size() - 2);
    EXPECT_EQ(frame[frame.size() - 2], crc & 0xFF) << "CRC low byte first";
    EXPECT_EQ(frame[frame.size() - 1], crc >> 8);
}

// The address and password bytes count from 1 to 8, so a swapped byte order or a shifted field
// shows at once. After the two leading bytes come address, password, two zero bytes, the code at
// offset 12, a byte of 1 and the length at offset 15, with multi-byte values low byte first.
INSTANTIATE_TEST_SUITE_P(
    Builder, RequestBytes,
    ::testing::Values(
        RequestCase{"no_data",
                    0x04030201,
                    0x08070605,
                    0x0325,
                    {},
                    {0xEF, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x25, 0x03, 1, 0, 0}},
        RequestCase{"broadcast_link_check",
                    0xFFFFFFFF,
                    0,
                    0x0301,
                    {},
                    {0xEF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x01, 0x03, 1, 0, 0}},
        RequestCase{
            "u32_data", 0, 0, 0x0325, {1, 0, 0, 0}, {0xEF, 0x02, 0,    0, 0, 0, 0, 0, 0, 0, 0,
                                                     0,    0x25, 0x03, 1, 4, 0, 1, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameCheck, AcceptsAndRefuses) {
    Bytes status_only = build(0, 0, 0x0301, {0, 0});  // a reply with length 2
    EXPECT_EQ(status_only.size(), 21u);
    EXPECT_TRUE(vorlix::check_frame(status_only.data(), status_only.size()));

    // Command code, address and flag of a reply are not examined.
    Bytes other = build(7, 9, 0x1234, {5, 0});
    other[14] = 0x07;
    other[19] = other[20] = 0;
    // Computed after the flag byte is changed: the first 19 of the 21 bytes are covered, so a CRC
    // taken earlier would no longer match.
    uint16_t crc = vorlix::crc16(other.data(), 19);
    other[19] = crc & 0xFF;
    other[20] = crc >> 8;
    EXPECT_TRUE(vorlix::check_frame(other.data(), other.size()));

    Bytes bad_marker = status_only;
    bad_marker[0] = 0xEE;
    EXPECT_FALSE(vorlix::check_frame(bad_marker.data(), bad_marker.size()));
    // The marker lies inside the range of the CRC, so changing it breaks the CRC too. That is why
    // the length check fails here yet passes further down, where the CRC is computed anew.
    EXPECT_EQ(vorlix::check_frame_length(bad_marker.data(), bad_marker.size()), -1);

    Bytes bad_crc = status_only;
    bad_crc[20] ^= 1;
    EXPECT_FALSE(vorlix::check_frame(bad_crc.data(), bad_crc.size()));
    EXPECT_EQ(vorlix::check_frame_length(bad_crc.data(), bad_crc.size()), -1);

    // The length check ignores the marker when the CRC still matches.
    Bytes no_marker = status_only;
    no_marker[0] = 0x00;
    crc = vorlix::crc16(no_marker.data(), 19);
    no_marker[19] = crc & 0xFF;
    no_marker[20] = crc >> 8;
    EXPECT_EQ(vorlix::check_frame_length(no_marker.data(), no_marker.size()), 21);
    EXPECT_FALSE(vorlix::check_frame(no_marker.data(), no_marker.size()));

    // A length field beyond what the buffer holds is a failed check, not an overread.
    Bytes long_claim = status_only;
    // The claim is now 65535 + 19 = 65554 bytes in a vector of 21. The length has to be compared
    // with the buffer size before the CRC is looked for at the claimed end.
    long_claim[15] = 0xFF;
    long_claim[16] = 0xFF;
    EXPECT_FALSE(vorlix::check_frame(long_claim.data(), long_claim.size()));
    EXPECT_EQ(vorlix::check_frame_length(long_claim.data(), long_claim.size()), -1);
}

TEST(PassagewayBuilder, CarriesThePassageValueAheadOfTheData) {
    // 19 bytes of frame plus 4 for the passage value make 23. The length field counts the value
    // with the data, 4 + 3 = 7, and the CRC takes the last two bytes, 24 and 25.
    Bytes out(3 + 23);
    const Bytes data = {0xA1, 0xA2, 0xA3};
    uint32_t n =
        vorlix::build_passageway_packet({1, 2, 0x03F4}, 0x11223344, data.data(), 3, out.data());
    EXPECT_EQ(n, 26u);
    EXPECT_EQ(out[15], 7);
    EXPECT_EQ(out[16], 0);
    EXPECT_EQ(Bytes(out.begin() + 17, out.begin() + 21), (Bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Bytes(out.begin() + 21, out.begin() + 24), data);
    EXPECT_TRUE(vorlix::check_frame(out.data(), out.size()));
}

}  // namespace
