// Library start-up on Windows: the socket layer (version 1.1) must start, or the library does not
// load. Nothing here waits on another thread; the message box is the one thing shown.
// winsock2.h must come before windows.h.
#include <winsock2.h>
// (kept apart so include sorting leaves the order alone)
#include <windows.h>

#include "platform/platform.h"
#include "platform/socket_layer.h"

namespace {

class WinSock final : public vorlix::platform::SocketLayer {
  public:
    bool start(bool* version_ok) override {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return false;
        *version_ok = LOBYTE(data.wVersion) == 1 && HIBYTE(data.wVersion) == 1;
        return true;
    }
    void clean_up() override { WSACleanup(); }
    void tell_user(const char* message) override {
        vorlix::platform::native().host->message_box(message);
    }
};

WinSock g_sockets;
vorlix::platform::SocketLayerLife g_socket_life;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) return g_socket_life.attach(g_sockets) ? TRUE : FALSE;
    // A non-null `reserved` on detach: the process is ending, and its sockets with it.
    if (reason == DLL_PROCESS_DETACH) g_socket_life.detach(g_sockets, reserved != nullptr);
    return TRUE;
}
