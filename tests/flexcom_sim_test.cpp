// FlexCom port objects on the real serial backend, each with a simulated module behind it.
// Under wine the ports are COM ports mapped to the simulators; on Linux the pseudo-terminals are
// given port numbers through a serial system that maps those numbers to their paths.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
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

TEST_F(FlexComSim, OpenOfAMissingPortFails) {
    // No device answers to port 99 here (COM99 under wine; no device path on Linux).
    FlexComPort* port = nullptr;
    ASSERT_EQ(FlexComGetPtr(&port, 99, 115200, 8, 0, 0), 1);
    EXPECT_EQ(FlexComOpen(port), 0);
    EXPECT_EQ(FlexComIsOpen(port), 0);
    EXPECT_EQ(FlexComClose(port), -1);
}

}  // namespace
