// Library start-up on Windows: the socket layer (version 1.1) must start, or the library does not
// load.
// winsock2.h must come before windows.h.
#include <winsock2.h>
// (kept apart so include sorting leaves the order alone)
#include <windows.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
            vorlix::platform::native().host->message_box("Windows Sockets could not be started.");
            return FALSE;
        }
        if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
            WSACleanup();
            vorlix::platform::native().host->message_box("Windows Sockets 1.1 is not available.");
            return FALSE;
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        WSACleanup();
    }
    return TRUE;
}
