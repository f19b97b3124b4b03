// The command machinery every module command export is written in: one request packed straight
// into the tx buffer, one exchange, the status output and the reply copies by rule.
//
//   return Command(0x0339).clear(status).out_u32(0, value, Copy::OnStatus0).run(status);
//
// An export states its code, its entry rule, its request fields in wire order and its outputs;
// the conventions (little-endian packing without padding, reply capacity, the frame check, the
// status output and the three copy rules) live here once. A command holds the link lock for its
// whole life, so an export made of one command is serialised without more ado; one that does
// more than that opens with a LinkGuard (library_state.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "link/exchange.h"
#include "link/library_state.h"

namespace vorlix {

// When reply data reaches a caller's output.
enum class Copy {
    OnStatus0,     // the reply passed the frame check and its status code is 0
    OnValidReply,  // the reply passed the frame check, whatever its status code
    OnAnyReply,    // a reply arrived, even a damaged one: the rx bytes as they stand
};

// What the status output receives once a reply has arrived.
enum class StatusWrite {
    Code,            // the status code, or 1 for a damaged reply (the common rule)
    FrameCheckOnly,  // 0 or 1 by the frame check alone (numbered block sequences)
    CodeWhenValid,   // the status code of a valid reply; a damaged reply leaves it alone
    Never,           // left as the entry rule set it
};

constexpr uint16_t kStatusBadReply = 1;
// Largest request data of a packet: its length field is 16 bits.
constexpr size_t kMaxRequestData = 0xFFFF;

// A received reply as the outputs see it.
struct Received {
    const Reply& reply;
    const uint8_t* payload;  // rx buffer at the first payload byte
    // The status word as it stands in the rx buffer, checked or not.
    uint16_t raw_status() const;
    // Payload bytes the link delivered: received count less header, status and CRC (0 if short).
    uint32_t payload_length() const;
    // Payload bytes the reply's own length field announces (0 below the status word), cut to
    // payload_length(): never more than the link delivered, whatever the field says.
    uint32_t announced_payload_length() const;
    bool applies(Copy rule) const;
};

// What a reply should cause beyond the plain outputs, held in place: a callable of a few pointers
// and values (its captures), so that building and running a command never allocates.
class ReplyAction {
  public:
    ReplyAction() = default;
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, ReplyAction>)
        ReplyAction(F action) {  // NOLINT: converts from any small callable
        static_assert(sizeof(F) <= kRoom && alignof(F) <= alignof(std::max_align_t),
                      "reply action captures too much to be held in place");
        static_assert(std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
                      "reply actions capture pointers and values only");
        std::construct_at(reinterpret_cast<F*>(storage_), action);
        call_ = [](const void* held, const Received& received, uint16_t* status) {
            (*static_cast<const F*>(held))(received, status);
        };
    }
    explicit operator bool() const { return call_ != nullptr; }
    void operator()(const Received& received, uint16_t* status) const {
        call_(storage_, received, status);
    }

  private:
    static constexpr size_t kRoom = 48;
    alignas(std::max_align_t) unsigned char storage_[kRoom] = {};
    void (*call_)(const void*, const Received&, uint16_t*) = nullptr;
};

// Outcome of one command exchange, for exports whose result is not simply 1 or 0.
struct Outcome {
    Exchange exchange = Exchange::SendFailed;
    Reply reply;
    bool received() const { return exchange == Exchange::Received; }
    bool valid() const { return received() && reply.valid; }
    bool ok() const { return valid() && reply.status == 0; }
};

class Command {
  public:
    explicit Command(uint16_t code);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Entry rule: clear writes 0 to the status output now; kept leaves it until a reply arrives.
    Command& clear(uint16_t* status);
    Command& kept() { return *this; }

    // Request fields, appended in wire order, little-endian, no padding. They are packed into
    // the tx buffer only when the command runs, so a refused command leaves the last request
    // there as it was built. A block must stay valid until then.
    Command& in_u8(uint8_t value);
    Command& in_u16(uint16_t value);
    Command& in_u32(uint32_t value);
    Command& in_bytes(const uint8_t* data, size_t length);
    // Room for `length` request bytes that the caller fills in place (zeroed) at once, in the tx
    // buffer; null when the request would outgrow a packet. State every check before it.
    uint8_t* reserve(size_t length);

    Command& capacity(uint32_t reply_capacity);
    Command& timeout(uint16_t timeout_ms);  // instead of the library timeout
    Command& status_write(StatusWrite rule);
    // Sends and returns at once: no receive, no frame check, no status.
    Command& send_only();
    // Argument check: when `ok` is false the command writes `refusal` to the status output
    // (unless it is 0) and fails without sending. Request fields given after a refusal are
    // neither read nor packed, so state the check before them.
    Command& require(bool ok, uint16_t refusal = 0);

    // Outputs: reply payload bytes from `offset`, copied under `rule`. A null output is skipped.
    Command& out_u8(size_t offset, uint8_t* out, Copy rule);
    Command& out_u16(size_t offset, uint16_t* out, Copy rule);
    Command& out_u32(size_t offset, uint32_t* out, Copy rule);
    Command& out_bytes(size_t offset, uint8_t* out, size_t length, Copy rule);
    // Anything else a reply should cause (a state update, a sized copy, a library status code),
    // run after the outputs when `rule` applies. One action per command; a later one replaces it.
    Command& then(Copy rule, ReplyAction action);

    // Runs the exchange, writes the status output, applies the outputs. `status` may be null.
    Outcome execute(uint16_t* status);
    // 1 when a reply was received (or, for send_only, the packet was sent), 0 otherwise.
    int run(uint16_t* status) { return execute(status).received() || sent_only_ok_ ? 1 : 0; }

  private:
    enum class Field : uint8_t { U8, U16, U32, Bytes, Reserved };
    struct Input {
        Field field;
        uint32_t value;
        const uint8_t* bytes;
        size_t length;
    };
    static constexpr size_t kMaxInputs = 8;
    struct Output {
        Field field;
        Copy rule;
        size_t offset;
        size_t length;
        void* out;
    };
    static constexpr size_t kMaxOutputs = 6;  // the face operations copy five fields

    uint8_t* data();
    // Records a request field; false when the command is refused or the field cannot be taken.
    bool add_input(Input input);
    void pack_inputs();
    Command& add_output(Output output);

    // First member: taken before the first request byte lands in the tx buffer, given back after
    // the last reply byte is copied out.
    LinkGuard guard_;
    uint16_t code_;
    size_t length_ = 0;
    bool overflow_ = false;
    bool refused_ = false;
    uint16_t refusal_ = 0;
    bool send_only_ = false;
    bool sent_only_ok_ = false;
    uint32_t capacity_ = kReplyCapacity;
    bool own_timeout_ = false;
    uint16_t timeout_ms_ = 0;
    StatusWrite status_write_ = StatusWrite::Code;
    std::array<Input, kMaxInputs> inputs_{};
    size_t input_count_ = 0;
    std::array<Output, kMaxOutputs> outputs_{};
    size_t output_count_ = 0;
    ReplyAction action_;
    Copy action_rule_ = Copy::OnAnyReply;
};

// The commonest rows, shared by the subsystems: a u32 argument with the status cleared on
// entry, and a u32 result copied on status 0.
inline int send_u32(uint16_t code, uint32_t value, uint16_t* status) {
    return Command(code).clear(status).in_u32(value).run(status);
}
inline int read_u32(uint16_t code, uint32_t* value, uint16_t* status) {
    return Command(code).clear(status).out_u32(0, value, Copy::OnStatus0).run(status);
}

namespace testing_hooks {
// Makes the heap blocks of the sized transfers unobtainable (allocation failure path).
void refuse_heap_blocks(bool refuse);
}  // namespace testing_hooks

// A zeroed heap block for the exports whose request is assembled on the heap; empty when the
// block cannot be had.
class HeapBlock {
  public:
    explicit HeapBlock(size_t size);
    bool ok() const { return storage_ != nullptr; }
    uint8_t* data() { return storage_.get(); }

  private:
    std::unique_ptr<uint8_t[]> storage_;
};

}  // namespace vorlix
