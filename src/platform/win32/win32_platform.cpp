// Win32 backend: the communications API on overlapped handles, performance counter, message box;
// SCSI pass-through in win32_scsi.cpp.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/network_serial.h"
#include "platform/platform.h"
#include "platform/win32/win32_scsi.h"

namespace vorlix::platform {

namespace {

class Win32Clock final : public Clock {
  public:
    uint64_t now_us() override {
        LARGE_INTEGER frequency, counter;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&counter);
        return static_cast<uint64_t>(counter.QuadPart / frequency.QuadPart) * 1000000u +
               static_cast<uint64_t>(counter.QuadPart % frequency.QuadPart) * 1000000u /
                   static_cast<uint64_t>(frequency.QuadPart);
    }
    void sleep_us(uint64_t us) override { Sleep(static_cast<DWORD>((us + 999) / 1000)); }
};

BYTE stop_bits_code(StopBits s) {
    switch (s) {
        case StopBits::One:
            return ONESTOPBIT;
        case StopBits::OneAndHalf:
            return ONE5STOPBITS;
        case StopBits::Two:
            return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

StopBits stop_bits_of(BYTE code) {
    return code == ONE5STOPBITS  ? StopBits::OneAndHalf
           : code == TWOSTOPBITS ? StopBits::Two
                                 : StopBits::One;
}

BYTE parity_code(Parity p) {
    switch (p) {
        case Parity::None:
            return NOPARITY;
        case Parity::Odd:
            return ODDPARITY;
        case Parity::Even:
            return EVENPARITY;
        case Parity::Mark:
            return MARKPARITY;
        case Parity::Space:
            return SPACEPARITY;
    }
    return NOPARITY;
}

Parity parity_of(BYTE code) {
    switch (code) {
        case ODDPARITY:
            return Parity::Odd;
        case EVENPARITY:
            return Parity::Even;
        case MARKPARITY:
            return Parity::Mark;
        case SPACEPARITY:
            return Parity::Space;
        default:
            return Parity::None;
    }
}

class Win32SerialDevice final : public SerialDevice {
  public:
    Win32SerialDevice(HANDLE port, HANDLE read_event, HANDLE write_event) : port_(port) {
        read_overlap_.hEvent = read_event;
        write_overlap_.hEvent = write_event;
    }
    ~Win32SerialDevice() override { close(); }

    bool set_queue_sizes(uint32_t input, uint32_t output) override {
        return SetupComm(port_, input, output) != 0;
    }

    bool get_timeouts(SerialTimeouts* out) override {
        COMMTIMEOUTS t{};
        if (!GetCommTimeouts(port_, &t)) return false;
        *out = {t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
        return true;
    }

    bool set_timeouts(const SerialTimeouts& s) override {
        COMMTIMEOUTS t{s.read_interval, s.read_multiplier, s.read_constant, s.write_multiplier,
                       s.write_constant};
        return SetCommTimeouts(port_, &t) != 0;
    }

    bool get_settings(SerialSettings* out) override {
        if (!GetCommState(port_, &dcb_)) return false;
        out->baud_rate = dcb_.BaudRate;
        out->data_bits = dcb_.ByteSize;
        out->stop_bits = stop_bits_of(dcb_.StopBits);
        out->parity = parity_of(dcb_.Parity);
        out->binary = dcb_.fBinary != 0;
        out->parity_check = dcb_.fParity != 0;
        return true;
    }

    bool set_settings(const SerialSettings& s) override {
        // Every DCB field we do not set stays as the driver reported it.
        dcb_.BaudRate = s.baud_rate;
        dcb_.ByteSize = s.data_bits;
        dcb_.fBinary = s.binary ? 1 : 0;
        dcb_.fParity = s.parity_check ? 1 : 0;
        dcb_.StopBits = stop_bits_code(s.stop_bits);
        dcb_.Parity = parity_code(s.parity);
        return SetCommState(port_, &dcb_) != 0;
    }

    bool clear_errors(uint32_t* queued) override {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port_, &errors, &status)) {
            *queued = 0;
            return false;
        }
        *queued = status.cbInQue;
        return true;
    }

    bool read_queued(uint8_t* block, uint32_t max, uint32_t* got) override {
        *got = 0;
        // Never issue an empty read: on some drivers it stays pending until data arrives.
        if (max == 0) return true;
        DWORD n = 0;
        if (ReadFile(port_, block, max, &n, &read_overlap_)) {
            *got = n;
            return true;
        }
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (!GetOverlappedResult(port_, &read_overlap_, &n, TRUE)) return false;
        *got = n;
        return true;
    }

    bool write(const uint8_t* block, uint32_t length, uint32_t* written) override {
        DWORD n = 0;
        *written = 0;
        if (!WriteFile(port_, block, length, &n, &write_overlap_)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            if (!GetOverlappedResult(port_, &write_overlap_, &n, TRUE)) return false;
        }
        *written = n;
        return true;
    }

    void wait_input(uint64_t timeout_us) override {
        // The comm API has no readiness wait that works on every driver: poll the queue.
        Win32Clock clock;
        const uint64_t deadline = clock.now_us() + timeout_us;
        for (;;) {
            uint32_t queued = 0;
            if (clear_errors(&queued) && queued > 0) return;
            uint64_t now = clock.now_us();
            if (now >= deadline) return;
            Sleep(1);
        }
    }

    bool close() override {
        if (port_ == INVALID_HANDLE_VALUE) return false;
        BOOL ok = CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
        if (read_overlap_.hEvent != nullptr) ok = CloseHandle(read_overlap_.hEvent);
        if (write_overlap_.hEvent != nullptr) ok = CloseHandle(write_overlap_.hEvent);
        read_overlap_.hEvent = nullptr;
        write_overlap_.hEvent = nullptr;
        return ok != 0;
    }

  private:
    HANDLE port_;
    OVERLAPPED read_overlap_{};
    OVERLAPPED write_overlap_{};
    DCB dcb_{};
};

class Win32SerialSystem final : public SerialSystem {
  public:
    std::unique_ptr<SerialDevice> open(const std::string& device_name) override {
        HANDLE read_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE write_event = read_event ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
        if (write_event == nullptr) {
            if (read_event) CloseHandle(read_event);
            return nullptr;
        }
        HANDLE port =
            CreateFileA(device_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            CloseHandle(read_event);
            CloseHandle(write_event);
            return nullptr;
        }
        return std::make_unique<Win32SerialDevice>(port, read_event, write_event);
    }

    bool port_exists(uint32_t number) override {
        char name[16];
        std::snprintf(name, sizeof name, "COM%u", number);
        COMMCONFIG config{};
        DWORD size = sizeof config;
        return GetDefaultCommConfigA(name, &config, &size) != 0;
    }
};

class Win32HostServices final : public HostServices {
  public:
    void message_box(const std::string& text) override {
        int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
        std::vector<wchar_t> wide(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
        if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
        MessageBoxW(nullptr, wide.data(), L"", MB_OK);
    }
    std::string executable_path() override {
        std::vector<char> path(MAX_PATH);
        for (;;) {
            DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (n == 0) return {};
            if (n < path.size()) return std::string(path.data(), n);
            path.resize(path.size() * 2);
        }
    }
    char folder_separator() override { return '\\'; }
};

}  // namespace

std::string environment_variable(const char* name) {
    // The process's own block, not a runtime's copy of it: the host may run on another runtime.
    std::string value(256, '\0');
    for (;;) {
        DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

Platform& native() {
    static Win32Clock clock;
    static Win32SerialSystem local_serial;
    static SerialSystemWithNetwork serial(local_serial, native_sockets(), clock);
    static Win32HostServices host;
    static Platform platform{&clock, &serial, &host, &win32_scsi_system()};
    return platform;
}

}  // namespace vorlix::platform
