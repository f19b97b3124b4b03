/*
 * Turns link events (frames, waits, block reads and SCSI requests) into text lines or pcap
 * records. The event functions lock the one shared State, return if no sink is open, append to its
 * pending buffer and leave it to finish() whether that buffer is written now. Output therefore
 * stays in memory while a request is under way and normally goes out with the answer. configure()
 * chooses the sink from the environment, at load and again whenever it is called, and raises
 * g_enabled last. Frame passwords are masked unless the secrets setting is "1".
 */
#include "trace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "bytes.h"
#include "command_names.h"
#include "frame.h"
#include "scsi_commands.h"

namespace vorlix::trace {

// Constant-initialised, so it already reads false before any load-time code runs. It is raised
// only at the end of configure(), once a sink is ready.
bool g_enabled = false;

namespace {

constexpr size_t kShownBytes = 64;
// Gathered output that is written at once even inside an exchange, so memory stays bounded.
constexpr size_t kPendingLimit = size_t{4} << 20;
constexpr uint16_t kSetPasswordCode = 0x0337;  // its request data is the new password
constexpr size_t kPasswordOffset = 6;
constexpr size_t kPasswordSize = 4;
constexpr uint8_t kMaskByte = '*';

// Capture file: the classic pcap layout, microsecond timestamps, link type USER0. Each record is
// an 8-byte pseudo-header (version, direction, link, flags, CRC verdict, 3 reserved bytes) and the
// bytes as they went over the link.
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr uint32_t kPcapLinkUser0 = 147;
// Counts the pseudo-header too: a record keeps at most 1048640 - 8 = 1048632 link bytes.
constexpr uint32_t kPcapSnapLength = 0x100000 + 64;
constexpr uint8_t kPseudoHeaderVersion = 1;
constexpr size_t kPseudoHeaderSize = 8;
// Flags are bits combined with OR: a masked frame whose transfer failed carries 3.
constexpr uint8_t kFlagPasswordMasked = 1;
constexpr uint8_t kFlagLinkFailed = 2;

// The numbers are written into the capture's pseudo-header, so changing them changes the file
// format.
enum class Verdict : uint8_t { Ok = 0, Bad = 1, Short = 2, NotFrame = 3 };
enum class Sink { Off, StandardError, TextFile, Pcap };

// The environment values as last applied, kept unparsed so that configure() can tell by comparison
// whether anything changed.
struct Settings {
    std::string target;
    std::string bytes;
    std::string secrets;
    bool operator==(const Settings&) const = default;
};

// Everything here is guarded by the mutex, and the member functions expect the caller to hold it.
// `file` is set only for the TextFile and Pcap sinks; standard error is never stored there, so
// close() cannot close it.
struct State {
    std::mutex mutex;
    Settings settings;
    Sink sink = Sink::Off;
    std::FILE* file = nullptr;
    bool all_bytes = false;
    bool secrets = false;
    std::string pending;

    // Pending output must be written before close(), which forgets both the file and the sink.
    ~State() {
        std::lock_guard lock(mutex);
        g_enabled = false;
        write_pending();
        close();
    }
    // Empties the buffer whatever happens: with no sink or after a failed write the content is
    // lost, so it cannot pile up.
    void write_pending() {
        if (pending.empty()) return;
        std::FILE* out = sink == Sink::StandardError ? stderr : file;
        // A trace that cannot be written is dropped: the exchange it describes went on regardless.
        if (out != nullptr &&
            std::fwrite(pending.data(), 1, pending.size(), out) == pending.size()) {
            std::fflush(out);
        } else if (out != nullptr) {
            // Resets the stream's error state so that the next event gets a fresh try.
            std::clearerr(out);
        }
        pending.clear();
    }
    void close() {
        if (file != nullptr) std::fclose(file);
        file = nullptr;
        sink = Sink::Off;
    }
};

// Built on first use, so it is ready even if load-time code of another file calls the trace before
// this file's own initialisers have run.
State& state() {
    static State s;
    return s;
}

const char* link_text(Link link) {
    switch (link) {
        case Link::UsbDisk:
            return "usb";
        case Link::Serial:
            return "serial";
        case Link::FlexCom:
            return "flexcom";
    }
    return "?";
}

// Formats one short piece. vsnprintf returns the length it wanted, not what it stored, so the
// count is capped at 255 and a longer piece is cut. Text of open length, such as port names and
// hex data, is therefore appended directly instead.
void appendf(std::string& out, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) out.append(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
}

// With the default limit, 100 bytes print as 128 hex digits followed by "...(+36)".
void append_hex(std::string& out, const State& s, const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    if (count == 0) return;
    const size_t shown = s.all_bytes ? count : std::min(count, kShownBytes);
    out += " data=";
    for (size_t i = 0; i < shown; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    if (shown < count) appendf(out, "...(+%zu)", count - shown);
}

void begin_line(std::string& out, const char* what, Link link, std::string_view port) {
    appendf(out, "%" PRIu64 " %s %s ", now_us(), what, link_text(link));
    if (port.empty()) {
        // A placeholder keeps the number of fields in a line the same when there is no port name.
        out += '-';
    } else {
        out.append(port.data(), port.size());
    }
}

// The length test comes first, so a null block with count 0 is never read. Callers also rely on a
// true result to read header fields without checking the count again.
bool is_frame(const uint8_t* bytes, uint32_t count) {
    return count >= kHeaderSize && bytes[0] == kMarker0 && bytes[1] == kMarker1;
}

// The CRC covers all of the frame but its last two bytes, which hold it. Bytes beyond the
// announced size are ignored, so a later packet behind the frame does not spoil the verdict.
Verdict verdict_of(const uint8_t* bytes, uint32_t count) {
    if (!is_frame(bytes, count)) return Verdict::NotFrame;
    const uint32_t size = get_u16(bytes + kLengthOffset) + static_cast<uint32_t>(kFrameOverhead);
    if (count < size) return Verdict::Short;
    return crc16(bytes, size - 2) == get_u16(bytes + size - 2) ? Verdict::Ok : Verdict::Bad;
}

const char* verdict_text(Verdict v) {
    switch (v) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Bad:
            return "bad";
        case Verdict::Short:
            return "short";
        case Verdict::NotFrame:
            break;
    }
    return "none";
}

// Whether the request data is a secret of its own (the new password of a password change).
bool data_is_secret(const uint8_t* frame, Direction direction) {
    // Reads the command code with no length check: call it only once is_frame() has held. Replies
    // are excluded because only the request carries the new password.
    return direction == Direction::ToModule && get_u16(frame + 12) == kSetPasswordCode;
}

// `count` is how many bytes were handed in for display, `moved` how many the link transferred; a
// write that sent 30 of 40 ends in "bytes=30/40".
void text_frame(State& s, Link link, std::string_view port, Direction direction,
                const uint8_t* bytes, uint32_t count, uint32_t moved, bool ok) {
    std::string& out = s.pending;
    begin_line(out, direction == Direction::ToModule ? "tx" : "rx", link, port);
    if (!is_frame(bytes, count)) {
        appendf(out, " raw bytes=%u", moved);
        if (!ok) out += " failed";
        append_hex(out, s, bytes, count);
        out += '\n';
        return;
    }
    const uint16_t code = get_u16(bytes + 12);
    const uint16_t length = get_u16(bytes + kLengthOffset);
    const char* name = command_name(code);
    appendf(out, " frame code=0x%04X %s addr=0x%08X", code, name != nullptr ? name : "?",
            get_u32(bytes + 2));
    if (s.secrets) {
        appendf(out, " pw=0x%08X", get_u32(bytes + kPasswordOffset));
    } else {
        out += " pw=********";
    }
    appendf(out, " len=%u", length);
    size_t data_offset = kHeaderSize;
    size_t data_length = length;
    // A reply's data starts with a two-byte status, printed apart: an announced length of 10
    // leaves 8 data bytes. Both tests are needed, as the header may announce a status that never
    // arrived.
    if (direction == Direction::FromModule && length >= 2 && count >= kPayloadOffset) {
        const uint16_t status = get_u16(bytes + kStatusOffset);
        appendf(out, " status=0x%04X%s", status, status == 0 ? " ok" : "");
        data_offset = kPayloadOffset;
        data_length = length - 2u;
    }
    appendf(out, " crc=%s", verdict_text(verdict_of(bytes, count)));
    if (moved == count) {
        appendf(out, " bytes=%u", count);
    } else {
        appendf(out, " bytes=%u/%u", moved, count);
    }
    if (!ok) out += " failed";
    // The announced length may exceed what is here. The subtraction cannot wrap: is_frame()
    // guarantees the header, and the offset moves to the payload only when count reaches it.
    data_length = std::min(data_length, count - data_offset);
    if (data_length != 0 && data_is_secret(bytes, direction) && !s.secrets) {
        out += " data=********";
    } else {
        append_hex(out, s, bytes + data_offset, data_length);
    }
    out += '\n';
}

// The file's magic number goes through the same put_u32, which is how a pcap reader learns the
// byte order of these fields.
void append_u32(std::string& out, uint32_t v) {
    uint8_t b[4];
    put_u32(b, v);
    out.append(reinterpret_cast<const char*>(b), sizeof b);
}

// Writes seconds, microseconds, stored length and original length, then the pseudo-header and the
// bytes. Both lengths include the 8 pseudo-header bytes, so a 40-byte frame gives 48 and 48.
// Masking is done on the copy in the buffer, never on the caller's block.
void pcap_record(State& s, Link link, Direction direction, const uint8_t* bytes, uint32_t count,
                 bool ok) {
    const uint64_t t = now_us();
    const uint32_t kept = std::min<uint32_t>(count, kPcapSnapLength - kPseudoHeaderSize);
    std::string& out = s.pending;
    append_u32(out, static_cast<uint32_t>(t / 1000000u));
    append_u32(out, static_cast<uint32_t>(t % 1000000u));
    append_u32(out, kept + static_cast<uint32_t>(kPseudoHeaderSize));
    append_u32(out, count + static_cast<uint32_t>(kPseudoHeaderSize));
    const bool frame = is_frame(bytes, count);
    const bool mask = frame && !s.secrets;
    uint8_t pseudo[kPseudoHeaderSize] = {};
    pseudo[0] = kPseudoHeaderVersion;
    pseudo[1] = static_cast<uint8_t>(direction);
    pseudo[2] = static_cast<uint8_t>(link);
    pseudo[3] = static_cast<uint8_t>((mask ? kFlagPasswordMasked : 0) | (ok ? 0 : kFlagLinkFailed));
    // Judged on the unmasked bytes: once the password is overwritten, the CRC no longer matches
    // the stored frame.
    pseudo[4] = static_cast<uint8_t>(verdict_of(bytes, count));
    out.append(reinterpret_cast<const char*>(pseudo), sizeof pseudo);
    // An index, not a pointer, because the append below may move the buffer.
    const size_t at = out.size();
    out.append(reinterpret_cast<const char*>(bytes), kept);
    if (!mask) return;
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at + kPasswordOffset), kPasswordSize,
                static_cast<char>(kMaskByte));
    if (data_is_secret(bytes, direction)) {
        // Limited to the bytes stored, since the announced length can be larger and the fill would
        // run past the record.
        const size_t secret = std::min<size_t>(get_u16(bytes + kLengthOffset), kept - kHeaderSize);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at + kHeaderSize), secret,
                    static_cast<char>(kMaskByte));
    }
}

// Format version 2.4; bytes 8 to 15, time zone and accuracy, stay zero.
[[maybe_unused]] void pcap_file_header(std::string& out) {
    uint8_t h[24] = {};
    put_u32(h, kPcapMagic);
    put_u16(h + 4, 2);
    put_u16(h + 6, 4);
    put_u32(h + 16, kPcapSnapLength);
    put_u32(h + 20, kPcapLinkUser0);
    out.append(reinterpret_cast<const char*>(h), sizeof h);
}

// Ends an event: an exchange that has had its answer writes its lines out.
void finish(State& s, bool exchange_ended) {
    if (exchange_ended || s.pending.size() > kPendingLimit) s.write_pending();
}

}  // namespace

// The same platform clock that the serial port measures its waits with, so stamps and elapsed
// times agree.
uint64_t now_us() { return platform::current().clock->now_us(); }

std::string handle_text(platform::DeviceHandle handle) {
    if (handle == platform::kInvalidDeviceHandle) return "none";
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, handle);
    return text;
}

void frame(Link link, std::string_view port, Direction direction, const uint8_t* bytes,
           uint32_t count, uint32_t moved, bool ok) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Checked again under the lock, because configure() may have closed the sink since the caller
    // looked at the flag.
    if (s.sink == Sink::Off) return;
    if (bytes == nullptr) count = 0;
    if (s.sink == Sink::Pcap) {
        pcap_record(s, link, direction, bytes, count, ok);
    } else {
        text_frame(s, link, port, direction, bytes, count, moved, ok);
    }
    finish(s, direction == Direction::FromModule);
}

void wait(Link link, std::string_view port, Wait kind, int polls, uint32_t wanted, uint32_t got,
          uint64_t elapsed_us, bool ok) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Waits appear only in text traces; a capture holds transferred bytes alone.
    if (s.sink == Sink::Off || s.sink == Sink::Pcap) return;
    std::string& out = s.pending;
    begin_line(out, "wait", link, port);
    if (kind == Wait::Header) {
        appendf(out, " header polls=%d", polls);
    } else {
        out += " rest";
    }
    appendf(out, " want=%u got=%u after=%" PRIu64 "us %s\n", wanted, got, elapsed_us,
            ok ? "ok" : "timeout");
    // A wait that succeeded stays gathered until the reply's own event; a timeout is written at
    // once.
    finish(s, !ok);
}

void block(Link link, std::string_view port, const uint8_t* bytes, uint32_t wanted, uint32_t got,
           uint64_t elapsed_us, bool ok) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink == Sink::Off) return;
    // Never shows more than was asked for or than arrived, and nothing for a null block.
    const uint32_t shown = bytes != nullptr ? std::min(wanted, got) : 0;
    if (s.sink == Sink::Pcap) {
        pcap_record(s, link, Direction::FromModule, bytes, shown, ok);
    } else {
        std::string& out = s.pending;
        begin_line(out, "rx", link, port);
        appendf(out, " block want=%u got=%u after=%" PRIu64 "us %s", wanted, got, elapsed_us,
                ok ? "ok" : "timeout");
        append_hex(out, s, bytes, shown);
        out += '\n';
    }
    finish(s, true);
}

void scsi(platform::DeviceHandle handle, uint8_t opcode, platform::ScsiDirection direction,
          uint32_t requested, uint32_t moved, uint64_t elapsed_us,
          const platform::ScsiResult& result, const uint8_t* data) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink == Sink::Off || s.sink == Sink::Pcap) return;
    const bool to_device = direction == platform::ScsiDirection::ToDevice;
    std::string& out = s.pending;
    appendf(out, "%" PRIu64 " scsi usb %s op=0x%02X %s want=%u moved=%u after=%" PRIu64 "us ",
            now_us(), handle_text(handle).c_str(), opcode, to_device ? "out" : "in", requested,
            moved, elapsed_us);
    switch (result.failure) {
        case platform::ScsiFailure::None:
            out += "ok";
            break;
        case platform::ScsiFailure::DeviceGone:
            appendf(out, "gone code=%u", result.code);
            break;
        case platform::ScsiFailure::TimedOut:
            appendf(out, "timeout code=%u", result.code);
            break;
        case platform::ScsiFailure::Other:
            appendf(out, "failed code=%u", result.code);
            break;
    }
    // Derives the last errors by the link's own rule, so the line shows what the caller will be
    // told: code 5 gives 1/5 on a write and 5/5 on a read.
    LinkErrors errors;
    scsi::record(errors, result, to_device ? scsi::Direction::Write : scsi::Direction::Read);
    appendf(out, " last=%u/%u", errors.link, errors.system);
    const bool frame_transfer = opcode == scsi::kReadCommand || opcode == scsi::kWriteCommand;
    // Outgoing data is shown as requested, incoming only as far as it moved, since the rest of the
    // buffer was not received.
    if (!frame_transfer && data != nullptr) append_hex(out, s, data, to_device ? requested : moved);
    out += '\n';
    // A status request or probe is a whole exchange; a command read or write is part of one.
    finish(s, !frame_transfer);
}

void flush() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.write_pending();
}

// Applies the environment: "0" means off, "1" standard error, "pcap:x.cap" a capture in x.cap, and
// other text names a text file. Without the trace hooks it does nothing.
void configure() {
#if VORLIX_TRACE_HOOKS
    State& s = state();
    std::lock_guard lock(s.mutex);
    Settings wanted{platform::environment_variable("VORLIX_TRACE"),
                    platform::environment_variable("VORLIX_TRACE_BYTES"),
                    platform::environment_variable("VORLIX_TRACE_SECRETS")};
    if (wanted == s.settings) return;
    // The old sink must take its output before it is closed, or those lines would land in the new
    // one.
    s.write_pending();
    s.close();
    g_enabled = false;
    // Stored before the open is tried, so a path that fails is not retried until a setting
    // changes.
    s.settings = wanted;
    s.all_bytes = wanted.bytes == "all";
    s.secrets = wanted.secrets == "1";
    const std::string& target = wanted.target;
    if (target.empty() || target == "0") return;
    if (target == "1") {
        s.sink = Sink::StandardError;
    } else {
        constexpr std::string_view kPcapPrefix = "pcap:";
        const bool pcap = target.compare(0, kPcapPrefix.size(), kPcapPrefix) == 0;
        const std::string path = pcap ? target.substr(kPcapPrefix.size()) : target;
        // Appends, so earlier traces survive; binary mode keeps Windows from altering newline
        // bytes in a capture.
        s.file = std::fopen(path.c_str(), "ab");
        if (s.file == nullptr) return;  // no trace: dropped silently
        s.sink = pcap ? Sink::Pcap : Sink::TextFile;
        // A capture file gets its header once, when it starts empty.
        if (pcap && std::fseek(s.file, 0, SEEK_END) == 0 && std::ftell(s.file) == 0) {
            pcap_file_header(s.pending);
            s.write_pending();
        }
    }
    g_enabled = true;
#endif
}

namespace {
// Read once at load.
[[maybe_unused]] const bool g_configured_at_load = (configure(), true);
}  // namespace

}  // namespace vorlix::trace
