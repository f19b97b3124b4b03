// Serial ports behind a serial device server: "socket://HOST:PORT" carries the line raw over TCP,
// "rfc2217://HOST:PORT" adds the Telnet COM port control, through which the line's settings
// reach the server's port. Portable: the TCP connection comes from a SocketSystem.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vorlix::platform {

enum class NetworkScheme : uint8_t { Raw, Rfc2217 };

struct NetworkPortName {
    NetworkScheme scheme = NetworkScheme::Raw;
    std::string host;  // a name, a dotted IPv4 address or an IPv6 address (without brackets)
    uint16_t port = 0;
};

enum class PortNameForm : uint8_t {
    Local,       // a COM name or device path: the system's serial ports
    Network,     // a valid network port name
    BadNetwork,  // URL-shaped ("scheme://..."), but not a valid network port name
};

// Tells a network port name from a local one and parses it; `error` says what is wrong with a
// BadNetwork name.
PortNameForm parse_port_name(const std::string& name, NetworkPortName* out, std::string* error);

// Longest a connect, and each wait for a server's answer while a port opens, may take.
constexpr uint32_t kNetworkConnectTimeoutMs = 3000;
constexpr uint32_t kNetworkAnswerTimeoutMs = 3000;

// Opens a network serial port over a connection from `sockets` (for rfc2217, after the server
// took the COM port option); null on failure.
std::unique_ptr<SerialDevice> open_network_serial(const NetworkPortName& name,
                                                  SocketSystem& sockets, Clock& clock);

// The system's serial ports plus the network ones: network names go to `sockets`, every other
// name to `local` exactly as before.
class SerialSystemWithNetwork final : public SerialSystem {
  public:
    SerialSystemWithNetwork(SerialSystem& local, SocketSystem& sockets, Clock& clock)
        : local_(local), sockets_(sockets), clock_(clock) {}
    std::unique_ptr<SerialDevice> open(const std::string& device_name) override;
    bool port_exists(uint32_t number) override { return local_.port_exists(number); }

  private:
    SerialSystem& local_;
    SocketSystem& sockets_;
    Clock& clock_;
};

}  // namespace vorlix::platform
