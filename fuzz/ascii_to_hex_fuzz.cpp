// AsciiToHex on arbitrary text: the output block is exactly (length + 1) / 2 bytes, and the
// result matches a plain reading of the digits.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "vorlix/crypto.h"

using vorlix::fuzzing::fail;

namespace {

int digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto length = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    // A heap block of exactly the input's length lets a memory checker catch a read even one byte
    // past the text.
    auto text = std::make_unique<uint8_t[]>(length);
    if (length != 0) std::memcpy(text.get(), data, length);
    // Rounds up, so an odd last digit gets a byte of its own: 5 digits need 3 bytes.
    const size_t out_size = (size_t{length} + 1) / 2;
    auto out = std::make_unique<uint8_t[]>(out_size);
    // The fill and the 0xBEEF below are marks: if either has changed after a refusal, the call
    // wrote output it should have left alone.
    std::memset(out.get(), 0xA5, out_size);
    uint16_t out_length = 0xBEEF;

    const int result = AsciiToHex(text.get(), length, out.get(), &out_length);

    std::vector<int> values;
    // Stops after the first non-digit, so the last value alone tells whether the whole text was
    // digits. Empty text counts as valid and must give zero bytes.
    for (uint16_t i = 0; i < length && (values.empty() || values.back() >= 0); ++i) {
        values.push_back(digit(data[i]));
    }
    const bool all_digits = values.empty() || values.back() >= 0;
    if (result != (all_digits ? 1 : 0)) fail("result disagrees with the digits");
    if (!all_digits) {
        if (out_length != 0xBEEF) fail("out_length written on a refusal");
        for (size_t i = 0; i < out_size; ++i) {
            if (out[i] != 0xA5) fail("out written on a refusal");
        }
        return 0;
    }
    if (out_length != out_size) fail("byte count");
    for (size_t j = 0; j < out_size; ++j) {
        const int high = values[2 * j];
        // A missing last digit reads as zero in the low half: "ABC" must give AB C0.
        const int low = 2 * j + 1 < values.size() ? values[2 * j + 1] : 0;
        if (out[j] != static_cast<uint8_t>(high << 4 | low)) fail("wrong byte");
    }
    return 0;
}
