// Every reply-copy path of the command machinery fed arbitrary replies over a scripted serial
// port: the copy rules, the announced-length copies, the numbered block sequences and the face
// read-backs. Caller blocks are exactly as large as each export documents, so a byte written
// past one is caught; each call ends within its packets' time budget.
#include <functional>
#include <memory>

#include "fuzz_input.h"
#include "link/library_state.h"
#include "reply_script.h"
#include "vorlix/face.h"
#include "vorlix/fingerprint.h"
#include "vorlix/images.h"
#include "vorlix/link.h"

using namespace vorlix;
using vorlix::fuzzing::fail;

namespace {

// Each input picks one command export from a table, supplies its operands and plays the replies it
// will receive. The entry point opens the fake port, attaches the script and runs the chosen
// entry. That entry allocates the caller's blocks, makes the call and checks the result, and in
// some cases the reported length, against what is allowed. Status travels in the shared Args, and
// the script counts the packets written, which sets how much virtual time the call may use. The
// port must be open before the script is attached, because the script hooks the device that
// opening creates.
constexpr uint32_t kBaud = 115200;
// Nonzero on purpose: an entry that tests for status 0 cannot mistake a status nobody wrote for
// success.
constexpr uint16_t kUntouched = 0xBEEF;
constexpr uint32_t kReadBackRoom = VORLIX_MAX_REPLY_DATA + 2;  // payload and the 2 bytes behind
constexpr uint32_t kBarCodeRoom = 10246;

// A caller's block of exactly `size` bytes.
struct Block {
    // The array is zero-filled and has its own heap allocation, so the sanitizer's guard begins
    // right at `size`. A size of 0 is valid and makes any write at all an error.
    explicit Block(size_t size) : size(size), bytes(std::make_unique<uint8_t[]>(size)) {}
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
    uint8_t* get() { return bytes.get(); }
};

// One set of operands serves whichever entry is picked, and each entry uses only the fields it
// needs. Member order matters because the entry point fills the first two by position.
struct Args {
    uint8_t small;  // a kind, a count or a mode
    uint16_t size;  // a caller's size or capacity
    uint16_t status = kUntouched;
};

// Returns on the first match; a result outside the list aborts the run, so the fuzzer keeps the
// input.
void expect_result(int result, std::initializer_list<int> allowed) {
    for (int a : allowed) {
        if (result == a) return;
    }
    fail("undocumented result");
}

void one_or_zero(int result) { expect_result(result, {0, 1}); }

// N is given explicitly at each table entry because the function pointer type carries no block
// size. It must match what that export documents, or the guard sits in the wrong place.
template <size_t N>
void fixed_block(int (*f)(uint8_t*, uint16_t*), Args& a) {
    Block b(N);
    one_or_zero(f(b.get(), &a.status));
}

template <typename T>
void one_value(int (*f)(T*, uint16_t*), Args& a) {
    T value{};
    one_or_zero(f(&value, &a.status));
}

// The first operand is 32 bits wide but is fed from one byte, so only 0 to 255 are tried.
template <size_t N>
void template_read(int (*f)(uint32_t, uint8_t*, uint16_t*), Args& a) {
    Block b(N);
    one_or_zero(f(a.small, b.get(), &a.status));
}

// A length still holding 0xDEAD counts as not written and is exempt from the limit; another value
// must fit in a reply's payload. The result alone does not tell whether the length was set, so the
// marker does.
void read_back(int (*f)(uint8_t, uint32_t, uint8_t*, uint16_t*, uint16_t*), Args& a) {
    Block b(kReadBackRoom);
    uint16_t length = 0xDEAD;
    one_or_zero(f(a.small, a.size, b.get(), &a.status, &length));
    if (length != 0xDEAD && length > VORLIX_MAX_REPLY_DATA) fail("read-back length beyond a reply");
}

// Narrows the buffer operand so this export fits the signature read_back expects. A size operand
// of 0x0102 therefore reaches the export as buffer 0x02.
int upload_char(uint8_t kind, uint32_t buffer, uint8_t* data, uint16_t* status, uint16_t* length) {
    return CmdFcUpLoadChar(kind, static_cast<uint8_t>(buffer), data, status, length);
}

// Kinds other than 0 and 1 get an empty block, so one byte written for them is already caught.
size_t user_template_bytes(uint8_t kind, uint8_t count) {
    if (kind == 0) return size_t{count} * VORLIX_FACE_TEMPLATE_KIND0;
    if (kind == 1) return size_t{count} * VORLIX_FACE_TEMPLATE_KIND1;
    return 0;
}

using Call = std::function<void(Args&)>;

// The input's first byte, modulo the table size, is the index here. Inserting, removing or
// reordering entries changes which export a saved input replays.
const Call kCalls[] = {
    // Fixed blocks and single values under each copy rule.
    [](Args& a) { fixed_block<40>(CmdGetSortfVersion, a); },
    [](Args& a) { fixed_block<40>(CmdGetFactoryInfo, a); },
    [](Args& a) { fixed_block<100>(CmdReadParaTable, a); },
    [](Args& a) { fixed_block<32>(CmdGetGreyValue, a); },
    [](Args& a) { fixed_block<32>(CmdGetGreyValueTemp, a); },
    [](Args& a) { fixed_block<16>(CmdQm300GetGrayValue, a); },
    [](Args& a) { fixed_block<100>(CmdGetSensorTestState, a); },
    [](Args& a) { fixed_block<80>(CmdFcGetSystemInfos, a); },
    [](Args& a) { fixed_block<100>(CmdFcGetParaTable, a); },
    [](Args& a) {
        Block b(32);
        one_or_zero(CmdReadNoteBook(a.small, b.get(), &a.status));
    },
    [](Args& a) { one_value<uint32_t>(CmdGetRandom, a); },
    [](Args& a) { one_value<uint32_t>(CmdChangeBaudRate, a); },
    [](Args& a) { one_value<uint32_t>(CmdGetIdNum, a); },
    [](Args& a) { one_value<uint16_t>(CmdMatchChar, a); },
    [](Args& a) { one_value<uint32_t>(CmdGetBadLineNum, a); },
    [](Args& a) { one_value<uint8_t>(CmdCheckSenserReg, a); },
    [](Args& a) { one_value<uint16_t>(CmdGetCmosExpose, a); },
    [](Args& a) { one_value<uint8_t>(CmdFcGetOneUserCharNum, a); },
    [](Args& a) {
        uint16_t first = 0, second = 0;
        one_or_zero(CmdSearchChar(a.small, &first, &second, &a.status));
    },
    [](Args& a) {
        uint16_t first = 0, second = 0;
        one_or_zero(CmdStoreChar(a.size, &first, &second, &a.status));
    },
    [](Args& a) {
        uint16_t current = 0;
        one_or_zero(CmdGetTouchCurrent2(&current, &a.status, a.small));
    },
    [](Args& a) {
        uint32_t definition = 0;
        one_or_zero(CmdGetImageDefinition(&a.status, &definition));
    },
    [](Args& a) { one_or_zero(CmdCheckFlashCrc32(1, 2, 3, &a.status)); },
    [](Args& a) {
        // Here the block is the source, sized to the stated length, so reading past the firmware
        // data is caught as well.
        Block data(a.size);
        one_or_zero(CmdOtaWriteFirmware(0, a.size, data.get(), &a.status));
    },
    [](Args& a) {
        uint8_t result = 0;
        uint16_t v[4] = {};
        one_or_zero(CmdFcDetectChar(a.small, &result, &v[0], &v[1], &v[2], &v[3], &a.status));
    },
    [](Args& a) {
        uint16_t v[5] = {};
        one_or_zero(CmdFcRecognisedFace(&v[0], &v[1], &v[2], &v[3], &v[4], &a.status));
    },
    [](Args& a) {
        uint32_t address = 0;
        one_or_zero(CmdFcSearchCharRtAddress(a.small, 0, &address, &a.status));
    },
    // Templates of fixed and caller's sizes.
    [](Args& a) { template_read<VORLIX_TEMPLATE_XALG>(CmdGetChar_xAlg, a); },
    [](Args& a) { template_read<VORLIX_TEMPLATE_EALG>(CmdGetChar_eAlg, a); },
    [](Args& a) { template_read<VORLIX_TEMPLATE_IALG>(CmdGetChar_iAlg, a); },
    [](Args& a) { template_read<VORLIX_TEMPLATE_ZALG>(CmdGetChar_zAlg, a); },
    [](Args& a) { template_read<VORLIX_TEMPLATE_XALG>(CmdReadCharDirect_xAlg, a); },
    [](Args& a) { template_read<VORLIX_TEMPLATE_ZALG>(CmdReadCharDirect_zAlg, a); },
    [](Args& a) {
        // The capacity runs from 0 to 65535 and the block matches it exactly, so a copy that
        // follows the reply's size instead of the caller's lands in the guard.
        Block b(a.size);
        expect_result(CmdGetCharBySize(0, b.get(), a.size, &a.status),
                      {VORLIX_SIZED_OK, VORLIX_SIZED_SEND_FAILED, VORLIX_SIZED_NO_REPLY});
    },
    [](Args& a) {
        Block b(a.size);
        one_or_zero(CmdReadCharDirect(0, b.get(), a.size, &a.status));
    },
    [](Args& a) {
        Block b(a.size);
        one_or_zero(CmdGetFlashData(0, a.size, b.get(), &a.status));
    },
    [](Args& a) {
        Block b(a.size);
        expect_result(CmdPutCharBySize(0, b.get(), a.size, &a.status), {1, 2, 3, 4});
    },
    // The whole reply payload, and the reply's own length field.
    [](Args& a) {
        // The block holds a whole payload whatever a.size is, since a.size is passed here as an
        // operand and not as the capacity.
        Block b(VORLIX_MAX_REPLY_DATA);
        one_or_zero(CmdGetMBIndex(b.get(), a.size, a.small, &a.status));
    },
    [](Args& a) {
        Block b(a.size);
        one_or_zero(CmdTestInfo(b.get(), a.size, &a.status));
    },
    // Numbered block sequences.
    [](Args& a) {
        // The modulus is one above the maximum so that both 0 and VORLIX_MAX_BLOCK_COUNT are
        // reachable.
        const uint8_t count = a.small % (VORLIX_MAX_BLOCK_COUNT + 1);
        Block b(size_t{count} * VORLIX_BLOCK_SIZE);
        one_or_zero(CmdReadCharDirectBR(count, b.get(), &a.status));
    },
    [](Args& a) {
        const uint8_t count = a.small % (VORLIX_MAX_BLOCK_COUNT + 1);
        Block b(size_t{count} * VORLIX_BLOCK_SIZE);
        one_or_zero(CmdPutCharBR(count, b.get(), &a.status));
    },
    // Face read-backs and announced lengths.
    [](Args& a) { read_back(upload_char, a); },
    [](Args& a) { read_back(CmdFcReadCharByAddress, a); },
    [](Args& a) {
        Block b(a.size);
        // Goes in as the capacity and may come back as another length, so the check below compares
        // against a.size, which keeps the original value.
        uint32_t length = a.size;
        one_or_zero(CmdFcReadCharIndex(a.small, &length, b.get(), &a.status));
        // Only status 0 is held to the capacity; with another status a larger length is accepted.
        if (a.status == 0 && length > a.size) fail("index longer than its capacity copied");
    },
    [](Args& a) {
        Block b(kBarCodeRoom);
        uint16_t length = 0xDEAD;
        one_or_zero(CmdFcDecodeBarCode(a.small, &length, b.get(), &a.status));
        if (length != 0xDEAD && length > kBarCodeRoom) fail("bar code longer than a reply");
    },
    [](Args& a) {
        // The low two bits give the kind and the upper six the count, 0 to 63. For example, 0x0D
        // gives kind 1 and count 3, so the block holds three kind 1 templates.
        const uint8_t kind = a.small & 3;
        const uint8_t count = a.small >> 2;
        Block b(user_template_bytes(kind, count));
        one_or_zero(CmdFcReadUserChar(kind, 7, b.get(), count, &a.status));
    },
};

constexpr size_t kCallCount = sizeof kCalls / sizeof kCalls[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput in(data, size);
    const uint8_t which = in.u8();
    // Braced initialisers are evaluated left to right, so the byte is read before the u16.
    // Parentheses would not guarantee that, and the input layout would then depend on the
    // compiler.
    Args args{in.u8(), in.u16()};
    const uint16_t timeout_ms = in.u16() % 4000;

    testing::FakePlatform& fake = fuzzing::fake_platform();
    state().tx.fill(0);
    state().rx.fill(0);
    if (ConfigCommParameterCom("COM3", kBaud, 8, 0, 0, 0, 0) != 1)
        fail("the fake port did not open");
    SetTimeOutValue(timeout_ms);
    // Reads lazily from what is left of `in`, and the device's callback points back to this
    // object, so both must outlive the call.
    fuzzing::ReplyScript script(in);
    script.attach(*fake.serial.last);

    const uint64_t start = fake.clock.now;
    kCalls[which % kCallCount](args);
    // The extra one gives a call that sends nothing a nonzero allowance. At 1000 ms one exchange
    // may take 6,456,000 us, so a call that wrote two packets may take 19,368,000 us.
    const uint64_t budget = (script.writes + 1) * fuzzing::exchange_bound_us(timeout_ms, kBaud);
    if (fake.clock.now - start > budget) fail("command outlasted its packets' time budget");
    CommClose();
    return 0;
}
