// The frame check and the frame length check on arbitrary bytes: no read outside what is
// available, and the two checks agree with each other and with the CRC.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "link/bytes.h"
#include "link/frame.h"

using namespace vorlix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so the sanitizer sees any read past the end.
    auto frame = std::make_unique<uint8_t[]>(size);
    if (size != 0) std::memcpy(frame.get(), data, size);

    const bool valid = check_frame(frame.get(), size);
    const int32_t length = check_frame_length(frame.get(), size);

    if (length != -1) {
        if (length < static_cast<int32_t>(kFrameOverhead) || static_cast<size_t>(length) > size) {
            fuzzing::fail("frame length outside what was available");
        }
        if (static_cast<size_t>(length) != get_u16(frame.get() + kLengthOffset) + kFrameOverhead) {
            fuzzing::fail("frame length disagrees with the length field");
        }
        const size_t covered = static_cast<size_t>(length) - 2;
        if (crc16(frame.get(), covered) != get_u16(frame.get() + covered)) {
            fuzzing::fail("frame length accepted a wrong CRC");
        }
    }
    const bool marked = size >= 2 && frame[0] == kMarker0 && frame[1] == kMarker1;
    if (valid != (marked && length != -1)) fuzzing::fail("frame check and length check disagree");
    return 0;
}
