/*
 * Turns a chained description of one module command into a request in the shared tx buffer, one
 * exchange, and copies out of the shared rx buffer. Apart from clear() and reserve(), which write
 * at once, the builder calls only record fields, outputs and rules; execute() then packs, sends,
 * writes the status, copies the outputs and runs the action, in that order. A failed check or a
 * field that does not fit stops later request fields from being recorded and keeps the command
 * from being sent. Both buffers belong to the library state, so a reply has to be copied out while
 * the command still holds the link lock.
 */
#include "command.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "link/bytes.h"
#include "link/frame.h"
#include "link/library_state.h"

namespace vorlix {

namespace {

bool g_refuse_heap_blocks = false;

// Payload bytes of the rx buffer that an output may read: never past the buffer's end.
constexpr size_t kRxPayloadRoom = kPacketBufferSize - kPayloadOffset;

}  // namespace

uint16_t Received::raw_status() const { return get_u16(state().rx.data() + kStatusOffset); }

uint32_t Received::payload_length() const {
    // Without this test a count below the frame overhead would wrap round to a huge unsigned
    // length.
    return reply.count < kStatusFrameSize ? 0
                                          : reply.count - static_cast<uint32_t>(kStatusFrameSize);
}

uint32_t Received::announced_payload_length() const {
    // The length field also counts the 2-byte status word: a field of 34 announces 32 payload
    // bytes, and if only 20 arrived the result is 20. Fields of 0 and 1 give 0 instead of
    // wrapping.
    const uint16_t field = get_u16(state().rx.data() + kLengthOffset);
    const uint32_t announced = field < 2 ? 0 : field - 2u;
    return std::min(announced, payload_length());
}

bool Received::applies(Copy rule) const {
    switch (rule) {
        case Copy::OnStatus0:
            return reply.valid && reply.status == 0;
        case Copy::OnValidReply:
            return reply.valid;
        case Copy::OnAnyReply:
            return true;
    }
    return false;
}

Command::Command(uint16_t code) : code_(code) {}

// Request data is packed in place, where the packet builder expects it: no staging copy.
uint8_t* Command::data() { return state().tx.data() + kHeaderSize; }

// Writes while the chain is being built, so the 0 stays when no reply arrives or the command is
// refused without a code.
Command& Command::clear(uint16_t* status) {
    if (status != nullptr) *status = 0;
    return *this;
}

bool Command::add_input(Input input) {
    // A refused command builds nothing: its fields are neither read nor packed.
    if (refused_ || overflow_) return false;
    // Accepted fields keep length_ within kMaxRequestData, so the subtraction cannot wrap: with
    // 65530 bytes recorded, a 5-byte field fits and a 6-byte one does not. A null block is
    // accepted only with length 0.
    if (input.length > kMaxRequestData - length_ || input_count_ == kMaxInputs ||
        (input.field == Field::Bytes && input.bytes == nullptr && input.length != 0)) {
        // Stays set, so later fields are turned away and execute() returns before packing, with no
        // status code written.
        overflow_ = true;
        return false;
    }
    inputs_[input_count_++] = input;
    length_ += input.length;
    return true;
}

uint8_t* Command::reserve(size_t length) {
    // Taken before add_input() advances length_: after a u8 and a u32 the caller gets data() + 5,
    // the same place pack_inputs() reaches on its walk.
    const size_t at = length_;
    if (!add_input({Field::Reserved, 0, nullptr, length})) return nullptr;
    if (length != 0) std::memset(data() + at, 0, length);
    return data() + at;
}

Command& Command::in_u8(uint8_t value) {
    add_input({Field::U8, value, nullptr, 1});
    return *this;
}

Command& Command::in_u16(uint16_t value) {
    add_input({Field::U16, value, nullptr, 2});
    return *this;
}

Command& Command::in_u32(uint32_t value) {
    add_input({Field::U32, value, nullptr, 4});
    return *this;
}

Command& Command::in_bytes(const uint8_t* bytes, size_t length) {
    // A refused command reads nothing: the caller's block may be shorter than the refused size.
    add_input({Field::Bytes, 0, bytes, length});
    return *this;
}

void Command::pack_inputs() {
    uint8_t* at = data();
    for (size_t i = 0; i < input_count_; ++i) {
        const Input& in = inputs_[i];
        switch (in.field) {
            case Field::U8:
                *at = static_cast<uint8_t>(in.value);
                break;
            case Field::U16:
                put_u16(at, static_cast<uint16_t>(in.value));
                break;
            case Field::U32:
                put_u32(at, in.value);
                break;
            case Field::Bytes:
                if (in.length != 0) std::memcpy(at, in.bytes, in.length);
                break;
            case Field::Reserved:
                break;  // filled in place by the caller
        }
        at += in.length;
    }
}

Command& Command::capacity(uint32_t reply_capacity) {
    capacity_ = reply_capacity;
    return *this;
}

Command& Command::timeout(uint16_t timeout_ms) {
    // A separate flag lets a stated timeout of 0 be passed on as 0 instead of falling back to the
    // library timeout.
    own_timeout_ = true;
    timeout_ms_ = timeout_ms;
    return *this;
}

Command& Command::status_write(StatusWrite rule) {
    status_write_ = rule;
    return *this;
}

Command& Command::send_only() {
    send_only_ = true;
    return *this;
}

Command& Command::require(bool ok, uint16_t refusal) {
    // The first refusal wins: with two failed checks carrying codes 3 and 5, execute() writes 3.
    if (!ok && !refused_) {
        refused_ = true;
        refusal_ = refusal;
    }
    return *this;
}

Command& Command::add_output(Output output) {
    // Comes first so that a null output takes no slot and cannot cause a refusal through its
    // range.
    if (output.out == nullptr) return *this;
    // An output no reply can fill would leave the caller's block unwritten after a success:
    // refuse the command instead, before anything is sent.
    if (output.offset > kRxPayloadRoom || output.length > kRxPayloadRoom - output.offset) {
        // Leaves refusal_ alone, so execute() writes no code for this unless an earlier check set
        // one.
        refused_ = true;
        return *this;
    }
    if (output_count_ == kMaxOutputs) {
        overflow_ = true;  // a definition error: refuse rather than drop an output silently
        return *this;
    }
    outputs_[output_count_++] = output;
    return *this;
}

Command& Command::out_u8(size_t offset, uint8_t* out, Copy rule) {
    return add_output({Field::U8, rule, offset, 1, out});
}

Command& Command::out_u16(size_t offset, uint16_t* out, Copy rule) {
    return add_output({Field::U16, rule, offset, 2, out});
}

Command& Command::out_u32(size_t offset, uint32_t* out, Copy rule) {
    return add_output({Field::U32, rule, offset, 4, out});
}

Command& Command::out_bytes(size_t offset, uint8_t* out, size_t length, Copy rule) {
    return add_output({Field::Bytes, rule, offset, length, out});
}

Command& Command::then(Copy rule, ReplyAction action) {
    action_ = action;
    action_rule_ = rule;
    return *this;
}

Outcome Command::execute(uint16_t* status) {
    Outcome outcome;
    if (refused_) {
        if (refusal_ != 0 && status != nullptr) *status = refusal_;
        return outcome;
    }
    if (overflow_) return outcome;
    pack_inputs();
    LibraryState& s = state();
    // The cast loses nothing, because add_input() holds length_ to 65535.
    const uint32_t length = build_request(code_, data(), static_cast<uint16_t>(length_));
    const uint16_t timeout_ms = own_timeout_ ? timeout_ms_ : s.timeout_ms;
    if (send_only_) {
        uint32_t sent = length;
        // The outcome keeps its initial SendFailed even after a successful send; run() reads this
        // flag to return 1.
        sent_only_ok_ = send_dispatch(s.tx.data(), &sent, timeout_ms, s.transport_kind);
        return outcome;
    }
    outcome.exchange = transact(length, capacity_, timeout_ms, &outcome.reply);
    if (!outcome.received()) return outcome;

    const Reply& reply = outcome.reply;
    if (status != nullptr) {
        switch (status_write_) {
            case StatusWrite::Code:
                *status = reply.valid ? reply.status : kStatusBadReply;
                break;
            case StatusWrite::FrameCheckOnly:
                *status = reply.valid ? 0 : kStatusBadReply;
                break;
            case StatusWrite::CodeWhenValid:
                if (reply.valid) *status = reply.status;
                break;
            case StatusWrite::Never:
                break;
        }
    }

    // Only a view: it refers to the reply in outcome and to the shared rx buffer. add_output() has
    // already held each output's range to that buffer.
    const Received received{reply, s.rx.data() + kPayloadOffset};
    for (size_t i = 0; i < output_count_; ++i) {
        const Output& o = outputs_[i];
        if (!received.applies(o.rule)) continue;
        const uint8_t* from = received.payload + o.offset;
        switch (o.field) {
            case Field::U8:
                *static_cast<uint8_t*>(o.out) = *from;
                break;
            case Field::U16:
                *static_cast<uint16_t*>(o.out) = get_u16(from);
                break;
            case Field::U32:
                *static_cast<uint32_t*>(o.out) = get_u32(from);
                break;
            case Field::Bytes:
                if (o.length != 0) std::memcpy(o.out, from, o.length);
                break;
            case Field::Reserved:
                break;  // never an output
        }
    }
    // Runs last so that an action can replace the status written above, as CmdTestInfo does.
    if (action_ && received.applies(action_rule_)) action_(received, status);
    return outcome;
}

namespace testing_hooks {
void refuse_heap_blocks(bool refuse) { g_refuse_heap_blocks = refuse; }
}  // namespace testing_hooks

// An allocation failure ends as an empty block, not an exception, so callers must test ok() before
// using data().
HeapBlock::HeapBlock(size_t size) {
    if (g_refuse_heap_blocks) return;
    try {
        storage_ = std::make_unique<uint8_t[]>(size);  // value-initialised: zeroed
    } catch (const std::bad_alloc&) {
        storage_.reset();
    }
}

}  // namespace vorlix
