// A serial link over the fake platform whose module answers each request from a script: lets
// command exports be checked byte for byte, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "fake_serial.h"
#include "link/bytes.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "vorlix/link.h"

namespace vorlix::testing {

// One request as it went out.
struct SentRequest {
    uint32_t address;
    uint32_t password;
    uint16_t code;
    Bytes data;
};

inline Bytes damaged(Bytes frame) {
    frame.back() ^= 0x5A;
    return frame;
}

class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ConfigCommParameterCom("COM3", 115200, 8, 0, 0, 0, 0), 1);
        device = fake.serial.last;
        device->respond = [this](const Bytes& frame) {
            sent.push_back({get_u32(frame.data() + 2), get_u32(frame.data() + 6),
                            get_u16(frame.data() + 12),
                            Bytes(frame.begin() + kHeaderSize, frame.end() - 2)});
            if (replies.empty()) return Bytes{};
            Bytes reply = replies.front();
            replies.pop_front();
            return reply;
        };
    }
    void TearDown() override { CommClose(); }

    // The next reply: status and payload, or a prepared frame.
    void answer(uint16_t status, const Bytes& payload = {}) {
        replies.push_back(reply_frame(status, payload));
    }
    void answer_frame(const Bytes& frame) { replies.push_back(frame); }

    const SentRequest& last() {
        EXPECT_FALSE(sent.empty());
        static const SentRequest none{};
        return sent.empty() ? none : sent.back();
    }

    FakePlatform fake;
    FakeSerialDevice* device = nullptr;
    std::deque<Bytes> replies;
    std::vector<SentRequest> sent;
};

inline Bytes counting(size_t n, uint8_t start = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

}  // namespace vorlix::testing
