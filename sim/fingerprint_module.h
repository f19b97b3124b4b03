// The simulated fingerprint module: a template store, feature buffers, virtual fingers on the
// sensor, matching and search, the module's settings and blocks, and a flash area for firmware
// updates. Installs its handlers on a Module and keeps them across resets.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "sim_module.h"

namespace vorlix::sim {

namespace fp_status {
constexpr uint16_t kOk = 0x00;
constexpr uint16_t kNoFinger = 0x02;
constexpr uint16_t kNoMatch = 0x08;
constexpr uint16_t kNotFound = 0x09;
constexpr uint16_t kMergeFailed = 0x0A;
constexpr uint16_t kBadSlot = 0x0B;
constexpr uint16_t kEmpty = 0x0C;
constexpr uint16_t kWrongPassword = 0x13;
constexpr uint16_t kFlashRange = 0x18;
constexpr uint16_t kBadParameter = 0x1A;
constexpr uint16_t kCrcMismatch = 0x1B;
}  // namespace fp_status

class FingerprintModule {
  public:
    static constexpr uint16_t kSlots = 3000;
    static constexpr uint32_t kFlashSize = 256 * 1024;
    static constexpr uint16_t kMatchThreshold = 50;
    static constexpr size_t kTemplateSize = 810;

    explicit FingerprintModule(Module& module);
    FingerprintModule(const FingerprintModule&) = delete;
    FingerprintModule& operator=(const FingerprintModule&) = delete;

    // Virtual fingers: a finger number (1 and up) on the sensor, or none.
    void place_finger(uint32_t finger);
    void lift_finger();
    // The flash contents (tests).
    Bytes flash(uint32_t address, uint32_t length) const;

    // Feature template of a finger as one capture sees it: the same finger gives templates that
    // agree in most bytes, different fingers in almost none.
    static Bytes features(uint32_t finger, uint32_t capture, size_t size = kTemplateSize);
    // Match score of two templates: 0 (nothing alike) to 1000 (identical).
    static uint16_t score(const Bytes& a, const Bytes& b);

  private:
    void install(Module& module);
    void clear_state();
    Answer dispatch(uint16_t code, const Request& r);

    Module& module_;  // its image sensor learns what each capture saw
    mutable std::mutex mutex_;
    std::optional<uint32_t> finger_;
    std::optional<uint32_t> captured_;
    uint32_t captures_ = 0;
    std::map<uint32_t, Bytes> buffers_;
    std::map<uint16_t, Bytes> store_;
    uint32_t address_ = 0;
    uint32_t password_ = 0;
    uint32_t baud_ = 115200;
    uint32_t id_number_ = 0;
    uint32_t random_state_ = 0x12345678;
    Bytes notebook_;
    Bytes parameters_;
    Bytes factory_;
    Bytes grey_;
    Bytes grey_temp_;
    Bytes test_state_;
    Bytes flash_;
    Bytes block_upload_;
};

}  // namespace vorlix::sim
