// FlexCom port objects on the real serial backend, each with a simulated module behind it.
// Under wine the ports are COM ports mapped to the simulators; on Linux the pseudo-terminals are
// given port numbers through a serial system that maps those numbers to their paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "link/serial_port.h"
#include "platform/platform.h"
#include "scsi_device.h"
#include "sim_port.h"
#include "vorlix/flex.h"

using namespace vorlix;
using vorlix::testing::SimPort;

namespace {

using Bytes = std::vector<uint8_t>;

// The native serial system, except that chosen device names open a given path.
class NumberedPorts final : public platform::SerialSystem {
  public:
    std::unique_ptr<platform::SerialDevice> open(const std::string& device_name) override {
        auto mapped = paths.find(device_name);
        return platform::native().serial->open(mapped != paths.end() ? mapped->second
                                                                     : device_name);
    }
    bool port_exists(uint32_t number) override {
        return platform::native().serial->port_exists(number);
    }
    std::map<std::string, std::string> paths;
};

class FlexComSim : public ::testing::Test {
  protected:
    void SetUp() override {
        FlexComExit();
        platform::Platform& native = platform::native();
        platform::install({native.clock, &numbered, native.host, &no_disks});
    }
    void TearDown() override {
        for (FlexComPort* p : ports) FlexComClose(p);
        FlexComExit();
        platform::install(platform::native());
    }

    // The port number that reaches `sim`: its COM port under wine, a mapped number on Linux.
    uint32_t number_of(const SimPort& sim, uint32_t linux_number) {
        if (sim.number() != 0) return static_cast<uint32_t>(sim.number());
        numbered.paths[SerialPort::device_name(linux_number)] = sim.name();
        return linux_number;
    }
    FlexComPort* open_object(uint32_t number) {
        FlexComPort* port = nullptr;
        EXPECT_EQ(FlexComGetPtr(&port, number, 115200, 8, 0, 0), 1);
        EXPECT_EQ(FlexComOpen(port), 1) << "port " << number;
        ports.push_back(port);
        return port;
    }

    NumberedPorts numbered;
    sim::ScsiBus no_disks;  // the main link never reaches a real disk here
    std::vector<FlexComPort*> ports;
};

Bytes request(uint16_t code, const Bytes& data = {}) {
    Bytes frame(data.size() + kFrameOverhead);
    build_packet({0, 0, code}, data.data(), static_cast<uint16_t>(data.size()), frame.data());
    return frame;
}

int send(FlexComPort* port, const Bytes& frame) {
    uint32_t length = static_cast<uint32_t>(frame.size());
    int ok = FlexComSendData(port, frame.data(), &length, 2000);
    EXPECT_EQ(length, frame.size());
    return ok;
}

TEST_F(FlexComSim, ThreePortsExchangeIndependently) {
    std::array<std::unique_ptr<SimPort>, 3> sims;
    std::array<FlexComPort*, 3> objects{};
    for (int i = 0; i < 3; ++i) {
        sims[i] = std::make_unique<SimPort>(i);
        REQUIRE_SIM(*sims[i]);
        // Each module answers the link check with its own payload: i+1 repeated i+2 times.
        ASSERT_TRUE(sims[i]->control("answer 0x0301 0 " +
                                     std::string(2 * (i + 2), static_cast<char>('1' + i))));
        objects[i] = open_object(number_of(*sims[i], 200 + i));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FlexComIsOpen(objects[i]), 1);

    // Two rounds: all three requests go out before any reply is read, the second round in the
    // reverse order.
    for (int round = 0; round < 2; ++round) {
        for (FlexComPort* p : objects) ASSERT_EQ(send(p, request(0x0301)), 1);
        for (int k = 0; k < 3; ++k) {
            const int i = round == 0 ? k : 2 - k;
            std::array<uint8_t, 256> reply{};
            uint32_t length = reply.size();
            ASSERT_EQ(FlexComRevData(objects[i], reply.data(), &length, 2000), 1) << i;
            const uint32_t payload = static_cast<uint32_t>(i + 2);
            ASSERT_EQ(length, kStatusFrameSize + payload) << i;
            EXPECT_TRUE(check_frame(reply.data(), length)) << i;
            for (uint32_t b = 0; b < payload; ++b) {
                EXPECT_EQ(reply[kPayloadOffset + b], 0x11 * (i + 1)) << i;
            }
        }
    }

    // Closing one leaves the others working.
    EXPECT_EQ(FlexComClose(objects[1]), 1);
    EXPECT_EQ(FlexComIsOpen(objects[1]), 0);
    ASSERT_EQ(send(objects[2], request(0x0301)), 1);
    std::array<uint8_t, 64> reply{};
    uint32_t length = kStatusFrameSize + 4;
    EXPECT_EQ(FlexComRevDataImage(objects[2], reply.data(), &length), 1) << "a known length";
    EXPECT_EQ(length, kStatusFrameSize + 4);
    EXPECT_TRUE(check_frame(reply.data(), length));
}

TEST_F(FlexComSim, SlowAndMissingRepliesOnOnePort) {
    SimPort sim(0);
    REQUIRE_SIM(sim);
    FlexComPort* port = open_object(number_of(sim, 200));
    std::array<uint8_t, 512> reply{};

    // A reply split after its header: joined by the rest wait.
    ASSERT_TRUE(sim.control("answer 0x0301 0 " + std::string(200, 'a')));  // 121 bytes
    ASSERT_TRUE(sim.control("fault split 30 5"));
    ASSERT_EQ(send(port, request(0x0301)), 1);
    uint32_t length = reply.size();
    EXPECT_EQ(FlexComRevData(port, reply.data(), &length, 2000), 1);
    EXPECT_EQ(length, 121u);
    EXPECT_TRUE(check_frame(reply.data(), length));

    ASSERT_TRUE(sim.control("fault clear"));
    ASSERT_TRUE(sim.control("fault no-reply"));
    ASSERT_EQ(send(port, request(0x0301)), 1);
    length = reply.size();
    EXPECT_EQ(FlexComRevData(port, reply.data(), &length, 100), 0);
    EXPECT_EQ(length, 0u);
}

// A request of the echo command with data of its own: the module answers with the same data.
constexpr uint16_t kEchoCommand = 0x03F4;

Bytes numbered_data(int thread, int round) {
    Bytes data(12 + (thread * 7 + round) % 40, static_cast<uint8_t>(0x40 + round));
    data[0] = static_cast<uint8_t>(thread);
    data[1] = static_cast<uint8_t>(round);
    return data;
}

// The echoed data of the next reply on `port`; empty when none arrived or it is damaged.
Bytes echoed(FlexComPort* port, uint16_t timeout_ms = 2000) {
    std::array<uint8_t, 512> reply{};
    uint32_t length = reply.size();
    if (FlexComRevData(port, reply.data(), &length, timeout_ms) != 1 || length < kStatusFrameSize ||
        !check_frame(reply.data(), length)) {
        return {};
    }
    return Bytes(reply.begin() + kPayloadOffset, reply.begin() + (length - 2));
}

TEST_F(FlexComSim, TwoPortsFromTwoThreadsNeverWaitOnEachOther) {
    SimPort sim_a(0), sim_b(1);
    REQUIRE_SIM(sim_a);
    REQUIRE_SIM(sim_b);
    FlexComPort* a = open_object(number_of(sim_a, 200));
    FlexComPort* b = open_object(number_of(sim_b, 201));

    // Both ports busy at once, each thread checking that every reply is its own request's.
    constexpr int kRounds = 40;
    std::array<int, 2> wrong{};
    auto exchanges = [&](int thread, FlexComPort* port) {
        for (int round = 0; round < kRounds; ++round) {
            const Bytes data = numbered_data(thread, round);
            if (send(port, request(kEchoCommand, data)) != 1 || echoed(port) != data) {
                ++wrong[thread];
            }
        }
    };
    std::thread first(exchanges, 0, a);
    std::thread second(exchanges, 1, b);
    first.join();
    second.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);

    // A read that waits for a reply that never comes on one port holds up nothing on the other.
    ASSERT_TRUE(sim_a.control("fault no-reply"));
    ASSERT_EQ(send(a, request(kEchoCommand, {1})), 1);
    std::atomic<bool> waiting{true};
    std::thread waiter([&] {
        EXPECT_TRUE(echoed(a, 3000).empty());
        waiting = false;
    });
    int done_meanwhile = 0;
    for (int round = 0; round < 10; ++round) {
        const Bytes data = numbered_data(1, round);
        if (send(b, request(kEchoCommand, data)) == 1 && echoed(b) == data) ++done_meanwhile;
    }
    const bool still_waiting = waiting;
    waiter.join();
    EXPECT_EQ(done_meanwhile, 10);
    EXPECT_TRUE(still_waiting) << "the other port's exchanges waited for the read";
}

#if !defined(_WIN32)
// The requests are counted where they arrive: in the record of the in-process module (Linux).
TEST_F(FlexComSim, TwoThreadsOnOnePortNeverInterleaveARequest) {
    SimPort sim(0);
    REQUIRE_SIM(sim);
    ASSERT_NE(sim.module(), nullptr);
    FlexComPort* port = open_object(number_of(sim, 200));
    ASSERT_TRUE(sim.control("fault no-reply"));  // nothing comes back to get in the way

    // Both threads send at once; every request must reach the module whole, so it sees each
    // one with its own data. The requests outgrow what the line takes in one write.
    constexpr int kRounds = 20;
    auto large = [](int thread, int round) {
        Bytes data = numbered_data(thread, round);
        data.resize(6000 + 100 * round, static_cast<uint8_t>(0x80 + thread));
        return data;
    };
    auto sends = [&](int thread) {
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(send(port, request(kEchoCommand, large(thread, round))), 1);
        }
    };
    std::vector<Bytes> expected;
    for (int thread = 0; thread < 2; ++thread) {
        for (int round = 0; round < kRounds; ++round) expected.push_back(large(thread, round));
    }
    std::thread first(sends, 0);
    std::thread second(sends, 1);
    first.join();
    second.join();
    std::vector<Bytes> got;
    for (int wait = 0; wait < 200 && got.size() < expected.size(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got.clear();
        for (const auto& r : sim.module()->requests()) {
            if (r.command_code == kEchoCommand) got.push_back(r.data);
        }
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "a request reached the module mixed with another";
}
#endif

TEST_F(FlexComSim, OpenOfAMissingPortFails) {
    // No device answers to port 99 here (COM99 under wine; no device path on Linux).
    FlexComPort* port = nullptr;
    ASSERT_EQ(FlexComGetPtr(&port, 99, 115200, 8, 0, 0), 1);
    EXPECT_EQ(FlexComOpen(port), 0);
    EXPECT_EQ(FlexComIsOpen(port), 0);
    EXPECT_EQ(FlexComClose(port), -1);
}

}  // namespace
