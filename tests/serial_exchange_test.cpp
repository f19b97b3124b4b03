// The generic exchange over a real serial backend with the simulated module behind the port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "link/library_state.h"
#include "sim_port.h"
#include "vorlix/link.h"

using vorlix::testing::SimPort;

namespace {

using Bytes = std::vector<uint8_t>;

class SerialExchange : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        port = std::make_unique<SimPort>(GetParam());
        REQUIRE_SIM(*port);
        ASSERT_EQ(ConfigCommParameterCom(port->name().c_str(), 115200, 8, 0, 0, 0, 0), 1)
            << port->name();
    }
    void TearDown() override { CommClose(); }

    int common(uint16_t code, const Bytes& data = {}, uint16_t timeout = 2000) {
        length = 0xDEAD;
        return CommonProtocal(code, &status, data.data(), static_cast<uint16_t>(data.size()), reply,
                              &length, timeout);
    }

    std::unique_ptr<SimPort> port;
    uint16_t status = 0xBEEF;
    uint8_t reply[VORLIX_MAX_REPLY_PAYLOAD] = {};
    uint32_t length = 0;
};

// Slot 0 is a port below 10, slot 3 one of 10 and above (COM5 and COM12 under wine).
INSTANTIATE_TEST_SUITE_P(Ports, SerialExchange, ::testing::Values(0, 3));

TEST_P(SerialExchange, PortWaitsTheWayItsDriverAllows) {
    // Linux polls the descriptor. On Windows the port takes the driver's arrival notification
    // where the driver offers it, else a timer (under wine a pseudo-terminal refuses the event
    // wait): every other test of this suite runs on the way printed here.
    vorlix::platform::WaitKind kind;
    {
        vorlix::LinkGuard guard;
        kind = vorlix::state().serial.wait_kind();
    }
    std::printf("%s waits by %s\n", port->name().c_str(), vorlix::platform::wait_kind_name(kind));
#ifdef _WIN32
    EXPECT_NE(kind, vorlix::platform::WaitKind::Readiness);
#else
    EXPECT_EQ(kind, vorlix::platform::WaitKind::Readiness);
#endif
    EXPECT_EQ(common(0x0301), VORLIX_COMMON_OK);
}

TEST_P(SerialExchange, LinkCheckSucceeds) {
    EXPECT_EQ(common(0x0301), VORLIX_COMMON_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(length, 0u);
}

TEST_P(SerialExchange, CommonProtocalResults) {
    struct Case {
        const char* fault;
        int result;
        uint16_t status;
    };
    const Case cases[] = {
        {"answer 0x0301 7 0102030405060708ff", VORLIX_COMMON_OK, 7},
        {"fault no-reply", VORLIX_COMMON_RECEIVE_FAILED, 0xBEEF},
        {"fault truncate 12", VORLIX_COMMON_RECEIVE_FAILED, 0xBEEF},
        {"fault length 10240", VORLIX_COMMON_RECEIVE_FAILED, 0xBEEF},
        {"fault bad-crc", VORLIX_COMMON_BAD_FRAME, 1},
        // Nothing is searched for: noise before the marker shifts the length field too.
        {"fault garbage 3", VORLIX_COMMON_RECEIVE_FAILED, 0xBEEF},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(port->control("reset"));
        ASSERT_TRUE(port->control(c.fault)) << c.fault;
        status = 0xBEEF;
        EXPECT_EQ(common(0x0301, {}, 300), c.result) << c.fault;
        EXPECT_EQ(status, c.status) << c.fault;
    }
}

TEST_P(SerialExchange, PayloadLengthIsTheReceivedCountLessTwentyOne) {
    ASSERT_TRUE(port->control("answer 0x0301 0 010203040506070809"));  // 30-byte reply
    EXPECT_EQ(common(0x0301), VORLIX_COMMON_OK);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(Bytes(reply, reply + 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_P(SerialExchange, SplitRepliesAreJoined) {
    // A pause inside the header (header wait) and one after it (rest wait at 115200 baud).
    ASSERT_TRUE(port->control("answer 0x0301 0 " + std::string(200, 'a')));
    for (const char* split : {"fault split 10 40", "fault split 30 5"}) {
        ASSERT_TRUE(port->control(split));
        EXPECT_EQ(common(0x0301), VORLIX_COMMON_OK) << split;
        EXPECT_EQ(length, 100u) << split;
    }
    // The rest later than five rest waits: reported as a receive failure.
    ASSERT_TRUE(port->control("fault split 30 200"));
    EXPECT_EQ(common(0x0301), VORLIX_COMMON_RECEIVE_FAILED);
}

TEST_P(SerialExchange, PlatformProtocalSendsAPassagewayPacket) {
    const Bytes data = {0x10, 0x20, 0x30};
    uint32_t reply_length = 0;
    EXPECT_EQ(Cmd_PlatformProtocal(&status, data.data(), 3, reply, &reply_length, 0, 0), 1);
    EXPECT_EQ(status, 0);
    // The simulated module echoes the passageway data: the passage value 5000, then ours.
    ASSERT_EQ(reply_length, 7u);
    EXPECT_EQ(Bytes(reply, reply + 7), (Bytes{0x88, 0x13, 0, 0, 0x10, 0x20, 0x30}));

    VorlixBufferView tx{}, rx{};
    EXPECT_EQ(CmdGetTxRxBuf(&tx, &rx), rx.data);
    EXPECT_EQ(tx.length, 26);
    EXPECT_EQ(tx.data[12], 0xF4);
    EXPECT_EQ(tx.data[13], 0x03);
    EXPECT_EQ(rx.length, 28);
}

TEST_P(SerialExchange, TxRxViewAfterAFourByteRequest) {
    EXPECT_EQ(common(0x0325, {1, 0, 0, 0}), VORLIX_COMMON_OK);
    VorlixBufferView tx{}, rx{};
    CmdGetTxRxBuf(&tx, &rx);
    EXPECT_EQ(tx.length, 23);
    EXPECT_EQ(rx.length, 21);
}

TEST_P(SerialExchange, FailedReceiveLeavesThePreviousReply) {
    ASSERT_TRUE(port->control("answer 0x0301 0 0a0b"));
    ASSERT_EQ(common(0x0301), VORLIX_COMMON_OK);
    ASSERT_TRUE(port->control("fault no-reply"));
    EXPECT_EQ(common(0x0301, {}, 100), VORLIX_COMMON_RECEIVE_FAILED);
    VorlixBufferView rx{};
    CmdGetTxRxBuf(nullptr, &rx);
    EXPECT_EQ(rx.length, 23);
    EXPECT_EQ(rx.data[19], 0x0a);
}

TEST_P(SerialExchange, LateBytesOfAnEarlierReplyAreDropped) {
    // The first reply comes after the header wait; its bytes are stale by the next request.
    ASSERT_TRUE(port->control("fault delay 150"));
    EXPECT_EQ(common(0x0301, {}, 100), VORLIX_COMMON_RECEIVE_FAILED);
    ASSERT_TRUE(port->control("fault clear"));
    // Wait until the late reply is surely queued.
    uint16_t s = 0;
    uint32_t n = 0;
    CommonProtocal(0x0301, &s, nullptr, 0, reply, &n, 300);
    EXPECT_EQ(common(0x0301), VORLIX_COMMON_OK);
    EXPECT_EQ(status, 0);
}

TEST_P(SerialExchange, AdapterLatencyTimerHoldingTheTailOfAReply) {
    // A 121-byte reply in 62-byte packets: the last 59 bytes come late. The rest wait allows
    // five polls of at least 16 ms, where their wire time alone would give five of 6 ms.
    ASSERT_TRUE(port->control("answer 0x0301 0 " + std::string(200, 'a')));
    struct Case {
        const char* fault;
        int result;
    };
    for (Case c :
         {Case{"fault latency 16", VORLIX_COMMON_OK}, Case{"fault latency 40", VORLIX_COMMON_OK},
          Case{"fault latency 250", VORLIX_COMMON_RECEIVE_FAILED}}) {
        ASSERT_TRUE(port->control(c.fault));
        EXPECT_EQ(common(0x0301), c.result) << c.fault;
        if (c.result == VORLIX_COMMON_OK) {
            EXPECT_EQ(length, 100u) << c.fault;
        }
    }
}

TEST_P(SerialExchange, ModuleThatKeepsSendingAfterItsReply) {
    // The rest of a transfer the host gave up on (about 0.2 s of noise): dropped before the next
    // request, which then succeeds.
    ASSERT_TRUE(port->control("fault stream 20000 921600"));
    EXPECT_EQ(common(0x0301), VORLIX_COMMON_OK) << "the reply comes before the noise";
    ASSERT_TRUE(port->control("fault clear"));  // the noise already on its way goes on
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the host turns to its next job
    EXPECT_EQ(common(0x0301), VORLIX_COMMON_OK);
    EXPECT_EQ(status, 0);

    // Noise without end: the exchange fails within its timeout, and works once the line stops.
    ASSERT_TRUE(port->control("fault stream endless"));
    EXPECT_EQ(common(0x0301), VORLIX_COMMON_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(common(0x0301, {}, 500), VORLIX_COMMON_SEND_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_TRUE(port->control("fault clear"));
    EXPECT_EQ(common(0x0301), VORLIX_COMMON_OK);
    EXPECT_EQ(status, 0);
}

}  // namespace
