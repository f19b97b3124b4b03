// CreateMac on arbitrary data, lengths and keys, every block exactly as large as stated: the
// result is refused or agrees with the MAC chained by hand from the single-block DES exports.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "vorlix/crypto.h"

using vorlix::fuzzing::fail;

// Builds a message, key and initial block from the input, calls CreateMac and recomputes the MAC
// independently. Lengths that are zero or not a multiple of 8, and keys not of 8 or 16 bytes, must
// be refused with the output left alone. Otherwise the message is chained block by block and the
// two results must match.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorlix::fuzzing::FuzzInput in(data, size);
    const uint8_t length = in.u8();
    const uint8_t key_length = in.u8();
    auto message = std::make_unique<uint8_t[]>(length);
    auto key = std::make_unique<uint8_t[]>(key_length);
    uint8_t initial[8], mac[8];
    for (uint8_t& b : initial) b = in.u8();
    for (size_t i = 0; i < key_length; ++i) key[i] = in.u8();
    for (size_t i = 0; i < length; ++i) message[i] = in.u8();
    // A known fill makes a write during a refusal visible.
    std::memset(mac, 0xA5, sizeof mac);

    const int result = CreateMac(message.get(), length, initial, key.get(), key_length, mac);
    const bool acceptable = length != 0 && length % 8 == 0 && (key_length == 8 || key_length == 16);
    if (result != (acceptable ? 1 : 0)) fail("refusal disagrees with the documented limits");
    if (!acceptable) {
        for (uint8_t b : mac) {
            if (b != 0xA5) fail("mac written on a refusal");
        }
        return 0;
    }
    uint8_t chain[8];
    for (size_t i = 0; i < 8; ++i) chain[i] = message[i] ^ initial[i];
    // Each pass encrypts the previous block before mixing in the next. With length 24 it runs at 8
    // and 16, leaving the last block for the final step.
    for (size_t at = 8; at < length; at += 8) {
        // Uses only the first 8 key bytes, even for a 16-byte key; the whole key matters only in
        // the final encryption.
        des(chain, key.get(), chain, VORLIX_DES_ENCRYPT);
        for (size_t i = 0; i < 8; ++i) chain[i] ^= message[at + i];
    }
    if (key_length == 8) {
        des(chain, key.get(), chain, VORLIX_DES_ENCRYPT);
    } else {
        D3des(chain, key.get(), chain, VORLIX_DES_ENCRYPT);
    }
    if (std::memcmp(chain, mac, 8) != 0) fail("MAC disagrees with the chained blocks");
    return 0;
}
