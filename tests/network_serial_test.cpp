// Network serial ports: the port names, the Telnet framing, and the library's serial link over
// TCP to the simulator's own server on 127.0.0.1 (raw and with the COM port control), a lost
// connection and a refused one included.
#include "platform/network_serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control.h"
#include "fingerprint_module.h"
#include "network_flows.h"
#include "platform/telnet.h"
#include "tcp_server.h"

namespace {

using vorlix::platform::NetworkPortName;
using vorlix::platform::NetworkScheme;
using vorlix::platform::PortNameForm;
namespace telnet = vorlix::platform::telnet;
using Bytes = std::vector<uint8_t>;

TEST(NetworkPortNames, AreParsedStrictlyAndLocalNamesLeftAlone) {
    const struct {
        const char* name;
        PortNameForm form;
        NetworkScheme scheme;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"COM5", PortNameForm::Local, {}, "", 0},
        {"\\\\.\\COM12", PortNameForm::Local, {}, "", 0},
        {"/dev/ttyUSB0", PortNameForm::Local, {}, "", 0},
        {"/tmp/odd://name", PortNameForm::Local, {}, "", 0},
        {"", PortNameForm::Local, {}, "", 0},
        {"socket://127.0.0.1:4000", PortNameForm::Network, NetworkScheme::Raw, "127.0.0.1", 4000},
        {"rfc2217://reader-3.example:2217", PortNameForm::Network, NetworkScheme::Rfc2217,
         "reader-3.example", 2217},
        {"SOCKET://localhost:1", PortNameForm::Network, NetworkScheme::Raw, "localhost", 1},
        {"socket://[::1]:65535", PortNameForm::Network, NetworkScheme::Raw, "::1", 65535},
        {"tcp://127.0.0.1:4000", PortNameForm::BadNetwork, {}, "", 0},
        {"loop://", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://host", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://host:", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://:4000", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://host:0", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://host:65536", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://host:+80", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://host:80/", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://host:80?logging=debug", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://user@host:80", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://-host:80", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://ho st:80", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://a..b:80", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://::1:80", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://[::1]80", PortNameForm::BadNetwork, {}, "", 0},
        {"socket://[zz]:80", PortNameForm::BadNetwork, {}, "", 0},
        {"rfc2217://[::1:80", PortNameForm::BadNetwork, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkPortName parsed;
        std::string error;
        ASSERT_EQ(vorlix::platform::parse_port_name(c.name, &parsed, &error), c.form);
        if (c.form == PortNameForm::Network) {
            EXPECT_EQ(parsed.scheme, c.scheme);
            EXPECT_EQ(parsed.host, c.host);
            EXPECT_EQ(parsed.port, c.port);
        }
        // Compares two truth values: an error text must be there for BadNetwork and absent for the
        // other two forms.
        EXPECT_EQ(error.empty(), c.form != PortNameForm::BadNetwork) << error;
    }
}

// Telnet marks commands with the byte 0xFF, so a data byte of that value is sent twice: the six
// bytes here, three of them 0xFF, become nine on the wire.
TEST(Telnet, EscapesAndDecodesAcrossAnySplit) {
    const Bytes data = {0x01, 0xFF, 0xFF, 0x00, 0xFF, 0x7E};
    Bytes wire;
    telnet::append_escaped(data.data(), data.size(), &wire);
    EXPECT_EQ(wire, (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x7E}));

    // Data with commands between its bytes: a negotiation, a COM port answer whose value holds
    // an escaped 0xFF, and a one-byte command (NOP).
    Bytes stream = {0x01, telnet::kIac, telnet::kDo, telnet::kComPort};
    telnet::append_escaped(data.data() + 1, 2, &stream);
    const Bytes answer = {101, 0x00, 0x00, 0xFF, 0x10};
    telnet::append_subnegotiation(telnet::kComPort, answer.data(), answer.size(), &stream);
    // The 0x00 after the NOP is the fourth data byte. The decoder must swallow the NOP without
    // reporting it, since only two commands are expected below.
    stream.insert(stream.end(), {telnet::kIac, 241, 0x00});
    telnet::append_escaped(data.data() + 4, 2, &stream);
    // Pieces of one byte cut every 0xFF pair and every command apart, so the decoder has to carry
    // its place from one feed to the next; that is why one decoder serves the whole stream.
    for (size_t piece : {stream.size(), size_t{1}, size_t{2}, size_t{5}}) {
        SCOPED_TRACE(piece);
        telnet::Decoder decoder;
        Bytes out;
        std::vector<telnet::Command> commands;
        for (size_t at = 0; at < stream.size(); at += piece) {
            decoder.feed(stream.data() + at, std::min(piece, stream.size() - at), &out, &commands);
        }
        EXPECT_EQ(out, data);
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].verb, telnet::kDo);
        EXPECT_EQ(commands[0].option, telnet::kComPort);
        EXPECT_EQ(commands[1].verb, telnet::kSb);
        EXPECT_EQ(commands[1].payload, answer);
    }
}

TEST(Telnet, OverlongOrBrokenSubnegotiationsAreDropped) {
    Bytes stream = {telnet::kIac, telnet::kSb, telnet::kComPort};
    // Ten bytes over the limit make this subnegotiation too long to keep. The 0x42 after its end
    // marker must still come out as data, so the decoder has to go on reading up to that marker.
    stream.insert(stream.end(), telnet::Decoder::kMaxPayload + 10, 0x41);
    stream.insert(stream.end(), {telnet::kIac, telnet::kSe, 0x42});
    // A subnegotiation cut by another command: dropped, the data after it kept.
    stream.insert(stream.end(), {telnet::kIac, telnet::kSb, telnet::kComPort, 101, telnet::kIac,
                                 telnet::kWill, 0x43});
    telnet::Decoder decoder;
    Bytes out;
    std::vector<telnet::Command> commands;
    // The WILL that cuts the second subnegotiation is dropped along with it and takes no option
    // byte: 0x43 comes out as data and no command is recorded.
    decoder.feed(stream.data(), stream.size(), &out, &commands);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(out, (Bytes{0x42, 0x43}));
}

// The simulated module behind the simulator's TCP server on a free loopback port.
class NetworkLink : public ::testing::TestWithParam<vorlix::sim::TcpProtocol> {
  protected:
    // The order matters: port 0 lets the system pick a free port, which is known only once the
    // server has started, and the library can connect only after that. The test parameter sets
    // both the server's protocol and the matching scheme.
    void SetUp() override {
        server = std::make_unique<vorlix::sim::TcpServer>(module, GetParam());
        std::string error;
        ASSERT_TRUE(server->start("127.0.0.1", 0, &error)) << error;
        const char* scheme =
            GetParam() == vorlix::sim::TcpProtocol::Raw ? "socket://" : "rfc2217://";
        name = scheme + std::string("127.0.0.1:") + std::to_string(server->port());
        ASSERT_EQ(ConfigCommParameterCom(name.c_str(), 115200, 8, 0, 0, 0, 0), 1);
    }
    // GoogleTest runs this even when SetUp or the test failed, so the server may be missing or
    // already stopped by the test. The library's end is closed first.
    void TearDown() override {
        CommClose();
        if (server) server->stop();
    }

    bool control(const std::string& line) {
        std::string error;
        return vorlix::sim::apply_control(module, line, &error);
    }

    // Declared first because the fingerprint part and the server are built on it; members are
    // destroyed in reverse order, so it also outlives both.
    vorlix::sim::Module module;
    vorlix::sim::FingerprintModule fingerprint{module};
    std::unique_ptr<vorlix::sim::TcpServer> server;
    std::string name;
};

INSTANTIATE_TEST_SUITE_P(Protocols, NetworkLink,
                         ::testing::Values(vorlix::sim::TcpProtocol::Raw,
                                           vorlix::sim::TcpProtocol::Rfc2217),
                         [](const auto& info) {
                             return info.param == vorlix::sim::TcpProtocol::Raw ? "Raw" : "Rfc2217";
                         });

// The flows share one connection and one module, so what one flow leaves in the module is there
// for the next. The reopening also needs the server to accept a second client after the first has
// gone.
TEST_P(NetworkLink, CarriesTheModulesFlows) {
    vorlix::testing::expect_link_check("first");
    vorlix::testing::expect_enrol_and_search([this](const std::string& l) { return control(l); });
    vorlix::testing::expect_template_round_trip();
    vorlix::testing::expect_image_upload(module);
    // The port opens again after a close (a new connection).
    CommClose();
    ASSERT_EQ(ConfigCommParameterCom(name.c_str(), 57600, 8, 0, 0, 0, 0), 1);
    vorlix::testing::expect_link_check("reopened");
}

// The first call is under way when the server goes, 200 ms in, and must end within the 2000 ms
// that link_check passes as its timeout. The second starts with the connection already lost and
// gets 100 ms, far less than a wait for a reply would take.
TEST_P(NetworkLink, LostConnectionFailsWithinTheTimeoutAndThenAtOnce) {
    // The reply starts, then the server goes away before the rest of the header.
    ASSERT_TRUE(control("fault split 8 3000"));
    std::thread vanish([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server->stop();
    });
    const auto started = std::chrono::steady_clock::now();
    uint16_t status = 0;
    EXPECT_NE(vorlix::testing::link_check(&status), VORLIX_COMMON_OK);
    // Taken before the join so that waiting for the thread doesn't count. Only EXPECT checks stand
    // between the thread's start and its join: an ASSERT could leave the test early and destroy a
    // thread still joinable, which ends the process.
    const auto took = std::chrono::steady_clock::now() - started;
    vanish.join();
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << "within the caller's timeout";

    const auto again = std::chrono::steady_clock::now();
    EXPECT_NE(vorlix::testing::link_check(&status), VORLIX_COMMON_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(100))
        << "the write to a closed connection fails at once";
}

TEST(NetworkPorts, RefusedNamesAndConnectionsFailCleanly) {
    // A free port with no listener: refused at once, well within the connect bound.
    vorlix::sim::Module module;
    uint16_t closed_port = 0;
    {
        // The inner block ends the probe and so gives its port back, leaving a number on which
        // nothing listens.
        vorlix::sim::TcpServer probe(module);
        std::string error;
        ASSERT_TRUE(probe.start("127.0.0.1", 0, &error)) << error;
        closed_port = probe.port();
    }
    const std::string refused = "socket://127.0.0.1:" + std::to_string(closed_port);
    // The first name is well formed and fails at the connection, the next four fail in parsing,
    // and COM0 is a local name that can't be opened. The array holds bare pointers, so the string
    // refused has to outlive it.
    const char* names[] = {refused.c_str(),         "tcp://127.0.0.1:80",      "socket://127.0.0.1",
                           "rfc2217://127.0.0.1:0", "socket://127.0.0.1:80/x", "COM0"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(ConfigCommParameterCom(name, 115200, 8, 0, 0, 0, 0), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started,
                  std::chrono::milliseconds(vorlix::platform::kNetworkConnectTimeoutMs));
    }
}

// The TCP connection itself can be made here, so the failure comes from the Telnet negotiation
// that an rfc2217 open needs.
TEST(NetworkPorts, AServerWithoutTheComPortOptionIsRefusedForRfc2217) {
    vorlix::sim::Module module;
    vorlix::sim::TcpServer raw(module, vorlix::sim::TcpProtocol::Raw);
    std::string error;
    ASSERT_TRUE(raw.start("127.0.0.1", 0, &error)) << error;
    // A raw server never answers the negotiation: the open gives up after its answer bound.
    const std::string name = "rfc2217://127.0.0.1:" + std::to_string(raw.port());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ConfigCommParameterCom(name.c_str(), 115200, 8, 0, 0, 0, 0), 0);
    // The extra 1000 ms leave room for connecting and for a busy machine on top of the answer
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(vorlix::platform::kNetworkAnswerTimeoutMs + 1000));
    raw.stop();
}

}  // namespace
