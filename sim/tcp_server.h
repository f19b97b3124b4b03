// Serves a simulated module over TCP, one host connection at a time: raw, as a serial device
// server's raw port does, or with the Telnet COM port control (RFC 2217).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "module_server.h"
#include "sim_module.h"

namespace vorlix::sim {

enum class TcpProtocol : uint8_t { Raw, Rfc2217 };

class TcpServer {
  public:
    TcpServer(Module& module, TcpProtocol protocol = TcpProtocol::Raw);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Listens on `host` (a numeric address) and `port` (0: a free one) and starts answering;
    // false with the reason in `error`.
    bool start(const std::string& host, uint16_t port, std::string* error);
    void stop();
    // The port listened on (the one chosen when 0 was asked for).
    uint16_t port() const { return port_; }
    // Bytes written to hosts so far (data bytes, before any Telnet escaping).
    uint64_t bytes_sent() const { return server_.bytes_sent(); }

  private:
    void run();

    ModuleServer server_;
    TcpProtocol protocol_;
    uintptr_t listener_;  // the listening socket (a SOCKET or a descriptor)
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// Parses the HOST:PORT of --listen (PORT 0: a free one); false with the reason in `error`.
bool parse_listen_address(const std::string& text, std::string* host, uint16_t* port,
                          std::string* error);

}  // namespace vorlix::sim
