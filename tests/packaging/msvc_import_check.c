/* Linked with lld-link against Vorlix.lib the way Microsoft's linker links a program, without any
 * C runtime: it calls only exports of Vorlix.dll and three of kernel32. Prints one line and ends 0
 * when the exports gave the known answers. */
#include <vorlix/vorlix.h>

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long length,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void start(void) {
    static const uint8_t digits[] = "123456789";
    const char* version = GetDLLVersion();
    int ok = GetCRC16(digits, 9) == 0x31C3 && version != 0 && version[0] == 'V';
    const char* text = ok ? "Vorlix.lib: exports reached\n" : "Vorlix.lib: wrong answers\n";
    unsigned long length = 0, written = 0;
    while (text[length] != 0) ++length;
    WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
    ExitProcess(ok ? 0 : 1);
}
