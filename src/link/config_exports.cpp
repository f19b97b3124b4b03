// Link selection, status and version exports.
#include <cstring>

#include "library_state.h"
#include "no_throw.h"
#include "platform/network_serial.h"
#include "trace.h"
#include "vorlix/link.h"

using namespace vorlix;

namespace {

// Turns a stored handle back into the opaque pointer type of the interface;
// SetDeviceToClasicProtocol does the opposite cast.
VORLIX_HANDLE to_handle(uintptr_t h) { return reinterpret_cast<VORLIX_HANDLE>(h); }

// A name that starts with '/' is a device path; "socket://" and "rfc2217://" name network ports;
// otherwise "COMn" names the port number.
std::string serial_device_name(const char* port_name) {
    // The null test has to come before each look at the name. A null name falls through both tests
    // and is left to port_number.
    if (port_name != nullptr && port_name[0] == '/') return port_name;
    // Network port names go down whole; so do URL-shaped names, for the platform to refuse.
    platform::NetworkPortName network;
    std::string error;
    // A name the parser classes as Local, such as "COM3", goes on to the port number look-up.
    // Whatever else it finds, a parse error included, returns the name unchanged, and `network`
    // and `error` are dropped.
    if (port_name != nullptr &&
        platform::parse_port_name(port_name, &network, &error) != platform::PortNameForm::Local) {
        return port_name;
    }
    return SerialPort::device_name(SerialPort::port_number(port_name));
}

// Takes up the trace settings; out of memory, tracing stays as it was.
void configure_trace() {
    // The bool exists because failing_on_throw has to return something; a failure here does not
    // stop the export that called.
    failing_on_throw(false, [] {
        trace::configure();
        return true;
    });
}

}  // namespace

// Opens the serial link and selects it for later exchanges. The baud rate is tested before the
// lock and before any close, so a refused rate leaves the current link as it was. After a failed
// open the USB link is already closed, while address, password and transport kind keep their
// former values.
VORLIX_API int ConfigCommParameterCom(const char* port_name, uint32_t baud_rate, uint8_t data_bits,
                                      uint8_t stop_bits, uint8_t parity, uint32_t device_address,
                                      uint32_t password) {
    configure_trace();
    if (baud_rate < kMinBaudRate) return 0;
    const LinkGuard guard;
    LibraryState& s = state();
    s.usb.close();
    SerialConfig config{baud_rate, data_bits, stop_bits, parity};
    // Building the device name allocates too, so it sits inside the guarded body together with the
    // open.
    if (!failing_on_throw(false, [&] {
            return s.serial.open(serial_device_name(port_name), config, SettingsFailure::KeepOpen);
        })) {
        return 0;
    }
    // build_request puts these two into each frame, and the kind steers the dispatch functions.
    // They change only once the port is open.
    s.device_address = device_address;
    s.password = password;
    s.transport_kind = transport::kSerial;
    return 1;
}

// Drops the present USB handle before searching for a device. The transport kind is not touched,
// so a selected serial link stays selected.
VORLIX_API int OpenUDisk(void) {
    const LinkGuard guard;
    LibraryState& s = state();
    s.usb.close();
    return s.usb.device_search() ? 1 : 0;
}

VORLIX_API int ConfigCommParameterUDisk(uint32_t device_address, uint32_t password) {
    configure_trace();
    const LinkGuard guard;
    LibraryState& s = state();
    s.serial.close();
    // Takes the link lock a second time on this thread, which the recursive mutex allows. On
    // failure the settings below keep their old values.
    if (!OpenUDisk()) return 0;
    s.password = password;
    s.transport_kind = transport::kUsbDisk;
    s.device_address = device_address;
    return 1;
}

VORLIX_API void CloseUDisk(void) {
    const LinkGuard guard;
    state().usb.close();
}

// Closes both links whichever is selected. Address, password, timeout and transport kind survive
// for the next open.
VORLIX_API void CommClose(void) {
    const LinkGuard guard;
    state().serial.close();
    state().usb.close();
    trace::flush();
}

// The exchange functions take their timeout as an argument and do not read this field.
VORLIX_API void SetTimeOutValue(uint16_t timeout_ms) {
    const LinkGuard guard;
    state().timeout_ms = timeout_ms;
}

VORLIX_API int GetTimeOutValue(void) {
    const LinkGuard guard;
    return state().timeout_ms;
}

// This and GetLastCommSystemErr lock separately, so another thread's command may run between the
// two reads.
VORLIX_API uint32_t GetLastCommErr(void) {
    const LinkGuard guard;
    return state().errors.link;
}

VORLIX_API uint32_t GetLastCommSystemErr(void) {
    const LinkGuard guard;
    return state().errors.system;
}

// Needs no lock: the text is a constant, not part of the state.
VORLIX_API const char* GetDLLVersion(void) { return kVersionText; }

VORLIX_API void SetDeviceToClasicProtocol(VORLIX_HANDLE device) {
    const LinkGuard guard;
    state().usb.set_handle(reinterpret_cast<uintptr_t>(device));
}

VORLIX_API VORLIX_HANDLE GetDeviceFromClasicProtocol(void) {
    const LinkGuard guard;
    return to_handle(state().usb.handle());
}
