// The flows a network serial port must carry, whatever server is in front of the module: a link
// check, an enrolment and search, a template out and back in, an image upload. The module runs in
// this process behind whichever server is tested.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fingerprint_images.h"
#include "sim_module.h"
#include "vorlix/fingerprint.h"
#include "vorlix/images.h"
#include "vorlix/link.h"

namespace vorlix::testing {

using Control = std::function<bool(const std::string&)>;

inline int link_check(uint16_t* status) {
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD];
    uint32_t length = 0;
    return CommonProtocal(0x0301, status, nullptr, 0, reply, &length, 2000);
}

inline void expect_link_check(const char* where) {
    uint16_t status = 0xBEEF;
    EXPECT_EQ(link_check(&status), VORLIX_COMMON_OK) << where;
    EXPECT_EQ(status, 0) << where;
}

inline void expect_enrol_and_search(const Control& control) {
    uint16_t status = 0xBEEF, first = 0, second = 0;
    auto capture = [&](uint32_t buffer) {
        ASSERT_TRUE(control("finger place 4"));
        ASSERT_EQ(CmdGenChar(buffer, &status), 1);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(control("finger lift"));
    };
    ASSERT_EQ(CmdEmptyChar(&status), 1);
    capture(1);
    capture(2);
    ASSERT_EQ(CmdMergeChar(&first, &status), 1);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(CmdStoreChar(7, &first, &second, &status), 1);
    ASSERT_EQ(status, 0);
    capture(1);
    ASSERT_EQ(CmdSearchChar(1, &first, &second, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(first, 7);
}

// Every byte value, 0xFF runs included (Telnet's escape byte), out and back in.
inline void expect_template_round_trip() {
    std::vector<uint8_t> tpl(VORLIX_TEMPLATE_XALG);
    for (size_t i = 0; i < tpl.size(); ++i) tpl[i] = i % 3 == 0 ? 0xFF : static_cast<uint8_t>(i);
    uint16_t status = 0xBEEF;
    ASSERT_EQ(CmdPutChar_xAlg(1, tpl.data(), &status), 1);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> back(tpl.size());
    ASSERT_EQ(CmdGetChar_xAlg(1, back.data(), &status), 1);
    EXPECT_EQ(back, tpl);
}

// A 256 x 288 picture (72 KiB, 0xFF bytes among them) comes whole and exact.
inline void expect_image_upload(sim::Module& module) {
    sim::ImageSensor sensor = module.image_sensor();
    sensor.finger = 5;
    sensor.width = 256;
    sensor.height = 288;
    sensor.raw_capture = false;
    module.set_image_sensor(sensor);
    std::vector<uint8_t> image(256 * 288 + 16, 0xEE);
    ASSERT_EQ(CmdUpLoadRedressImage(image.data()), 1);
    const std::vector<uint8_t> expected = sim::fingerprint_image(5, 256, 288);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()));
    EXPECT_EQ(image[256 * 288], 0xEE) << "nothing beyond the picture";
}

}  // namespace vorlix::testing
