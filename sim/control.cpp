/*
 * Turns one text line into a change on the simulated module. The first word picks the action: a
 * reset, a fixed answer for a command code, a handler the module has registered for that word, the
 * sensor size or a fault. Sensor and fault settings are read into a copy, altered and set back
 * once the line is accepted, so a refused line leaves them as they were. A refusal returns false
 * with a message in error.
 */
#include "control.h"

#include <cstdlib>
#include <sstream>

namespace vorlix::sim {

namespace {

// Base 0 lets the prefix choose the number base: 0x10 is 16, 010 is 8 and 10 is ten. Trailing
// characters are refused, and value is written only on success.
bool parse_number(const std::string& text, uint32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Empty text succeeds with no bytes, which is why HEX may be left off an answer line. Bytes are
// appended pair by pair, so out may hold the leading ones after a failure.
bool parse_hex(const std::string& text, Bytes* out) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        std::string pair = text.substr(i, 2);
        unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

}  // namespace

bool apply_control(Module& module, const std::string& line, std::string* error) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') return true;
    if (word == "reset") {
        module.reset();
        return true;
    }
    if (word == "answer") {
        std::string code, status, hex;
        uint32_t c = 0, s = 0;
        in >> code >> status >> hex;
        Answer answer;
        if (!parse_number(code, &c) || c > 0xFFFF || !parse_number(status, &s) || s > 0xFFFF ||
            !parse_hex(hex, &answer.payload)) {
            *error = "answer CODE STATUS [HEX]";
            return false;
        }
        answer.status = static_cast<uint16_t>(s);
        module.set_answer(static_cast<uint16_t>(c), answer);
        return true;
    }
    // Looked up before the words below, so a registered handler can take over image-size or fault.
    // It gets the stream placed just behind the word.
    if (auto handler = module.control(word)) return handler(in, error);
    if (word == "image-size") {
        std::string a, b;
        in >> a >> b;
        uint32_t x = 0, y = 0;
        ImageSensor sensor = module.image_sensor();
        if (parse_number(a, &x) && parse_number(b, &y)) {
            sensor.width = x;
            sensor.height = y;
        } else {
            *error = "image-size WIDTH HEIGHT";
            return false;
        }
        module.set_image_sensor(sensor);
        return true;
    }
    if (word != "fault") {
        *error = "unknown control: " + word;
        return false;
    }
    std::string name, a, b;
    in >> name >> a >> b;
    // Starting from the current faults lets them add up over several lines: split followed by
    // bad-crc leaves both on until fault clear.
    Faults f = module.faults();
    uint32_t x = 0, y = 0;
    bool has_x = parse_number(a, &x);
    bool has_y = parse_number(b, &y);
    if (name == "clear") {
        f = Faults{};
    } else if (name == "delay" && has_x) {
        f.reply_delay_ms = x;
    } else if (name == "split" && has_x && has_y) {
        f.split_at = x;
        f.split_pause_ms = y;
    } else if (name == "truncate" && has_x) {
        f.truncate_to = x;
    } else if (name == "bad-crc") {
        f.bad_crc = true;
    } else if (name == "no-reply") {
        f.no_reply = true;
    } else if (name == "length" && has_x && x <= 0xFFFF) {
        f.length_field = static_cast<uint16_t>(x);
    } else if (name == "garbage" && has_x) {
        f.garbage_before = x;
    } else if (name == "pace" && has_x) {
        f.pace_baud = x;
    } else if (name == "pace-in" && has_x) {
        f.pace_in_baud = x;
    } else if (name == "latency" && has_x && (b.empty() || (has_y && y > 0))) {
        // Leaving out the second number puts the default back, even if an earlier line had set
        // another value.
        f.latency_ms = x;
        f.latency_packet = has_y ? y : Faults{}.latency_packet;
    } else if (name == "stream" && (has_x || a == "endless") && (b.empty() || (has_y && y > 0))) {
        f.stream_endless = !has_x;
        f.stream_bytes = has_x ? x : 0;
        f.stream_baud = has_y ? y : Faults{}.stream_baud;
    } else {
        *error = "unknown fault: " + line;
        return false;
    }
    module.set_faults(f);
    return true;
}

}  // namespace vorlix::sim
