/*
 * Answers device commands from tables of handlers keyed by command code, and cuts the requests out
 * of a byte stream. FrameParser turns received bytes into Request values; Module::handle() looks
 * up the code, tries a raw handler first and an ordinary one next, then frames the answer and
 * bends it as the current faults ask. The tables, faults, sensor state and request log share
 * mutex_, which is released before handlers or behaviours run, so these can call back into the
 * module. reset() rebuilds the defaults and replays the behaviours on top of them.
 */
#include "sim_module.h"

#include "fingerprint_images.h"
#include "link/bytes.h"
#include "link/frame.h"

namespace vorlix::sim {

namespace {
constexpr uint16_t kLinkCheck = 0x0301;
constexpr uint16_t kPlatformPassage = 0x03F4;
}  // namespace

Module::Module() { install_defaults(); }

void Module::reset() {
    std::vector<std::function<void(Module&)>> behaviours;
    {
        std::lock_guard lock(mutex_);
        handlers_.clear();
        raw_handlers_.clear();
        faults_ = Faults{};
        sensor_ = ImageSensor{};
        requests_.clear();
        install_defaults();
        ++generation_;
        // Copied so the loop below can run without the lock: a behaviour calls set_handler() and
        // the like, which lock mutex_ themselves, and std::mutex is not recursive. The order of
        // registration is kept, so a later behaviour still finds the handlers of an earlier one.
        // controls_ is not cleared.
        behaviours = behaviours_;
    }
    for (auto& install : behaviours) install(*this);
}

void Module::add_behaviour(std::function<void(Module&)> install) {
    {
        std::lock_guard lock(mutex_);
        // Copied, not moved, because install is called once more below, after the lock is
        // released.
        behaviours_.push_back(install);
    }
    install(*this);
}

void Module::add_control(const std::string& word, ControlHandler handler) {
    std::lock_guard lock(mutex_);
    controls_[word] = std::move(handler);
}

Module::ControlHandler Module::control(const std::string& word) const {
    std::lock_guard lock(mutex_);
    auto it = controls_.find(word);
    return it == controls_.end() ? ControlHandler{} : it->second;
}

void Module::install_defaults() {
    handlers_[kLinkCheck] = [](const Request&) { return Answer{}; };
    // Passageway packets: echo what came (passage value first) so a host can see it arrived.
    handlers_[kPlatformPassage] = [](const Request& r) { return Answer{0, r.data}; };
    // The maps are handed over directly because reset() calls this with mutex_ held; going through
    // set_handler() here would lock it twice.
    add_fingerprint_image_handlers(*this, handlers_, raw_handlers_);
}

void Module::set_handler(uint16_t command_code, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[command_code] = std::move(handler);
    raw_handlers_.erase(command_code);  // a fixed answer wins over the built-in image bytes
}

Handler Module::handler(uint16_t command_code) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(command_code);
    return it == handlers_.end() ? Handler{} : it->second;
}

void Module::set_raw_handler(uint16_t command_code, RawHandler handler) {
    std::lock_guard lock(mutex_);
    // The ordinary handler of the code stays in place as the fallback for nullopt. Order matters:
    // a later set_handler() or set_answer() removes this entry again.
    raw_handlers_[command_code] = std::move(handler);
}

void Module::set_answer(uint16_t command_code, Answer answer) {
    set_handler(command_code, [answer](const Request&) { return answer; });
}

Faults Module::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void Module::set_faults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

ImageSensor Module::image_sensor() const {
    std::lock_guard lock(mutex_);
    return sensor_;
}

void Module::set_image_sensor(const ImageSensor& sensor) {
    std::lock_guard lock(mutex_);
    sensor_ = sensor;
}

std::vector<Request> Module::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void Module::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

Bytes Module::handle(const Request& request) {
    Handler handler;
    RawHandler raw_handler;
    Faults faults;
    {
        std::lock_guard lock(mutex_);
        // Logged before the faults are looked at, so a request that gets no reply still shows up
        // in requests().
        requests_.push_back(request);
        auto it = handlers_.find(request.command_code);
        if (it != handlers_.end()) handler = it->second;
        auto raw_it = raw_handlers_.find(request.command_code);
        if (raw_it != raw_handlers_.end()) raw_handler = raw_it->second;
        faults = faults_;
    }
    if (faults.no_reply) return {};
    // Unknown commands are acknowledged with status 0 and no payload.
    if (raw_handler) {
        // Raw bytes leave without a frame, so of the faults below only truncation applies to them.
        if (std::optional<Bytes> raw = raw_handler(request)) {
            if (faults.truncate_to != 0 && faults.truncate_to < raw->size()) {
                raw->resize(faults.truncate_to);
            }
            return *raw;
        }
    }
    Answer answer = handler ? handler(request) : Answer{};
    // The reply's data is the two status bytes followed by the payload; an empty answer still
    // carries 2 bytes.
    Bytes data(2 + answer.payload.size());
    put_u16(data.data(), answer.status);
    std::copy(answer.payload.begin(), answer.payload.end(), data.begin() + 2);
    // The frame's length field has 16 bits, so at most 65533 payload bytes fit after the status.
    if (data.size() > 0xFFFF) data.resize(0xFFFF);

    Bytes reply(data.size() + kFrameOverhead);
    build_packet({request.device_address, request.password, request.command_code}, data.data(),
                 static_cast<uint16_t>(data.size()), reply.data());
    // Faults are applied to the finished frame, so a false length leaves the rest as built for the
    // real one. Truncation comes before the noise: truncate_to counts frame bytes only, and the
    // noise is added in full.
    if (faults.length_field) put_u16(reply.data() + kLengthOffset, *faults.length_field);
    if (faults.bad_crc) reply[reply.size() - 1] ^= 0x5A;
    if (faults.truncate_to != 0 && faults.truncate_to < reply.size()) {
        reply.resize(faults.truncate_to);
    }
    if (faults.garbage_before != 0) reply.insert(reply.begin(), faults.garbage_before, 0x55);
    return reply;
}

void FrameParser::feed(const uint8_t* data, size_t length) {
    pending_.insert(pending_.end(), data, data + length);
}

// Returns one request per call and leaves the bytes after it pending, so call it until it gives
// nullopt. An incomplete frame also stays pending until feed() brings the rest.
std::optional<Request> FrameParser::next() {
    for (;;) {
        size_t start = 0;
        while (start + 1 < pending_.size() &&
               !(pending_[start] == kMarker0 && pending_[start + 1] == kMarker1)) {
            ++start;
        }
        if (start + 1 >= pending_.size()) {
            // Keep a lone trailing marker byte: its partner may still come.
            bool keep_last = !pending_.empty() && pending_.back() == kMarker0;
            pending_.erase(pending_.begin(), pending_.end() - (keep_last ? 1 : 0));
            return std::nullopt;
        }
        // From here the marker sits at offset 0, which the fixed offsets below rely on. The header
        // must be complete before its length field can be read.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(start));
        if (pending_.size() < kHeaderSize) return std::nullopt;
        size_t size = get_u16(pending_.data() + kLengthOffset) + kFrameOverhead;
        if (pending_.size() < size) return std::nullopt;
        if (check_frame(pending_.data(), size)) {
            Request r;
            r.device_address = get_u32(pending_.data() + 2);
            r.password = get_u32(pending_.data() + 6);
            r.command_code = get_u16(pending_.data() + 12);
            r.data.assign(pending_.begin() + kHeaderSize,
                          pending_.begin() + static_cast<long>(size - 2));
            r.frame.assign(pending_.begin(), pending_.begin() + static_cast<long>(size));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(size));
            // The data copied above stops 2 bytes short of the frame's end, where the CRC lies;
            // r.frame keeps the whole frame.
            return r;
        }
        // Damaged frame: drop its marker and look for the next one.
        pending_.erase(pending_.begin(), pending_.begin() + 2);
    }
}

}  // namespace vorlix::sim
