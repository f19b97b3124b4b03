/*
 * Answers the command set of a simulated fingerprint module, with virtual fingers in place of a
 * sensor. Each code in the table is routed to dispatch, which holds the mutex for the whole
 * command, checks password and address, and then acts on the shared state. The usual path is a
 * finger placed, captured, turned into feature bytes in a numbered buffer, copied from buffer 1 to
 * a slot, and later compared with the stored slots. Features are computed from the finger number
 * and a running capture count, so captures of one finger are alike but not equal, and matching
 * simply counts equal bytes.
 */
#include "fingerprint_module.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "crc32.h"
#include "link/bytes.h"

namespace vorlix::sim {

namespace {

// install registers these codes and no others, so a new case in dispatch also needs an entry here.
// A code listed without a case reaches the default branch and is accepted with an empty answer.
constexpr uint16_t kCodes[] = {
    0x0301, 0x0320, 0x0335, 0x0390, 0x0339, 0x0302, 0x0304, 0x0303, 0x0331, 0x032F, 0x0330, 0x03A0,
    0x0333, 0x0338, 0x0337, 0x0332, 0x0126, 0x0132, 0x0125, 0x0322, 0x0323, 0x0308, 0x0325, 0x0344,
    0x0326, 0x0336, 0x0328, 0x0351, 0x032B, 0x0350, 0x0352, 0x0321, 0x0329, 0x032A, 0x0327, 0x0600,
    0x0345, 0x0356, 0x0357, 0x0401, 0x0400, 0x032E, 0x0355, 0x032C, 0x032D, 0x0343, 0x0342, 0x8801,
    0x8802, 0x8901, 0x8902, 0x0185, 0x018F, 0x0187, 0x0186, 0x018B, 0x018C, 0x018A, 0x018D, 0x0389,
    0x0334, 0x038B, 0x0120, 0x0123, 0x0121, 0x0122, 0x0124, 0x0397, 0x0191, 0x0190, 0x03D0, 0x03D2,
    0x0370, 0x010B, 0x033C, 0x033D, 0x033E, 0x0341, 0x0380, 0x0307, 0x0131, 0x0130};

constexpr char kVersion[] = "vorlix-sim fingerprint module 1.0";
constexpr char kFactory[] = "vorlix-sim factory block";
constexpr size_t kBlock = 1024;

// Two 16-bit values in one payload; searches use it for slot then score, stores for slot then 0.
Bytes u16_pair(uint16_t a, uint16_t b) {
    Bytes out(4);
    put_u16(out.data(), a);
    put_u16(out.data() + 2, b);
    return out;
}

Bytes u32_bytes(uint32_t v) {
    Bytes out(4);
    put_u32(out.data(), v);
    return out;
}

Bytes u16_bytes(uint16_t v) {
    Bytes out(2);
    put_u16(out.data(), v);
    return out;
}

// Longer text is cut at size and shorter text is filled with zeros, so a terminating zero is
// present only when the text is shorter than the block.
Bytes text_block(const char* text, size_t size) {
    Bytes out(size, 0);
    std::memcpy(out.data(), text, std::min(size, std::strlen(text)));
    return out;
}

// A small deterministic generator for feature bytes.
uint32_t next(uint32_t& x) {
    // The state is passed by reference and advances with each call. Zero would stay zero for ever,
    // so a seed must not be zero.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Fields beyond the end of the request read as 0, so a case that does not check the length itself
// treats a missing buffer or slot number as 0.
uint32_t u32_at(const Bytes& d, size_t at) { return d.size() >= at + 4 ? get_u32(&d[at]) : 0; }
uint16_t u16_at(const Bytes& d, size_t at) { return d.size() >= at + 2 ? get_u16(&d[at]) : 0; }

}  // namespace

// Both callbacks capture this, so the object must stay alive as long as the module may call them.
// The behaviour releases the mutex before install, so the lock is not held while handlers are
// being registered.
FingerprintModule::FingerprintModule(Module& module) : module_(module) {
    clear_state();
    module.add_behaviour([this](Module& m) {
        {
            std::lock_guard lock(mutex_);
            clear_state();
        }
        install(m);
    });
    module.add_control("finger", [this](std::istream& in, std::string* error) {
        std::string what;
        in >> what;
        if (what == "lift") {
            lift_finger();
            return true;
        }
        uint32_t n = 0;
        // The order matters: the number is read only after "place", and a failed read or a zero
        // falls through to the usage message.
        if (what == "place" && (in >> n) && n != 0) {
            place_finger(n);
            return true;
        }
        *error = "finger place N (N >= 1) | finger lift";
        return false;
    });
}

// Takes no lock itself: the constructor calls it before any callback exists, and the behaviour
// calls it with the mutex held. random_state_ is left alone, so the random numbers run on.
// Afterwards requests must carry address 0 and password 0 again.
void FingerprintModule::clear_state() {
    finger_.reset();
    captured_.reset();
    captures_ = 0;
    buffers_.clear();
    store_.clear();
    address_ = 0;
    password_ = 0;
    baud_ = 115200;
    id_number_ = 0;
    // 256 pages of 32 bytes, so any one-byte page number is within range.
    notebook_.assign(256 * 32, 0);
    parameters_.assign(100, 0);
    parameters_[0] = 3;  // security level
    factory_ = text_block(kFactory, 40);
    grey_.assign(32, 0x80);
    grey_temp_.assign(32, 0x80);
    test_state_.assign(100, 0);
    flash_.assign(kFlashSize, 0xFF);
    block_upload_.clear();
}

void FingerprintModule::install(Module& module) {
    for (uint16_t code : kCodes) {
        module.set_handler(code, [this, code](const Request& r) { return dispatch(code, r); });
    }
}

void FingerprintModule::place_finger(uint32_t finger) {
    std::lock_guard lock(mutex_);
    finger_ = finger;
}

// Only the finger on the sensor goes away; captured_ stays, so features can still be generated
// from the last capture.
void FingerprintModule::lift_finger() {
    std::lock_guard lock(mutex_);
    finger_.reset();
}

Bytes FingerprintModule::flash(uint32_t address, uint32_t length) const {
    std::lock_guard lock(mutex_);
    // The length is compared with the space left, because address + length could wrap in 32 bits
    // and pass. A range that does not fit gives an empty result.
    if (address > flash_.size() || length > flash_.size() - address) return {};
    return Bytes(flash_.begin() + address, flash_.begin() + address + length);
}

Bytes FingerprintModule::features(uint32_t finger, uint32_t capture, size_t size) {
    Bytes out(size);
    // The base bytes depend on the finger alone; adding 1 keeps finger 0 from seeding the
    // generator with zero.
    uint32_t x = finger * 2654435761u + 1;
    for (auto& b : out) b = static_cast<uint8_t>(next(x));
    // One byte in sixteen differs from capture to capture.
    uint32_t y = (finger << 16) ^ (capture * 40503u) ^ 0x9E3779B9u;
    // The changed positions start at an offset of 0 to 15 and repeat every 16 bytes; the | 1 makes
    // the mask non-zero, so each of them really changes. Over whole groups of 16, two captures
    // with different offsets agree in 14 of 16 bytes, a score of 875.
    for (size_t i = next(y) % 16; i < size; i += 16) out[i] ^= static_cast<uint8_t>(next(y) | 1);
    return out;
}

// Share of equal bytes in thousandths, 0 to 1000, over the shorter of the two templates; the tail
// of the longer one is ignored. An empty template scores 0, which also avoids a division by zero.
uint16_t FingerprintModule::score(const Bytes& a, const Bytes& b) {
    const size_t n = std::min(a.size(), b.size());
    if (n == 0) return 0;
    size_t same = 0;
    for (size_t i = 0; i < n; ++i) same += a[i] == b[i];
    return static_cast<uint16_t>(same * 1000 / n);
}

Answer FingerprintModule::dispatch(uint16_t code, const Request& r) {
    std::lock_guard lock(mutex_);
    using namespace fp_status;
    const Bytes& d = r.data;
    // Checked before any command, so a refused request changes nothing. A wrong address gets the
    // same status as a wrong password.
    if (r.password != password_ || r.device_address != address_) return {kWrongPassword, {}};
    // Null means that the buffer was never filled; a buffer holding zero bytes is still found. The
    // pointer refers to shared state and is used only while dispatch holds the lock.
    auto buffer = [&](uint32_t n) -> Bytes* {
        auto it = buffers_.find(n);
        return it == buffers_.end() ? nullptr : &it->second;
    };
    auto gen = [&](uint32_t into) -> Answer {
        // The captured finger wins over the one now on the sensor, so a finger can be lifted after
        // capture, and a newly placed one counts only after another capture or a reset.
        std::optional<uint32_t> source = captured_ ? captured_ : finger_;
        if (!source) return {kNoFinger, {}};
        buffers_[into] = features(*source, ++captures_);
        return {};
    };
    auto search = [&](const Bytes& probe) -> Answer {
        uint16_t best_slot = 0, best = 0;
        for (const auto& [slot, tpl] : store_) {
            uint16_t s = score(probe, tpl);
            // The strict comparison keeps the slot visited first when scores tie. Below the
            // threshold the answer carries slot 0 but still the best score reached.
            if (s > best) best = s, best_slot = slot;
        }
        if (best < kMatchThreshold) return {kNotFound, u16_pair(0, best)};
        return {kOk, u16_pair(best_slot, best)};
    };
    // The source is always buffer 1, and an existing template in the slot is replaced.
    auto store_from_buffer = [&](uint16_t slot) -> Answer {
        if (slot >= kSlots) return {kBadSlot, u16_pair(slot, 0)};
        Bytes* b = buffer(1);
        if (b == nullptr) return {kEmpty, u16_pair(slot, 0)};
        store_[slot] = *b;
        return {kOk, u16_pair(slot, 0)};
    };
    // Enrolment in one step: it needs a finger on the sensor now and leaves the buffers and
    // captured_ untouched.
    auto enroll = [&](uint16_t slot) -> Answer {
        if (!finger_) return {kNoFinger, {}};
        if (slot >= kSlots) return {kBadSlot, {}};
        store_[slot] = features(*finger_, ++captures_);
        return {};
    };
    // Returns exactly n bytes; whatever lies past the end of the data stays zero.
    auto block_of = [](const Bytes& all, size_t at, size_t n) {
        Bytes out(n, 0);
        if (at < all.size())
            std::copy_n(all.begin() + at, std::min(n, all.size() - at), out.begin());
        return out;
    };

    switch (code) {
        case 0x0320:  // reset: the module forgets what it captured
        case 0x0390:
            captured_.reset();
            return {};
        case 0x0335:  // factory settings
            // Only the parameters and the grey table return to their defaults; templates, address,
            // password and baud rate stay.
            parameters_.assign(100, 0);
            parameters_[0] = 3;
            grey_.assign(32, 0x80);
            return {};
        case 0x0339:
            return {kOk, u32_bytes(next(random_state_))};
        case 0x0302:
            return {kOk, text_block(kVersion, 40)};
        case 0x0304:
            return {kOk, factory_};
        case 0x0303:
            if (d.size() != 40) return {kBadParameter, {}};
            factory_ = d;
            return {};
        case 0x0331:
            return {kOk, parameters_};
        case 0x032F:
            if (d.empty()) return {kBadParameter, {}};
            return {kOk, block_of(notebook_, d[0] * 32u, 32)};
        case 0x0330:
            if (d.size() != 33) return {kBadParameter, {}};
            // The first byte is the page, the other 32 its content. Page 3 starts at offset 96,
            // and page 255 ends exactly at the notebook's 8192 bytes.
            std::copy(d.begin() + 1, d.end(), notebook_.begin() + d[0] * 32);
            return {};
        case 0x0333:
            if (d.empty() || d[0] < 1 || d[0] > 5) return {kBadParameter, {}};
            // The level sits in the first parameter byte, so a read of the parameters with 0x0331
            // shows it.
            parameters_[0] = d[0];
            return {};
        case 0x0338:
            if (d.size() != 4) return {kBadParameter, {}};
            // Takes effect from the next request, since this one has already passed the check
            // above; the same holds for the password below.
            address_ = get_u32(d.data());
            return {};
        case 0x0337:
            if (d.size() != 4) return {kBadParameter, {}};
            password_ = get_u32(d.data());
            return {};
        case 0x0332:
        case 0x0126:
        case 0x0132:
            // Zero is refused. The rate is only remembered here and reported back by 0x0125.
            if (d.size() != 4 || get_u32(d.data()) == 0) return {kBadParameter, {}};
            baud_ = get_u32(d.data());
            return {};
        case 0x0125:
            return {kOk, u32_bytes(baud_)};
        case 0x0322:  // captures
        case 0x0323:
        case 0x0308:
        case 0x0321:  // finger detection: the answer is whether one is there
            if (!finger_) return {kNoFinger, {}};
            // Detection alone must not replace the finger captured earlier.
            if (code != 0x0321) {
                captured_ = finger_;
                // Uploads send the picture of this capture: the finger seen, raw or redressed.
                ImageSensor sensor = module_.image_sensor();
                // Only the finger and the raw flag change; the copy keeps the other sensor fields,
                // such as the locations.
                sensor.finger = *finger_;
                sensor.raw_capture = code == 0x0322;
                module_.set_image_sensor(sensor);
            }
            return {};
        case 0x0325:
        case 0x0344:
            return gen(u32_at(d, 0));
        case 0x0326:
        case 0x0336: {
            Bytes* a = buffer(1);
            Bytes* b = buffer(2);
            if (a == nullptr || b == nullptr) return {kEmpty, u16_bytes(0)};
            uint16_t s = score(*a, *b);
            // Compare and merge share the threshold test and differ in the failure status. Both
            // report the score even when it is too low.
            if (s < kMatchThreshold)
                return {code == 0x0326 ? kNoMatch : kMergeFailed, u16_bytes(s)};
            if (code == 0x0336) *b = *a;  // merged: both buffers hold the template
            return {kOk, u16_bytes(s)};
        }
        case 0x0328: {
            Bytes* b = buffer(u32_at(d, 0));
            if (b == nullptr) return {kEmpty, u16_pair(0, 0)};
            return search(*b);
        }
        case 0x0351: {  // capture, extract and search in one
            if (!finger_) return {kNoFinger, u16_pair(0, 0)};
            // Works from the finger on the sensor, not captured_, and the features go straight to
            // the search, so no buffer is overwritten.
            return search(features(*finger_, ++captures_));
        }
        case 0x032B: {  // slot value1 against buffer value2
            // The slot takes the first four bytes of the request and the buffer number the two
            // after them.
            auto it = store_.find(static_cast<uint16_t>(u32_at(d, 0)));
            Bytes* b = buffer(u16_at(d, 4));
            if (it == store_.end() || b == nullptr) return {kEmpty, u16_bytes(0)};
            uint16_t s = score(it->second, *b);
            return {s < kMatchThreshold ? kNoMatch : kOk, u16_bytes(s)};
        }
        case 0x0350:
            return enroll(u16_at(d, 0));
        case 0x0352:
            return enroll(u16_at(d, 0));
        case 0x0329:
            if (u16_at(d, 0) >= kSlots) return {kBadSlot, {}};
            // Erasing a slot that is already empty still succeeds.
            store_.erase(u16_at(d, 0));
            return {};
        case 0x032A:
            store_.clear();
            return {};
        case 0x0327:
        case 0x0600:
        case 0x0345:
            return store_from_buffer(u16_at(d, 0));
        case 0x0401:
            return {kOk, u32_bytes(id_number_)};
        case 0x0400:
            id_number_ = u32_at(d, 0);
            return {};
        case 0x032E: {  // index table: one bit per slot from value1 on, value2 slots
            const uint32_t from = u16_at(d, 0);
            // The count is capped so that a large value cannot ask for more than kSlots bits.
            const uint32_t count = std::min<uint32_t>(u16_at(d, 2), kSlots);
            Bytes table((count + 7) / 8, 0);
            for (uint32_t i = 0; i < count; ++i) {
                // Bits fill each byte from the lowest up: with from = 5, slot 15 is i = 10, which
                // is bit 2 of byte 1. A count of 10 gives two bytes, the spare bits zero.
                if (store_.count(static_cast<uint16_t>(from + i))) table[i / 8] |= 1u << (i % 8);
            }
            return {kOk, table};
        }
        case 0x032C: {
            Bytes* b = buffer(u32_at(d, 0));
            if (b == nullptr) return {kEmpty, {}};
            return {kOk, *b};
        }
        case 0x032D:
            if (d.size() < 4) return {kBadParameter, {}};
            // The first four bytes name the buffer and the rest is the template, at any length;
            // with exactly four bytes the buffer exists but is empty and scores 0.
            buffers_[u32_at(d, 0)] = Bytes(d.begin() + 4, d.end());
            return {};
        case 0x0343: {
            auto it = store_.find(static_cast<uint16_t>(u32_at(d, 0)));
            // The full 32-bit number is tested, so 65537 is refused although the lookup above cut
            // it to slot 1.
            if (u32_at(d, 0) >= kSlots) return {kBadSlot, {}};
            if (it == store_.end()) return {kEmpty, {}};
            return {kOk, it->second};
        }
        case 0x0342:
            if (d.size() < 4) return {kBadParameter, {}};
            if (u32_at(d, 0) >= kSlots) return {kBadSlot, {}};
            store_[static_cast<uint16_t>(u32_at(d, 0))] = Bytes(d.begin() + 4, d.end());
            return {};
        case 0x8802: {  // numbered blocks into buffer 1; the packet number is echoed
            if (d.size() < 2) return {kBadParameter, {}};
            // The reply carries the packet number where other commands put a status, so the number
            // sent is the one that comes back.
            const uint8_t n = d[0];
            if (d.size() == 2) {  // end packet
                // The end packet is what fills buffer 1; until then the buffer keeps its former
                // content while blocks gather in block_upload_.
                buffers_[1] = block_upload_;
                block_upload_.clear();
            } else {
                // Block 1 starts a new transfer and drops what an unfinished one left. Data begins
                // at the third byte and blocks join in the order they arrive.
                if (n == 1) block_upload_.clear();
                block_upload_.insert(block_upload_.end(), d.begin() + 2, d.end());
            }
            return {n, {}};
        }
        case 0x8902: {  // numbered blocks out of buffer 1
            if (d.size() < 2) return {kBadParameter, {}};
            const uint8_t n = d[0];
            Bytes* b = buffer(1);
            // Block 1 is offset 0 and block 3 is 2048. Block 0 wraps to a huge offset and so gets
            // the end packet.
            const size_t at = (n - 1u) * kBlock;
            if (b == nullptr || at >= b->size()) return {n, {}};  // end packet
            // The last block is zero-filled to 1024 bytes. A template of 1500 bytes goes out as
            // blocks 1 and 2, and block 3 is the empty end packet.
            return {n, block_of(*b, at, kBlock)};
        }
        case 0x0185:
            return {kOk, grey_};
        case 0x0187:
            return {kOk, grey_temp_};
        case 0x018F:
        case 0x0186: {
            if (d.size() != 32 && d.size() != 16) return {kBadParameter, {}};
            Bytes& g = code == 0x018F ? grey_ : grey_temp_;
            // A 16-byte request replaces the first half of the table and leaves the second half as
            // it was.
            std::copy(d.begin(), d.end(), g.begin());
            return {};
        }
        case 0x018B:
            return {kOk, u32_bytes(2)};
        case 0x018C:
            return {kOk, u32_bytes(7)};
        case 0x018A:
            return {kOk, u32_bytes(1)};
        case 0x018D:
            return {kOk, {1}};
        case 0x0389:
            return {kOk, u16_bytes(0x0140)};
        case 0x038B:
            return {kOk, u16_bytes(72)};
        case 0x0120:
            return {kOk, u16_bytes(45)};
        case 0x0121:
            return {kOk, u16_bytes(d.empty() || d[0] == 0 ? 12 : 13)};
        case 0x0122:
            // Reports the finger on the sensor now, whatever was captured before.
            return {kOk, {static_cast<uint8_t>(finger_ ? 1 : 0)}};
        case 0x0397:
            return {kOk, {1}};
        case 0x0191:
            return {kOk, test_state_};
        case 0x0190:
            if (d.size() != 100) return {kBadParameter, {}};
            test_state_ = d;
            return {};
        case 0x010B:
            return {kOk, text_block("sensor ok; 0 bad lines; exposure 320", 48)};
        case 0x033C:
            return {};
        case 0x033D: {  // firmware block: value = flash offset
            const uint32_t at = u32_at(d, 0), n = u32_at(d, 4);
            // The length must match the payload exactly. With fewer than eight bytes n reads as 0,
            // so the test fails and the copy below has a complete header before its data.
            if (d.size() != 8u + n) return {kBadParameter, {}};
            if (at > flash_.size() || n > flash_.size() - at) return {kFlashRange, {}};
            // The new bytes simply replace the old ones; no erase is needed first.
            std::copy(d.begin() + 8, d.end(), flash_.begin() + at);
            return {};
        }
        case 0x0341:
        case 0x0380:
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            return {};
        case 0x0131: {  // value1 start, value2 length, value3 the CRC-32 expected
            const uint32_t at = u32_at(d, 0), n = u32_at(d, 4);
            // The first comparison must come before the subtraction, which would otherwise wrap
            // for a start beyond the end.
            if (at > flash_.size() || n > flash_.size() - at) return {kFlashRange, {}};
            // A checksum left out of the request reads as 0 and is compared like any other value.
            return {crc32(flash_.data() + at, n) == u32_at(d, 8) ? kOk : kCrcMismatch, {}};
        }
        case 0x0130: {
            const uint32_t at = u32_at(d, 0), n = u32_at(d, 4);
            // One read returns at most 10000 bytes; a longer one is refused whole rather than
            // shortened.
            if (at > flash_.size() || n > flash_.size() - at || n > 10000) {
                return {kFlashRange, {}};
            }
            return {kOk, Bytes(flash_.begin() + at, flash_.begin() + at + n)};
        }
        default:
            return {};  // accepted: mode commands, LED, power, registers, recalibration
    }
}

}  // namespace vorlix::sim
