// Every export with a size, length, count or capacity argument, called at 0, at its documented
// maximum, one above it and at its type's maximum. Caller blocks are exactly as large as the
// call states (under the sanitizers a byte beyond one is caught at once; elsewhere guard bytes
// around each block are checked after the call). Refusals give the documented result and status
// and send nothing; accepted calls reach the module and write only inside their blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "vorlix/crypto.h"
#include "vorlix/face.h"
#include "vorlix/fingerprint.h"
#include "vorlix/images.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through `__has_feature`. The test is nested because a preprocessor without that
// feature could not parse the call form within the same condition.
#define VORLIX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VORLIX_TEST_ASAN)
// GCC defines this macro instead; the second half of the condition avoids defining ours twice.
#define VORLIX_TEST_ASAN 1
#endif

#if defined(VORLIX_TEST_ASAN)
// With no guards the block's ends are the ends of the allocation. The guard check then has nothing
// to compare and always passes.
constexpr size_t kGuard = 0;  // the sanitizer watches the block's own edges
#else
constexpr size_t kGuard = 64;
#endif
// Differs from kFill and from the 0x5A that fills the replies, so reply data or block contents
// spilling over an edge change a guard byte.
constexpr uint8_t kGuardByte = 0xC3;
constexpr uint8_t kFill = 0x11;
// The status before a call. Finding it afterwards shows that the call did not write its status.
constexpr uint16_t kUntouched = 0xBEEF;
// A stated size beyond this gets a block of this size: the call must refuse, or write no
// further than its documented data.
constexpr uint64_t kLargestBlock = 1u << 20;

// Caller blocks of one call, each with its guards.
class Blocks {
  public:
    uint8_t* make(uint64_t size) {
        // The minimum is taken in 64 bits, before the cast, so a size such as 4294967295 becomes
        // 1048576 and is not cut down to something else where size_t is narrower.
        const size_t n = static_cast<size_t>(std::min(size, kLargestBlock));
        // With guards of 64 bytes, a request for 10 gives 138 bytes and the caller's part starts
        // at offset 64. A size of 0 still gives a non-null pointer, with no byte that may be
        // touched.
        auto storage = std::make_unique<uint8_t[]>(n + 2 * kGuard);
        std::memset(storage.get(), kGuardByte, kGuard);
        std::memset(storage.get() + kGuard, kFill, n);
        std::memset(storage.get() + kGuard + n, kGuardByte, kGuard);
        uint8_t* data = storage.get() + kGuard;
        // The vector owns the array. When it grows, the owning pointers move but the arrays stay
        // put, so pointers from earlier calls of make remain valid.
        blocks_.push_back({std::move(storage), n});
        return data;
    }
    // Every guard byte still as it was.
    bool intact() const {
        for (const auto& b : blocks_) {
            for (size_t i = 0; i < kGuard; ++i) {
                // The rear guard starts right behind the caller's bytes, at kGuard + size.
                if (b.storage[i] != kGuardByte || b.storage[kGuard + b.size + i] != kGuardByte)
                    return false;
            }
        }
        return true;
    }

  private:
    struct Block {
        std::unique_ptr<uint8_t[]> storage;
        // The size after the cap, since it locates the rear guard.
        size_t size;
    };
    std::vector<Block> blocks_;
};

struct Call {
    int result;
    uint16_t status;
};

// One argument of one export, with the others held at valid values. The test works out the values
// to try from the two maxima and then uses `refused` to choose which expectations apply.
struct Row {
    const char* name;
    uint64_t max;       // the documented maximum (or the data the reply carries, for capacities)
    uint64_t type_max;  // the argument type's maximum
    std::function<Call(uint64_t value, Blocks& blocks)> call;
    // Refused values: result and status (nullopt: the call has no status to check).
    std::function<bool(uint64_t)> refused;
    // Refusals differ between exports: the result may be 0 or a code of its own, and the status
    // may be cleared, set to a refusal code or left as it was.
    int refused_result;
    std::optional<uint16_t> refused_status;
    // False for calls from which no request is required; the test then does not look for one.
    bool exchange = true;  // accepted calls send a request
    // Further checks of an accepted call.
    std::function<void(uint64_t value, const Call&)> accepted = nullptr;
};

// Maxima of the 8-, 16- and 32-bit argument types.
constexpr uint32_t kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;
// The largest reply the serial read takes: a data length (status and payload) below 10240.
constexpr uint32_t kReplyData = 10237;
// Four bytes of the reply data hold the index length, which leaves 10237 - 4 = 10233.
constexpr uint32_t kIndexCarried = kReplyData - 4;  // the reply's index bytes

class HostileArguments : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Every request is answered with the largest reply: status 0 and kReplyData bytes, the
        // numbered blocks echoing their packet number.
        device->respond = [this](const Bytes& frame) {
            ++requests;
            // The code sits at offsets 12 and 13, so a frame under 14 bytes has none and is
            // answered as code 0.
            const uint16_t code = frame.size() >= 14 ? get_u16(frame.data() + 12) : 0;
            if (code == 0x8802 || code == 0x8902) {
                // The packet number is the first data byte; without one, 0 is echoed.
                const uint8_t number = frame.size() > kHeaderSize ? frame[kHeaderSize] : 0;
                return reply_frame(number, Bytes(1024, 0x5A), code);
            }
            Bytes payload(kReplyData, 0x5A);
            // Overwrites the first four filler bytes, so that the announced index length agrees
            // with the bytes that follow.
            if (code == 0x0632) put_u32(payload.data(), kIndexCarried);  // an index, whole
            return reply_frame(0, payload, code);
        };
    }
    int requests = 0;
};

std::vector<Row> rows() {
    // Captures the limit by value, because the predicate outlives this call.
    const auto over = [](uint64_t max) { return [max](uint64_t v) { return v > max; }; };
    // Adapts a call that reports a status: it starts from kUntouched and is returned beside the
    // result, so the test sees whether and how it was written.
    const auto status_call = [](auto f) {
        return [f](uint64_t v, Blocks& b) {
            uint16_t status = kUntouched;
            const int r = f(v, b, &status);
            return Call{r, status};
        };
    };
    // For calls without a status. The value filled in carries no meaning, and these rows give
    // nullopt so that it is not checked.
    const auto plain_call = [](auto f) {
        return [f](uint64_t v, Blocks& b) { return Call{f(v, b), kUntouched}; };
    };
    // Loses nothing, as the test passes no value above the row's type maximum.
    const auto u32 = [](uint64_t v) { return static_cast<uint32_t>(v); };
    std::vector<Row> r = {
        // Fingerprint transfers of the caller's size.
        {"CmdGetCharBySize", VORLIX_MAX_REPLY_DATA, kU32,
         status_call([=](uint64_t v, Blocks& b, uint16_t* s) {
             // At the type's maximum the call is told of 4294967295 bytes but gets a block of 1
             // MiB, so it must refuse before it uses the size.
             return CmdGetCharBySize(0, b.make(v), u32(v), s);
         }),
         over(VORLIX_MAX_REPLY_DATA), VORLIX_SIZED_SEND_FAILED, 0},
        {"CmdReadCharDirect", VORLIX_MAX_REPLY_DATA, kU32,
         status_call([=](uint64_t v, Blocks& b, uint16_t* s) {
             // The refusal shows in the result alone: the status is 0, the same as after a
             // successful exchange.
             return CmdReadCharDirect(0, b.make(v), u32(v), s);
         }),
         over(VORLIX_MAX_REPLY_DATA), 0, 0},
        {"CmdGetFlashData", VORLIX_MAX_REPLY_DATA, kU32,
         status_call([=](uint64_t v, Blocks& b, uint16_t* s) {
             return CmdGetFlashData(0, u32(v), b.make(v), s);
         }),
         over(VORLIX_MAX_REPLY_DATA), 0, 0},
        {"CmdPutCharBySize", VORLIX_MAX_SIZED_TEMPLATE, kU32,
         status_call([=](uint64_t v, Blocks& b, uint16_t* s) {
             // Here a refusal gives 2 and leaves the status as it was, so a caller that reads the
             // status without looking at the result sees its own old value.
             return CmdPutCharBySize(0, b.make(v), u32(v), s);
         }),
         over(VORLIX_MAX_SIZED_TEMPLATE), 2, kUntouched},
        {"CmdStoreCharDirect", VORLIX_MAX_SIZED_TEMPLATE, kU32,
         status_call([=](uint64_t v, Blocks& b, uint16_t* s) {
             return CmdStoreCharDirect(0, b.make(v), u32(v), s);
         }),
         over(VORLIX_MAX_SIZED_TEMPLATE), 0, kUntouched},
        {"CmdOtaWriteFirmware", VORLIX_MAX_FIRMWARE_BLOCK, kU32,
         status_call([=](uint64_t v, Blocks& b, uint16_t* s) {
             return CmdOtaWriteFirmware(0, u32(v), b.make(v), s);
         }),
         over(VORLIX_MAX_FIRMWARE_BLOCK), 0, 0},
        {"CmdOtaStart", kU8, kU8, status_call([](uint64_t v, Blocks& b, uint16_t* s) {
             // Every 8-bit length is allowed, so the values tried are 0 and 255 and neither is
             // refused.
             return CmdOtaStart(b.make(v), static_cast<uint8_t>(v), s);
         }),
         over(kU8), 0, kUntouched},
        {"CmdPutCharBR", VORLIX_MAX_BLOCK_COUNT, kU8,
         status_call([](uint64_t v, Blocks& b, uint16_t* s) {
             // The argument counts blocks, so the caller's memory is the count times the block
             // size. The product is formed in 64 bits and does not wrap at 255.
             return CmdPutCharBR(static_cast<uint8_t>(v), b.make(v * VORLIX_BLOCK_SIZE), s);
         }),
         over(VORLIX_MAX_BLOCK_COUNT), 0, kUntouched, true,
         [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 1); }},
        {"CmdReadCharDirectBR", VORLIX_MAX_BLOCK_COUNT, kU8,
         status_call([](uint64_t v, Blocks& b, uint16_t* s) {
             return CmdReadCharDirectBR(static_cast<uint8_t>(v), b.make(v * VORLIX_BLOCK_SIZE), s);
         }),
         over(VORLIX_MAX_BLOCK_COUNT), 0, kUntouched, true,
         [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 1); }},
        // A capacity: below the reply's data the status says the block is too small.
        {"CmdTestInfo", kReplyData, kU16, status_call([](uint64_t v, Blocks& b, uint16_t* s) {
             return CmdTestInfo(b.make(v), static_cast<uint16_t>(v), s);
         }),
         [](uint64_t) { return false; }, 0, std::nullopt, true,
         [](uint64_t v, const Call& c) {
             EXPECT_EQ(c.result, 1);
             // The exchange itself succeeds, so the result is 1 even with a capacity of 0. A
             // caller has to read the status to learn that the data did not fit.
             EXPECT_EQ(c.status, v < kReplyData ? VORLIX_STATUS_BLOCK_TOO_SMALL : 0);
         }},
        // Face template data and counts.
        {"CmdFcDownLoadChar", VORLIX_FACE_MAX_DOWNLOAD_CHAR, kU16,
         status_call([](uint64_t v, Blocks& b, uint16_t* s) {
             return CmdFcDownLoadChar(0, 1, b.make(v), s, static_cast<uint16_t>(v));
         }),
         over(VORLIX_FACE_MAX_DOWNLOAD_CHAR), 0, VORLIX_STATUS_ARGUMENT_REFUSED},
        {"CmdFcStoreCharByAddress", VORLIX_FACE_MAX_STORE_CHAR, kU16,
         status_call([](uint64_t v, Blocks& b, uint16_t* s) {
             return CmdFcStoreCharByAddress(1, 9, b.make(v), s, static_cast<uint16_t>(v));
         }),
         over(VORLIX_FACE_MAX_STORE_CHAR), 0, VORLIX_STATUS_ARGUMENT_REFUSED},
        {"CmdFcStoreUserChar kind 0", 1, kU8, status_call([](uint64_t v, Blocks& b, uint16_t* s) {
             // The count limit depends on the kind: one template of kind 0 here, two of kind 1 in
             // the next row, each with its own template size.
             return CmdFcStoreUserChar(0, 3, b.make(v * VORLIX_FACE_TEMPLATE_KIND0),
                                       static_cast<uint8_t>(v), s);
         }),
         over(1), 0, VORLIX_STATUS_ARGUMENT_REFUSED},
        {"CmdFcStoreUserChar kind 1", 2, kU8, status_call([](uint64_t v, Blocks& b, uint16_t* s) {
             return CmdFcStoreUserChar(1, 3, b.make(v * VORLIX_FACE_TEMPLATE_KIND1),
                                       static_cast<uint8_t>(v), s);
         }),
         over(2), 0, VORLIX_STATUS_ARGUMENT_REFUSED},
        {"CmdFcReadCharIndex", kIndexCarried, kU32,
         status_call([=](uint64_t v, Blocks& b, uint16_t* s) {
             // Goes in as the capacity and comes back as the announced length, even when the block
             // was too small. A caller can thus learn the needed size from a first call.
             uint32_t length = u32(v);
             const int result = CmdFcReadCharIndex(0, &length, b.make(v), s);
             EXPECT_EQ(length, kIndexCarried) << "the announced length";
             return result;
         }),
         [](uint64_t) { return false; }, 0, std::nullopt, true,
         [](uint64_t v, const Call& c) {
             EXPECT_EQ(c.result, 1);
             EXPECT_EQ(c.status, v < kIndexCarried ? VORLIX_STATUS_INDEX_TOO_SMALL : 0);
         }},
        {"CmdDownLoadData_FaceID", VORLIX_FACE_MAX_DATA_BLOCK, kU32,
         plain_call(
             [=](uint64_t v, Blocks& b) { return CmdDownLoadData_FaceID(1, u32(v), b.make(v)); }),
         over(VORLIX_FACE_MAX_DATA_BLOCK), 0, std::nullopt, true,
         [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 1); }},
        // Picture sizes against the image buffers; w x h counted wide (65536 x 65536 wraps).
        {"CmdFcNoImageWithBox width", VORLIX_FACE_IMAGE_BUFFER, kU32,
         plain_call(
             [=](uint64_t v, Blocks&) { return CmdFcNoImageWithBox(u32(v), 1, 0, 0, 1, 1); }),
         over(VORLIX_FACE_IMAGE_BUFFER), 0, std::nullopt, false,
         [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 1); }},
        {"CmdFcNoImageWithBox height at width 65536", 9, kU32, plain_call([=](uint64_t v, Blocks&) {
             // 65536 * 9 = 589824 is accepted and 65536 * 10 = 655360 is not. The largest product
             // tried needs 48 bits, so a 32-bit multiplication would lose its upper part.
             return CmdFcNoImageWithBox(65536, u32(v), 0, 0, 1, 1);
         }),
         over(9), 0, std::nullopt, false, [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 1); }},
        {"CmdFcUpLoadImage width", VORLIX_FACE_IMAGE_BUFFER, kU32,
         plain_call([=](uint64_t v, Blocks& b) { return CmdFcUpLoadImage(b.make(v), u32(v), 1); }),
         over(VORLIX_FACE_IMAGE_BUFFER), 0, std::nullopt},
        {"CmdFcUpLoadImageBmp565 height at width 65536", 4, kU32,
         plain_call([=](uint64_t v, Blocks& b) {
             // At the limit the picture has 65536 * 4 = 262144 pixels; a height of 5 would make
             // 327680.
             return CmdFcUpLoadImageBmp565(b.make(65536 * v), 65536, u32(v));
         }),
         over(4), 0, std::nullopt},
        {"CmdUpLoadRedressImageHW width", VORLIX_FINGER_IMAGE_BUFFER, kU32,
         plain_call(
             [=](uint64_t v, Blocks& b) { return CmdUpLoadRedressImageHW(b.make(v), u32(v), 1); }),
         over(VORLIX_FINGER_IMAGE_BUFFER), 0, std::nullopt},
        {"CmdUpLoadImageHW height at width 65536", 2, kU32, plain_call([=](uint64_t v, Blocks& b) {
             // The smaller finger image buffer allows 65536 * 2 = 131072 pixels; a height of 3 is
             // refused.
             return CmdUpLoadImageHW(0, 0, b.make(65536 * v), 65536, u32(v));
         }),
         over(2), 0, std::nullopt},
        // The generic exchanges.
        {"CommonProtocal data length", kU16, kU16,
         status_call([](uint64_t v, Blocks& b, uint16_t* s) {
             // An output alone. The call is given no capacity for the reply, so the block behind
             // it must hold the largest payload.
             uint32_t length = 0;
             return CommonProtocal(0x0301, s, b.make(v), static_cast<uint16_t>(v),
                                   b.make(VORLIX_MAX_REPLY_PAYLOAD), &length, 500);
         }),
         over(kU16), 0, std::nullopt},
        {"CmdRawDateTransceive capacity", kReplyData + 21, kU32,
         plain_call([=](uint64_t v, Blocks& b) {
             // A ready-made frame of 21 bytes, sent as it stands. The reply is 21 + 10237 = 10258
             // bytes long, which is the row's upper value.
             const Bytes request = reply_frame(0, {}, 0x0301);
             uint32_t count = u32(v);
             const int result = CmdRawDateTransceive(
                 request.data(), static_cast<uint32_t>(request.size()), b.make(v), &count, 500);
             // The count comes back as the number of bytes in the block and must stay within the
             // capacity, also when that is 0.
             EXPECT_LE(count, v);
             return result;
         }),
         [](uint64_t) { return false; }, 0, std::nullopt},
        // Host-side functions.
        {"GetComs", kU8, kU8, plain_call([](uint64_t v, Blocks& b) {
             return GetComs(b.make(v), static_cast<uint8_t>(v));
         }),
         over(kU8), 0, std::nullopt, false},
        {"GetAppDirectoryPath", 14, 15, plain_call([=](uint64_t v, Blocks& b) {
             // With 15 given as the type's maximum, the values tried are 0, 14 and 15, and the
             // result is 1 for each of them.
             return GetAppDirectoryPath(reinterpret_cast<char*>(b.make(v)), u32(v));
         }),
         [](uint64_t) { return false; }, 0, std::nullopt, false,
         [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 1); }},
        {"GetCRC8", kU8, kU8, plain_call([](uint64_t v, Blocks& b) {
             // The checksum is not compared with anything; what counts is that the read stays
             // inside the block, also at length 0.
             return static_cast<int>(GetCRC8(b.make(v), static_cast<uint8_t>(v)));
         }),
         over(kU8), 0, std::nullopt, false},
        {"AsciiToHex", kU16, kU16, plain_call([](uint64_t v, Blocks& b) {
             uint8_t* text = b.make(v);
             // Every character is a valid hex digit, so the whole text is converted. Two digits
             // make a byte and an odd one at the end still takes a byte: 65535 characters give
             // 32768 bytes.
             std::memset(text, 'f', static_cast<size_t>(v));
             uint16_t out_length = 0;
             const int result =
                 AsciiToHex(text, static_cast<uint16_t>(v), b.make((v + 1) / 2), &out_length);
             EXPECT_EQ(out_length, (v + 1) / 2);
             return result;
         }),
         over(kU16), 0, std::nullopt, false,
         [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 1); }},
        {"CreateMac length", 248, kU8, plain_call([](uint64_t v, Blocks& b) {
             // Zero is refused too, so of the values tried 0, 249 and 255 fail and 248 alone is
             // accepted.
             return CreateMac(b.make(v), static_cast<uint8_t>(v), b.make(8), b.make(8), 8,
                              b.make(8));
         }),
         [](uint64_t v) { return v == 0 || v > 248; }, 0, std::nullopt, false,
         [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 1); }},
        {"CreateMac key length", 16, kU8, plain_call([](uint64_t v, Blocks& b) {
             // The lengths allowed are 8 and 16, not a range. Of the values tried, 0, 17 and 255
             // are refused and 16 passes; 8 is not reached by this row.
             return CreateMac(b.make(16), 16, b.make(8), b.make(v), static_cast<uint8_t>(v),
                              b.make(8));
         }),
         [](uint64_t v) { return v != 8 && v != 16; }, 0, std::nullopt, false,
         [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 1); }},
        {"aes_setkey_enc key bits", 256, kU32, plain_call([=](uint64_t v, Blocks& b) {
             VorlixAesContext context{};
             // The size is given in bits, so 256 means a key block of 32 bytes. Success is 0 here,
             // while the other rows that check an accepted result expect 1.
             return aes_setkey_enc(&context, b.make(v / 8), u32(v));
         }),
         [](uint64_t v) { return v != 128 && v != 192 && v != 256; }, VORLIX_AES_BAD_KEY_SIZE,
         std::nullopt, false, [](uint64_t, const Call& c) { EXPECT_EQ(c.result, 0); }},
    };
    return r;
}

TEST_F(HostileArguments, EverySizedExportAtItsEdges) {
    for (const Row& row : rows()) {
        std::vector<uint64_t> values = {0, row.max};
        // One above the maximum is added only if the type can hold it: 256 cast to an 8-bit
        // argument would arrive as 0 and test something else. A row with maximum 10237 and a
        // 16-bit type gives 0, 10237, 10238 and 65535.
        if (row.max < row.type_max) values.push_back(row.max + 1);
        // Skips the type's maximum when it is already in the list, either as the maximum or as one
        // above it.
        if (row.type_max != row.max && row.type_max != row.max + 1) values.push_back(row.type_max);
        for (uint64_t v : values) {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(v));
            requests = 0;
            // New for each value, and alive until the checks below are done, because the guards
            // are read after the call.
            Blocks blocks;
            // Both counters keep running from call to call, so the checks compare with the values
            // from just before this one.
            const uint64_t unguarded = testing_hooks::unguarded_state_uses();
            const uint64_t locks = testing_hooks::outermost_locks();
            const Call c = row.call(v, blocks);
            // Checked ahead of the split into refused and accepted, since a refused call must keep
            // to its blocks as well.
            EXPECT_TRUE(blocks.intact()) << "a write outside the caller's block";
            // Serialised: the link state is reached under the lock only, and the lock is taken
            // once for the whole call (twice would let another thread in between).
            EXPECT_EQ(testing_hooks::unguarded_state_uses(), unguarded) << "link state unlocked";
            // At most one and not exactly one: a call that does not touch the link may take no
            // lock at all.
            EXPECT_LE(testing_hooks::outermost_locks() - locks, 1u) << "lock let go mid-call";
            if (row.refused(v)) {
                EXPECT_EQ(c.result, row.refused_result);
                if (row.refused_status) {
                    EXPECT_EQ(c.status, *row.refused_status);
                }
                EXPECT_EQ(requests, 0) << "a refused call sent a request";
                // The checks that follow expect an exchange and a success, which a refused call
                // must not show.
                continue;
            }
            if (row.exchange) {
                EXPECT_GT(requests, 0) << "an accepted call sent nothing";
            }
            // Rows without further checks leave this function empty, and calling an empty
            // std::function would throw.
            if (row.accepted) row.accepted(v, c);
        }
    }
}

}  // namespace
