// The protocol trace over the fake serial port and the fake USB disk, in virtual time: the lines
// scripted exchanges produce (the password masked, a damaged reply's CRC verdict, a header wait
// that times out), the capture file byte for byte, and a trace that cannot be written.
#include "link/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "link/bytes.h"
#include "link/exchange.h"
#include "link/frame.h"
#include "link/library_state.h"
#include "scsi_device.h"
#include "vorlix/fingerprint.h"
#include "vorlix/flex.h"
#include "vorlix/link.h"

using namespace vorlix;
using namespace vorlix::testing;

namespace {

// An empty value removes the variable on both platforms, which is how the fixture returns a
// setting to its default.
void set_env(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());  // an empty value removes it
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
#endif
}

std::string read_file(const std::string& path) {
    // Binary mode keeps the capture's bytes untranslated on Windows. A file that cannot be opened
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a trace file without their timestamps.
std::vector<std::string> trace_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        // The timestamp is everything up to the first space; a line without a space is kept whole.
        const size_t space = line.find(' ');
        lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return lines;
}

// `expected` with "{}" standing for any run of characters other than a space.
bool matches(const std::string& expected, const std::string& actual) {
    // Walks both strings once, without backtracking. "{}" takes everything up to the next space or
    // the end, possibly nothing, so "after={} ok" matches "after=120us ok", but "{}us" could never
    // match because the "us" is already consumed.
    size_t e = 0, a = 0;
    while (e < expected.size()) {
        if (expected.compare(e, 2, "{}") == 0) {
            e += 2;
            while (a < actual.size() && actual[a] != ' ') ++a;
            continue;
        }
        if (a >= actual.size() || expected[e] != actual[a]) return false;
        ++e;
        ++a;
    }
    return a == actual.size();
}

void expect_lines(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
    std::string all;
    for (const auto& line : got) all += "\n  " + line;
    // Stops here on a count mismatch, since the loop below indexes both lists by the same
    // position. The message carries the whole trace, so a missing or extra line can be spotted.
    ASSERT_EQ(got.size(), expected.size()) << "trace:" << all;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(matches(expected[i], got[i]))
            << "line " << i << "\n  expected: " << expected[i] << "\n  got:      " << got[i];
    }
}

// The trace switched on into a file of its own, off again at the end.
class TraceFile : public ::testing::Test {
  public:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) {
            // Parameterised tests have a slash in their name, as in
            // "WritesTheLinesOfTheExchange/status_reply", which would be taken for a folder in the
            // path.
            if (c == '/') c = '_';
        }
        path = ::testing::TempDir() + "vorlix_trace_" + name + ".txt";
        std::remove(path.c_str());
        switch_on("");
    }
    void TearDown() override {
        // The links are closed while the fake platform is still installed. The variables are then
        // cleared before configure(), which is what makes the change take effect, so the next test
        // does not inherit this trace.
        CommClose();
        FlexComExit();
        for (const char* name : {"VORLIX_TRACE", "VORLIX_TRACE_BYTES", "VORLIX_TRACE_SECRETS"}) {
            set_env(name, "");
        }
        trace::configure();
        std::remove(path.c_str());
    }
    // `target` empty: the text file of this test.
    void switch_on(const std::string& target, const std::string& bytes = "",
                   const std::string& secrets = "") {
        // All three variables are set on each call, so options left out go back to their defaults
        // instead of lingering from an earlier call.
        set_env("VORLIX_TRACE", target.empty() ? path : target);
        set_env("VORLIX_TRACE_BYTES", bytes);
        set_env("VORLIX_TRACE_SECRETS", secrets);
        trace::configure();
    }
    std::vector<std::string> lines() {
        // Lines may still be buffered, so they are flushed before the file is read.
        trace::flush();
        return trace_lines(path);
    }

    std::string path;
    // As a member it is in place before SetUp() runs and is removed only after TearDown(), so both
    // work on the fake clock and ports.
    FakePlatform fake;
};

// The serial link on COM3 with device address FFFFFFFF and password 12345678; each request is
// answered with the next scripted reply (none: silence).
class SerialTrace : public TraceFile {
  public:
    void SetUp() override {
        TraceFile::SetUp();
        open_link();
    }
    void open_link() {
        ASSERT_EQ(ConfigCommParameterCom("COM3", 115200, 8, 0, 0, 0xFFFFFFFF, 0x12345678), 1);
        // Each call opens a new fake device, so the pointer is fetched again and the responder
        // installed on the new one.
        device = fake.serial.last;
        device->respond = [this](const Bytes&) {
            // With the script used up the write gets no answer, and the caller's header wait runs
            // into its timeout.
            if (replies.empty()) return Bytes{};
            Bytes reply = replies.front();
            replies.erase(replies.begin());
            return reply;
        };
    }
    // Not owned: it dangles once the link is closed or configured again.
    FakeSerialDevice* device = nullptr;
    std::vector<Bytes> replies;
};

// Changes only the last byte, so the frame keeps its length and still parses, but its CRC no
// longer fits.
Bytes damaged(Bytes frame) {
    frame.back() ^= 0x5A;
    return frame;
}

// Bytes 0, 1, 2 and so on, so that a dropped or shifted byte shows up in the hex dump of the
// trace.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

// A frame is 17 bytes of header, len bytes of data and 2 of CRC, so this empty request has 19. In
// replies len also counts the 2 status bytes: a bare status reply has len=2 and 21 bytes.
const char* const kCheckRequest =
    "tx serial COM3 frame code=0x0301 CmdCheckComValid addr=0xFFFFFFFF pw=******** len=0 crc=ok "
    "bytes=19";
const char* const kHeaderOk = "wait serial COM3 header polls=99 want=17 got={} after={} ok";

// One scripted exchange and the complete trace it must leave. The name becomes part of the test
// name, so it has to be unique and made of letters, digits and underscores.
struct SerialCase {
    const char* name;
    std::function<void(SerialTrace&)> run;
    std::vector<std::string> lines;
};

class SerialTraceCases : public SerialTrace, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialTraceCases, WritesTheLinesOfTheExchange) {
    // The exchange runs first, then the whole file is compared. Opening the port in SetUp() adds
    // no line, so the expected lists start with the exchange itself.
    GetParam().run(*this);
    expect_lines(GetParam().lines, lines());
}

// At file level because most of the case functions capture nothing. It keeps its value between
// tests, so check it only after a call that sets it.
uint16_t g_status = 0;

const SerialCase kSerialCases[] = {
    {"status_reply",
     [](SerialTrace& t) {
         t.replies.push_back(reply_frame(0));
         EXPECT_EQ(CmdCheckComValid(&g_status), 1);
         EXPECT_EQ(g_status, 0);
     },
     {kCheckRequest, kHeaderOk,
      "rx serial COM3 frame code=0x0301 CmdCheckComValid addr=0x00000000 pw=******** len=2 "
      "status=0x0000 ok crc=ok bytes=21"}},
    {"damaged_reply",
     [](SerialTrace& t) {
         // The call still returns 1, since a reply did arrive, but the status handed back is 1.
         // The trace shows the frame's own status 0x0000 next to crc=bad.
         t.replies.push_back(damaged(reply_frame(0, {1, 2, 3, 4}, 0x0339)));
         uint32_t value = 0;
         EXPECT_EQ(CmdGetRandom(&value, &g_status), 1);
         EXPECT_EQ(g_status, 1);
     },
     {"tx serial COM3 frame code=0x0339 CmdGetRandom addr=0xFFFFFFFF pw=******** len=0 crc=ok "
      "bytes=19",
      kHeaderOk,
      "rx serial COM3 frame code=0x0339 CmdGetRandom addr=0x00000000 pw=******** len=6 "
      "status=0x0000 ok crc=bad bytes=25 data=01020304"}},
    {"module_status",
     [](SerialTrace& t) {
         // A status other than zero is no link failure: the call returns 1 and passes 0x13 on, and
         // the trace leaves out the "ok" after the status.
         t.replies.push_back(reply_frame(0x13, {}, 0x0325));
         EXPECT_EQ(CmdGenChar(1, &g_status), 1);
         EXPECT_EQ(g_status, 0x13);
     },
     {"tx serial COM3 frame code=0x0325 CmdGenChar addr=0xFFFFFFFF pw=******** len=4 crc=ok "
      "bytes=23 data=01000000",
      kHeaderOk,
      "rx serial COM3 frame code=0x0325 CmdGenChar addr=0x00000000 pw=******** len=2 "
      "status=0x0013 crc=ok bytes=21"}},
    {"header_wait_times_out",
     [](SerialTrace&) { EXPECT_EQ(CmdCheckComValid(&g_status), 0); },
     {kCheckRequest, "wait serial COM3 header polls=99 want=17 got=0 after={} timeout",
      "rx serial COM3 raw bytes=0 failed"}},
    {"rest_wait",
     [](SerialTrace& t) {
         // The reply has 17 + 2 + 40 + 2 = 61 bytes. The first 20 cover the header and are there
         // at once; the other 41 come 3000 us later, which forces a second wait with want=41.
         const Bytes reply = reply_frame(0, counting(40), 0x0302);
         // The reply is captured by value because the device keeps this function after the case
         // has returned. It schedules the arrivals itself and therefore returns no bytes.
         t.device->respond = [&t, reply](const Bytes&) {
             const uint64_t now = t.fake.clock.now;
             t.device->arrive(now, Bytes(reply.begin(), reply.begin() + 20));
             t.device->arrive(now + 3000, Bytes(reply.begin() + 20, reply.end()));
             return Bytes{};
         };
         uint8_t version[40];
         EXPECT_EQ(CmdGetSortfVersion(version, &g_status), 1);
     },
     {"tx serial COM3 frame code=0x0302 CmdGetSortfVersion addr=0xFFFFFFFF pw=******** len=0 "
      "crc=ok bytes=19",
      "wait serial COM3 header polls=99 want=17 got=20 after=0us ok",
      "wait serial COM3 rest want=41 got=41 after={} ok",
      "rx serial COM3 frame code=0x0302 CmdGetSortfVersion addr=0x00000000 pw=******** len=42 "
      "status=0x0000 ok crc=ok bytes=61 "
      "data=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627"}},
    {"rest_wait_times_out",
     [](SerialTrace& t) {
         // The remaining 41 bytes never arrive. The call fails, and the trace ends with raw
         // bytes=0 although 20 bytes had been received.
         const Bytes reply = reply_frame(0, counting(40), 0x0302);
         t.device->respond = [&t, reply](const Bytes&) {
             t.device->arrive(t.fake.clock.now, Bytes(reply.begin(), reply.begin() + 20));
             return Bytes{};
         };
         uint8_t version[40];
         EXPECT_EQ(CmdGetSortfVersion(version, &g_status), 0);
     },
     {"tx serial COM3 frame code=0x0302 {} {} pw=******** len=0 crc=ok bytes=19",
      "wait serial COM3 header polls=99 want=17 got=20 after=0us ok",
      "wait serial COM3 rest want=41 got=0 after={} timeout", "rx serial COM3 raw bytes=0 failed"}},
    {"new_password_masked",
     [](SerialTrace& t) {
         // Here the request's data is itself a password, so the data is masked as well as the
         // header field.
         t.replies.push_back(reply_frame(0, {}, 0x0337));
         EXPECT_EQ(CmdSetPsw(0x11223344, &g_status), 1);
     },
     {"tx serial COM3 frame code=0x0337 CmdSetPsw addr=0xFFFFFFFF pw=******** len=4 crc=ok "
      "bytes=23 data=********",
      kHeaderOk,
      "rx serial COM3 frame code=0x0337 CmdSetPsw addr=0x00000000 pw=******** len=2 "
      "status=0x0000 ok crc=ok bytes=21"}},
    {"secrets_shown_when_asked",
     [](SerialTrace& t) {
         // Switched in the middle of a test: the open link goes on, and the next frame follows the
         // new setting. 0x11223344 shows as 44332211 because it is sent low byte first.
         t.switch_on("", "", "1");
         t.replies.push_back(reply_frame(0, {}, 0x0337));
         EXPECT_EQ(CmdSetPsw(0x11223344, &g_status), 1);
     },
     {"tx serial COM3 frame code=0x0337 CmdSetPsw addr=0xFFFFFFFF pw=0x12345678 len=4 crc=ok "
      "bytes=23 data=44332211",
      kHeaderOk,
      "rx serial COM3 frame code=0x0337 CmdSetPsw addr=0x00000000 pw=0x00000000 len=2 "
      "status=0x0000 ok crc=ok bytes=21"}},
    {"first_64_bytes",
     [](SerialTrace& t) {
         // 100 data bytes exceed the default limit of 64, so the dump stops after 3f and notes the
         // 36 left out.
         t.replies.push_back(reply_frame(0, counting(100), 0x0331));
         uint8_t table[100];
         EXPECT_EQ(CmdReadParaTable(table, &g_status), 1);
     },
     {"tx serial COM3 frame code=0x0331 CmdReadParaTable {} {} len=0 crc=ok bytes=19", kHeaderOk,
      "rx serial COM3 frame code=0x0331 CmdReadParaTable addr=0x00000000 pw=******** len=102 "
      "status=0x0000 ok crc=ok bytes=121 "
      "data=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627"
      "28292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f...(+36)"}},
    {"all_bytes_when_asked",
     [](SerialTrace& t) {
         t.switch_on("", "all");
         // 70 bytes are enough to pass the default limit of 64; the dump must run through to 45,
         // the last byte, with no "(+6)" behind it.
         t.replies.push_back(reply_frame(0, counting(70), 0x0331));
         uint8_t table[100];
         EXPECT_EQ(CmdReadParaTable(table, &g_status), 1);
     },
     {"tx serial COM3 frame code=0x0331 CmdReadParaTable {} {} len=0 crc=ok bytes=19", kHeaderOk,
      "rx serial COM3 frame code=0x0331 CmdReadParaTable addr=0x00000000 pw=******** len=72 "
      "status=0x0000 ok crc=ok bytes=91 "
      "data=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627"
      "28292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445"}},
    {"block_read",
     [](SerialTrace& t) {
         // A block read sends no request, so the bytes are scheduled directly, 1000 us into a wait
         // of at most 2000 us.
         t.device->arrive(t.fake.clock.now + 1000, {0xAA, 0xBB, 0xCC, 0xDD});
         uint8_t block[4];
         uint32_t size = sizeof block;
         EXPECT_TRUE(bulk_receive(block, &size, 2000, transport::kSerial));
     },
     {"rx serial COM3 block want=4 got=4 after={} ok data=aabbccdd"}},
    {"block_read_short",
     [](SerialTrace& t) {
         // Only two of the four bytes come before the time is up. The read fails, yet the trace
         // still shows what was received.
         t.device->arrive(t.fake.clock.now + 1000, {0xAA, 0xBB});
         uint8_t block[4];
         uint32_t size = sizeof block;
         EXPECT_FALSE(bulk_receive(block, &size, 2000, transport::kSerial));
     },
     {"rx serial COM3 block want=4 got=2 after={} timeout data=aabb"}},
    {"flexcom_object",
     [](SerialTrace& t) {
         FlexComPort* port = nullptr;
         ASSERT_EQ(FlexComGetPtr(&port, 5, 115200, 8, 0, 0), 1);
         ASSERT_EQ(FlexComOpen(port), 1);
         // Opening COM5 made its device the last one, so the answer is set there; t.device still
         // refers to COM3.
         t.fake.serial.last->respond = [](const Bytes&) { return reply_frame(0); };
         Bytes request(19);
         build_packet({1, 2, 0x0301}, nullptr, 0, request.data());
         uint32_t length = static_cast<uint32_t>(request.size());
         EXPECT_EQ(FlexComSendData(port, request.data(), &length, 1000), 1);
         uint8_t reply[64];
         // The length goes in as the buffer's capacity here, whereas for sending it was the
         // frame's size, so it must be set again.
         length = sizeof reply;
         EXPECT_EQ(FlexComRevData(port, reply, &length, 1000), 1);
     },
     {"tx flexcom COM5 frame code=0x0301 CmdCheckComValid addr=0x00000001 pw=******** len=0 "
      "crc=ok bytes=19",
      "wait flexcom COM5 header polls=49 want=17 got=21 after=0us ok",
      "rx flexcom COM5 frame code=0x0301 CmdCheckComValid addr=0x00000000 pw=******** len=2 "
      "status=0x0000 ok crc=ok bytes=21"}},
};

INSTANTIATE_TEST_SUITE_P(Serial, SerialTraceCases, ::testing::ValuesIn(kSerialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialTrace, ConfigurationReadsTheEnvironmentAgain) {
    const std::string second = path + ".second";
    std::remove(second.c_str());
    // Only the variable changes, with no call to configure(), so the test shows that opening the
    // link picks up the new target by itself.
    set_env("VORLIX_TRACE", second);
    open_link();  // ConfigCommParameterCom: the new setting takes over
    replies.push_back(reply_frame(0));
    EXPECT_EQ(CmdCheckComValid(&g_status), 1);
    CommClose();
    // This must come before the second file is read, because lines() also flushes the trace, which
    // now goes to that file. The three lines there are the request, the header wait and the reply.
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(trace_lines(second).size(), 3u);
    set_env("VORLIX_TRACE", path);
    // Moves the trace off the second file before that file is deleted.
    trace::configure();
    std::remove(second.c_str());
}

TEST_F(SerialTrace, UnwritableTraceIsDroppedAndTheExchangeUnchanged) {
    // The folder does not exist, so the trace file cannot be created; the exchange must still
    // deliver its status and value.
    switch_on(::testing::TempDir() + "no-such-folder/trace.txt");
    replies.push_back(reply_frame(0, {9, 8, 7, 6}, 0x0339));
    uint32_t value = 0;
    EXPECT_EQ(CmdGetRandom(&value, &g_status), 1);
    EXPECT_EQ(g_status, 0);
    // The payload 9, 8, 7, 6 is read low byte first.
    EXPECT_EQ(value, 0x06070809u);
}

// The capture of a status exchange, byte for byte: file header, then per frame the record
// header, the pseudo-header and the frame with its password masked.
TEST_F(SerialTrace, CaptureFileHoldsTheFramesByteForByte) {
    const std::string capture = path + ".pcap";
    std::remove(capture.c_str());
    switch_on("pcap:" + capture);
    // In microseconds: the record headers must split it into 3000 seconds and 123 microseconds.
    // The reply is queued at the moment of the write, so both records carry the same time.
    fake.clock.now = 3'000'000'123;
    replies.push_back(reply_frame(0x09, {5, 6}, 0x0328));
    uint16_t first = 0, second = 0;
    EXPECT_EQ(CmdSearchChar(1, &first, &second, &g_status), 1);
    switch_on("");  // closes the capture

    // The pcap file header, low byte first: magic number, version 2.4, two zero fields, the length
    // limit 0x00100040 and link type 147, which is reserved for private use.
    Bytes expected = {0xD4, 0xC3, 0xB2, 0xA1, 2,    0,    4,    0,    0,   0, 0, 0,
                      0,    0,    0,    0,    0x40, 0x00, 0x10, 0x00, 147, 0, 0, 0};
    auto record = [&](uint8_t direction, uint8_t verdict, Bytes frame) {
        Bytes header(16);
        put_u32(header.data(), 3000);
        put_u32(header.data() + 4, 123);
        // Both lengths, captured and original, include the 8-byte pseudo-header: the 23-byte
        // request gives 31.
        put_u32(header.data() + 8, static_cast<uint32_t>(frame.size() + 8));
        put_u32(header.data() + 12, static_cast<uint32_t>(frame.size() + 8));
        expected.insert(expected.end(), header.begin(), header.end());
        const Bytes pseudo = {1, direction, 1, 1, verdict, 0, 0, 0};
        expected.insert(expected.end(), pseudo.begin(), pseudo.end());
        // Bytes 6 to 9 hold the password. They are overwritten after the CRC was computed, so the
        // CRC in the capture is that of the real frame and does not fit the masked one.
        for (size_t i = 6; i < 10; ++i) frame[i] = '*';
        expected.insert(expected.end(), frame.begin(), frame.end());
    };
    Bytes request(23);
    const uint8_t buffer[4] = {1, 0, 0, 0};
    // The request is rebuilt from the address and password given to open_link(), so those values
    // have to stay the same in both places.
    build_packet({0xFFFFFFFF, 0x12345678, 0x0328}, buffer, 4, request.data());
    record(0, 0, request);
    record(1, 0, reply_frame(0x09, {5, 6}, 0x0328));
    const std::string got = read_file(capture);
    EXPECT_EQ(Bytes(got.begin(), got.end()), expected);
    std::remove(capture.c_str());
}

// The USB disk link: a module on drive E:, found by the device search.
class UsbTrace : public TraceFile {
  public:
    void SetUp() override {
        TraceFile::SetUp();
        // The fake bus starts empty, so the drive and the device behind it must be in place before
        // the link is configured.
        fake.scsi.add_drive("E:", platform::drive_type::kRemovable, "\\\\.\\E:");
        fake.scsi.plug("\\\\.\\E:", device);
        ASSERT_EQ(ConfigCommParameterUDisk(0, 0), 1);
    }
    // Declared before the device, whose initialiser takes a reference to it.
    sim::Module module;
    std::shared_ptr<sim::ModuleScsiDevice> device = std::make_shared<sim::ModuleScsiDevice>(module);
};

// The device search is traced too, so this line comes ahead of the first exchange in each USB
// test.
const char* const kUsbSearch =
    "scsi usb 0x100 op=0x87 in want=2 moved=2 after=0us ok last=0/0 "
    "data=5533";
// The transfer is listed before the frame it carried. Address and password were configured as 0,
// hence addr=0x00000000.
const char* const kUsbCheckRequest[] = {
    "scsi usb 0x100 op=0x86 out want=19 moved=19 after=0us ok last=0/0",
    "tx usb 0x100 frame code=0x0301 CmdCheckComValid addr=0x00000000 pw=******** len=0 crc=ok "
    "bytes=19"};

TEST_F(UsbTrace, StatusExchange) {
    // The simulated module writes this reply itself, so its size is left open in the expected
    // lines. The read asks for 10269 bytes however short the reply is.
    EXPECT_EQ(CmdCheckComValid(&g_status), 1);
    expect_lines({kUsbSearch, kUsbCheckRequest[0], kUsbCheckRequest[1],
                  "scsi usb 0x100 op=0x85 in want=10269 moved={} after=0us ok last=0/0",
                  "rx usb 0x100 frame code=0x0301 CmdCheckComValid addr=0x00000000 pw=******** "
                  "len=2 status=0x0000 ok crc=ok bytes={}"},
                 lines());
}

TEST_F(UsbTrace, DamagedReply) {
    // Replaces the module's answer with a frame of known size, so moved=21 can be checked exactly.
    // As on the serial link, the call returns 1 with status 1.
    device->set_raw_answer(0x0301, [](const sim::Request&) { return damaged(reply_frame(0)); });
    EXPECT_EQ(CmdCheckComValid(&g_status), 1);
    EXPECT_EQ(g_status, 1);
    expect_lines({kUsbSearch, kUsbCheckRequest[0], kUsbCheckRequest[1],
                  "scsi usb 0x100 op=0x85 in want=10269 moved=21 after=0us ok last=0/0",
                  "rx usb 0x100 frame code=0x0301 CmdCheckComValid addr=0x00000000 pw=******** "
                  "len=2 status=0x0000 ok crc=bad bytes=21"},
                 lines());
}

TEST_F(UsbTrace, TimedOutRead) {
    device->set_raw_answer(0x0301, [this](const sim::Request&) {
        // Armed from inside the answer hook, when the request has already been accepted, so the
        // single failure hits the read that follows. Set any earlier, it would strike the search
        // or the write instead.
        device->fail_requests({platform::ScsiFailure::TimedOut, sim::kTimedOutCode}, 1);
        return Bytes{};
    });
    EXPECT_EQ(CmdCheckComValid(&g_status), 0);
    // The same error code that the trace shows as last=4/0.
    EXPECT_EQ(GetLastCommErr(), 4u);
    expect_lines({kUsbSearch, kUsbCheckRequest[0], kUsbCheckRequest[1],
                  "scsi usb 0x100 op=0x85 in want=10269 moved=0 after=0us timeout code={} last=4/0",
                  "rx usb 0x100 raw bytes=0 failed"},
                 lines());
}

}  // namespace
