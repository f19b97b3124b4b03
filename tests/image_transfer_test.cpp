// Image uploads, downloads and grey-level checks against the simulated module, over the fake
// USB disk device and (Linux, in process) over a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "fingerprint_images.h"
#include "images/grey_bmp.h"
#include "link/library_state.h"
#include "scsi_device.h"
#include "sim_module.h"
#include "sim_port.h"
#include "vorlix/images.h"
#include "vorlix/link.h"

namespace {

using vorlix::testing::Bytes;

// An absent file reads as empty. The upload test relies on this to tell that nothing was written,
// because even a picture without pixels has 1078 bytes.
Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's pixels turned back to top row first.
Bytes file_pixels_top_down(const Bytes& file, uint32_t width, uint32_t height) {
    Bytes pixels;
    // The test comes before the decrement, so the unsigned counter runs from height - 1 down to 0
    // and a height of 0 copies nothing. The file must hold 1078 + width * height bytes.
    for (uint32_t row = height; row-- > 0;) {
        auto start = file.begin() + 1078 + static_cast<long>(row) * width;
        pixels.insert(pixels.end(), start, start + width);
    }
    return pixels;
}

constexpr const char* kCallerFile = "t_upload.bmp";

// Tells which file an upload must leave behind: the default one, the one named by the caller, or
// neither.
enum class Written { Default, CallerPath, Nothing };

// One upload call with what the module must be asked and what must come back. The expected sizes
// are written out here rather than taken from the library, so the two can disagree.
struct UploadCase {
    const char* name;
    // Wraps exports with differing signatures. A wrapper ignores the argument its export doesn't
    // take, or passes null on purpose.
    std::function<int(uint8_t* image, const char* path)> call;
    bool give_image;
    uint16_t code;
    // The expected payload, byte for byte. Width and height travel as 32-bit little-endian
    // numbers: 200 is C8 00 00 00 and 150 is 96 00 00 00.
    Bytes request;
    bool raw_capture;
    uint32_t width, height;  // the image
    // Equals width * height except for the raw upload, where 85536 bytes arrive but the 312 x 232
    // image takes just the first 72384.
    uint32_t received;       // bytes asked of the bulk receive
    Written file;
};

std::vector<UploadCase> upload_cases() {
    // For exports whose size is fixed by the function itself. The request has no payload, and the
    // default file is written only when no image buffer is given.
    auto fixed = [](const char* name, int (*f)(uint8_t*), uint32_t w, uint32_t h, bool image) {
        return UploadCase{
            name,  [f](uint8_t* i, const char*) { return f(i); }, image, 0x0324, {}, false, w, h,
            w * h, image ? Written::Nothing : Written::Default};
    };
    // The raw upload writes the default file even with an image buffer, unlike the fixed sizes.
    // Calls with code 0x018E send their two values but no dimensions, so the simulated sensor must
    // already be set to the matching size.
    return {
        {"raw with image",
         [](uint8_t* i, const char*) { return CmdUpLoadRawImage(i); },
         true,
         0x0324,
         {},
         true,
         312,
         232,
         85536,
         Written::Default},
        fixed("redress 256x288 image", CmdUpLoadRedressImage, 256, 288, true),
        fixed("redress 256x288 no image", CmdUpLoadRedressImage, 256, 288, false),
        fixed("112x96", CmdUpLoadRedressImage112_96, 112, 96, false),
        fixed("96x112", CmdUpLoadRedressImage96_112, 96, 112, false),
        fixed("120x120", CmdUpLoadRedressImage120_120, 120, 120, false),
        fixed("128x436", CmdUpLoadRedressImage128_436, 128, 436, true),
        fixed("160x160", CmdUpLoadRedressImage160_160, 160, 160, false),
        fixed("176x176", CmdUpLoadRedressImage176_176, 176, 176, false),
        fixed("256x360", CmdUpLoadRedressImage256_360, 256, 360, false),
        fixed("96x96", CmdUpLoadRedressImage96_96, 96, 96, false),
        {"HW 200x150",
         [](uint8_t* i, const char*) { return CmdUpLoadRedressImageHW(i, 200, 150); },
         false,
         0x0324,
         {0xC8, 0, 0, 0, 0x96, 0, 0, 0},
         false,
         200,
         150,
         30000,
         Written::Default},
        {"HWToFile both",
         [](uint8_t* i, const char* p) { return CmdUpLoadRedressImageHWToFile(p, i, 64, 32); },
         true,
         0x0324,
         {64, 0, 0, 0, 32, 0, 0, 0},
         false,
         64,
         32,
         2048,
         Written::CallerPath},
        {"HWToFile both null",
         [](uint8_t*, const char*) {
             // With neither destination the 2048 bytes are still requested and received into the
             // library's buffer; no file results.
             return CmdUpLoadRedressImageHWToFile(nullptr, nullptr, 64, 32);
         },
         false,
         0x0324,
         {64, 0, 0, 0, 32, 0, 0, 0},
         false,
         64,
         32,
         2048,
         Written::Nothing},
        {"HWToFile 0x0",
         [](uint8_t*, const char* p) { return CmdUpLoadRedressImageHWToFile(p, nullptr, 0, 0); },
         false,
         0x0324,
         {0, 0, 0, 0, 0, 0, 0, 0},
         false,
         0,
         0,
         0,
         Written::CallerPath},
        {"176x176 values",
         [](uint8_t* i, const char*) { return CmdUpLoadImage176_176(7, 9, i); },
         true,
         0x018E,
         {7, 9},
         false,
         176,
         176,
         30976,
         Written::Default},
        {"192x256 values",
         [](uint8_t* i, const char*) { return CmdUpLoadImage192_256(1, 2, i); },
         false,
         0x018E,
         {1, 2},
         false,
         192,
         256,
         49152,
         Written::Default},
        {"ImageHW 200x150",
         [](uint8_t* i, const char*) { return CmdUpLoadImageHW(3, 4, i, 200, 150); },
         true,
         0x018E,
         {3, 4},
         false,
         200,
         150,
         30000,
         Written::Default},
        {"GRay HWToFile path only",
         [](uint8_t*, const char* p) {
             return CmdUpLoadGRayImageHWToFile(5, 6, nullptr, 80, 40, p);
         },
         false,
         0x018E,
         {5, 6},
         false,
         80,
         40,
         3200,
         Written::CallerPath},
        {"GRay HWToFile both null",
         [](uint8_t*, const char*) {
             // Null for both image and path means no file, not a fall back to the default name.
             return CmdUpLoadGRayImageHWToFile(5, 6, nullptr, 80, 40, nullptr);
         },
         false,
         0x018E,
         {5, 6},
         false,
         80,
         40,
         3200,
         Written::Nothing},
    };
}

// One way to reach the simulated module.
class Link {
  public:
    // Tests own a link through a base pointer, so deleting it must reach the derived destructor.
    virtual ~Link() = default;
    virtual bool available() const = 0;
    virtual vorlix::sim::Module& module() = 0;
    // Where the library puts its picture when the caller names no file. It depends on the folder
    // of the executable, so each link answers for its own platform.
    virtual std::string default_file() = 0;
    // Bytes of bulk-out blocks the module received (USB only).
    virtual Bytes downloaded() { return {}; }
    virtual bool can_download() const = 0;
};

// The fake SCSI bus of the test platform with the module's disk on it.
class UsbLink final : public Link {
  public:
    // Members are built in declaration order, so module_ exists before device_ is made from it.
    // Swapping the two declarations would hand the device an unconstructed module.
    UsbLink() : device_(std::make_shared<vorlix::sim::ModuleScsiDevice>(module_)) {
        // The library derives the default file's folder from this path, which is why default_file
        // answers "./Finger.bmp".
        fake_.host.exe_path = "./test-host";
        fake_.scsi.add_interface("disk#1");
        fake_.scsi.plug("disk#1", device_);
    }
    bool available() const override { return true; }
    vorlix::sim::Module& module() override { return module_; }
    std::string default_file() override { return "./Finger.bmp"; }
    Bytes downloaded() override {
        // Blocks are joined in order of arrival, so a picture split over several transfers
        // compares as one run. The record grows over a test and is not cleared here.
        Bytes all;
        for (const Bytes& b : device_->data_out) all.insert(all.end(), b.begin(), b.end());
        return all;
    }
    bool can_download() const override { return true; }

  private:
    vorlix::testing::FakePlatform fake_;
    vorlix::sim::Module module_;
    std::shared_ptr<vorlix::sim::ModuleScsiDevice> device_;
};

// The real serial backend to the in-process module on a pseudo-terminal.
class SerialLink final : public Link {
  public:
    SerialLink() {
        // The library keeps global state, so anything left by an earlier test is dropped before
        // the port is opened.
        vorlix::reset_state();
        // The fingerprint module captures only with a finger on its sensor.
        ok_ = port_.available() && port_.module() != nullptr && port_.control("finger place 1") &&
              ConfigCommParameterCom(port_.name().c_str(), 921600, 8, 0, 0, 0, 0) == 1;
    }
    // This body runs before port_ is destroyed, so the library closes its side while the
    // pseudo-terminal still exists.
    ~SerialLink() override {
        CommClose();
        vorlix::reset_state();
    }
    bool available() const override { return ok_; }
    // Dereferences without a check, so it may be called only when available() is true.
    vorlix::sim::Module& module() override { return *port_.module(); }
    std::string default_file() override { return vorlix::image_file_path("Finger.bmp"); }
    // A download over this link is acknowledged, but the call then returns 0 because the pixels
    // can't be pushed.
    bool can_download() const override { return false; }

  private:
    vorlix::testing::SimPort port_;
    bool ok_ = false;
};

class ImageTransfer : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // The parameter is true for the USB disk and false for the serial port.
        if (GetParam()) {
            link = std::make_unique<UsbLink>();
        } else {
            link = std::make_unique<SerialLink>();
        }
        // Skipping here keeps the test body from running, so the bodies can use module() without
        // asking again. TearDown still runs.
        if (!link->available()) GTEST_SKIP() << "no in-process simulated module on a serial port";
    }
    void TearDown() override {
        // The path comes from the link, so the file is removed before the link is reset.
        if (link) std::remove(link->default_file().c_str());
        std::remove(kCallerFile);
        link.reset();
    }
    std::unique_ptr<Link> link;
};

INSTANTIATE_TEST_SUITE_P(Links, ImageTransfer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "UsbDisk" : "Serial"; });

TEST_P(ImageTransfer, UploadsReceiveCopyAndWriteByTheirRules) {
    vorlix::sim::Module& module = link->module();
    // Raised before use, so the first case draws finger 4. A picture left in the buffer or on disk
    // by an earlier case can't pass for the new one.
    uint32_t finger = 3;
    for (const UploadCase& c : upload_cases()) {
        SCOPED_TRACE(c.name);
        vorlix::sim::ImageSensor sensor = module.image_sensor();
        sensor.finger = ++finger;  // a different ridge pattern each time
        // The simulated sensor must have the size the call expects, because the expected picture
        // is drawn from the same finger, width and height.
        sensor.width = c.width;
        sensor.height = c.height;
        sensor.raw_capture = c.raw_capture;
        module.set_image_sensor(sensor);
        module.clear_requests();
        // Both files are removed before the call, so an empty read afterwards proves that this
        // case didn't write them.
        std::remove(link->default_file().c_str());
        std::remove(kCallerFile);

        Bytes expected = c.raw_capture ? vorlix::sim::fingerprint_image(finger, 312, 232)
                                       : vorlix::sim::fingerprint_image(finger, c.width, c.height);
        // Behind the raw picture the upload is filled with 0xFF up to its full length, and the
        // comparison with the library's buffer covers that tail too.
        if (c.raw_capture) expected.resize(vorlix::sim::kRawUploadBytes, 0xFF);
        const size_t image_bytes = static_cast<size_t>(c.width) * c.height;
        // The 16 extra bytes act as a guard: a copy of the received length instead of the image
        // size would overwrite the 0xEE behind the image.
        Bytes image(image_bytes + 16, 0xEE);

        ASSERT_EQ(c.call(c.give_image ? image.data() : nullptr, kCallerFile), 1);

        // With nothing to receive, the call may return before the module has read the request.
        auto requests = module.requests();
        // Waits at most 200 * 5 ms, one second. This is for the 0 x 0 case over the serial link,
        // where no received data proves that the request was handled.
        for (int i = 0; i < 200 && requests.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            requests = module.requests();
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command_code, c.code);
        EXPECT_EQ(requests[0].data, c.request);
        // The library's shared buffer must hold the upload in every case, even when the caller
        // gets neither an image nor a file.
        const auto& buffer = vorlix::state().finger_image;
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + c.received, buffer.begin()));
        if (c.give_image) {
            EXPECT_TRUE(
                std::equal(expected.begin(), expected.begin() + image_bytes, image.begin()));
            EXPECT_EQ(image[image_bytes], 0xEE);  // nothing past the image
        }
        const Bytes default_file = read_all(link->default_file());
        const Bytes caller_file = read_all(kCallerFile);
        // For Nothing this picks the caller's file, but that case leaves the loop before the
        // reference is used.
        const Bytes& written = c.file == Written::Default ? default_file : caller_file;
        if (c.file == Written::Nothing) {
            EXPECT_TRUE(default_file.empty());
            EXPECT_TRUE(caller_file.empty());
            continue;
        }
        // Writing the right file isn't enough; the other one must stay absent.
        EXPECT_TRUE((c.file == Written::Default ? caller_file : default_file).empty());
        // For the 0 x 0 case this is 1078, a file with headers and palette but no pixels.
        ASSERT_EQ(written.size(), 1078 + image_bytes);
        EXPECT_EQ(file_pixels_top_down(written, c.width, c.height),
                  Bytes(expected.begin(), expected.begin() + image_bytes));
    }
}

TEST_P(ImageTransfer, UploadsTooLargeForTheBufferSendNothing) {
    // Just 16 bytes, so the calls below rely on being refused before anything is copied.
    uint8_t image[16];
    EXPECT_EQ(CmdUpLoadRedressImageHW(image, 1000, 1000), 0);
    // The product is 2^32 + 65536, which wraps to 65536 in 32 bits and would look small enough.
    // The 0x10000 x 0x10000 call below wraps to 0 in the same way.
    EXPECT_EQ(CmdUpLoadRedressImageHWToFile(kCallerFile, image, 0x10000, 0x10001), 0);
    EXPECT_EQ(CmdUpLoadImageHW(1, 2, image, 428, 400), 0);  // 171200 bytes
    EXPECT_EQ(CmdUpLoadGRayImageHWToFile(1, 2, image, 0x10000, 0x10000, kCallerFile), 0);
    EXPECT_TRUE(link->module().requests().empty());
}

TEST_P(ImageTransfer, GreyLevelChecksWriteTheTestImage) {
    struct Case {
        int (*call)(uint8_t);
        uint16_t code;
        // The two checks receive into different library buffers: the reply buffer when true, the
        // image buffer when false.
        bool into_rx;
    };
    for (const Case& c :
         {Case{CmdCheckGreyValue, 0x018E, true}, Case{CmdCheckGreyValueTemp, 0x0188, false}}) {
        SCOPED_TRACE(c.code);
        link->module().clear_requests();
        ASSERT_EQ(c.call(40), 1);
        const Bytes expected = vorlix::sim::grey_test_image(40);
        const uint8_t* where =
            c.into_rx ? vorlix::state().rx.data() : vorlix::state().finger_image.data();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), where));
        // The grey value is the whole payload. Using at(0) turns a missing request into a test
        // failure instead of an invalid read.
        EXPECT_EQ(link->module().requests().at(0).data, Bytes{40});
        EXPECT_EQ(file_pixels_top_down(read_all(link->default_file()), 160, 160), expected);
    }
    // The rx buffer as the buffer export shows it.
    ASSERT_EQ(CmdCheckGreyValue(9), 1);
    VorlixBufferView tx{}, rx{};
    CmdGetTxRxBuf(&tx, &rx);
    const Bytes expected = vorlix::sim::grey_test_image(9);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rx.data));
}

TEST_P(ImageTransfer, DownloadsAnnounceThenPushThePixels) {
    vorlix::sim::Module& module = link->module();
    const Bytes picture = vorlix::sim::fingerprint_image(2, 256, 288);
    ASSERT_EQ(CreatBmp(kCallerFile, picture.data(), 256, 288), 1);
    const Bytes file = read_all(kCallerFile);
    // The pixels go out in the order of the file and are not turned over, so the expected bytes
    // are taken from the file and not from picture.
    const Bytes stored(file.begin() + 1078, file.end());  // bottom row first

    EXPECT_EQ(CmdDownLoadImage(kCallerFile), link->can_download() ? 1 : 0);
    auto requests = module.requests();
    ASSERT_EQ(requests.size(), 1u);  // acknowledged before the pixels go (or fail to)
    EXPECT_EQ(requests[0].command_code, 0x0340);
    // The announced length is 256 * 288 = 73728, or 0x12000, as four little-endian bytes.
    EXPECT_EQ(requests[0].data, (Bytes{0x00, 0x20, 0x01, 0x00}));
    if (!link->can_download()) return;
    // Compared before the next calls, because later downloads add to the same record.
    EXPECT_EQ(link->downloaded(), stored);

    const uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(CmdDownLoadImageData(data, 3), 1);
    EXPECT_EQ(module.requests().back().data, (Bytes{3, 0, 0, 0}));
    // A null pointer is accepted with a length of 0, and the length is still announced to the
    // module.
    EXPECT_EQ(CmdDownLoadImageData(nullptr, 0), 1);
    EXPECT_EQ(module.requests().back().data, (Bytes{0, 0, 0, 0}));

    // A refusal: nothing follows the request.
    const size_t before = link->downloaded().size();
    module.set_answer(0x0340, {5, {}});
    EXPECT_EQ(CmdDownLoadImage(kCallerFile), 0);
    EXPECT_EQ(CmdDownLoadImageData(data, 3), 0);
    EXPECT_EQ(link->downloaded().size(), before);
}

TEST_P(ImageTransfer, DownloadOfAFileBeyondTheImageBufferSendsNothing) {
    // 204800 bytes. The file is well formed, so its size alone is the reason for refusal.
    const Bytes big(512 * 400, 7);
    ASSERT_EQ(CreatBmp(kCallerFile, big.data(), 512, 400), 1);
    EXPECT_EQ(CmdDownLoadImage(kCallerFile), 0);
    EXPECT_EQ(CmdDownLoadImage("missing.bmp"), 0);
    EXPECT_TRUE(link->module().requests().empty());
}

TEST_P(ImageTransfer, DefinitionAndLocation) {
    vorlix::sim::Module& module = link->module();
    // Starting values that the replies below don't contain, so an output left untouched would
    // show.
    uint16_t status = 0xBEEF;
    uint32_t value = 0xAAAA;
    ASSERT_EQ(CmdGetImageDefinition(&status, &value), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(value, 508u);
    // The request has a fixed length of 100 bytes: a leading 1 and then zeros.
    Bytes request(100, 0);
    request[0] = 1;
    EXPECT_EQ(module.requests().back().data, request);
    // The status is nonzero but the reply still carries four bytes. The call must return 1, pass
    // on the status and set the value to 0 rather than to those bytes.
    module.set_answer(0x0133, {5, {1, 2, 3, 4}});
    ASSERT_EQ(CmdGetImageDefinition(&status, &value), 1);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(value, 0u);

    // The two locations are stored under separate commands and read back after both were set, so
    // one overwriting the other would show.
    ASSERT_EQ(CmdSetImageLocation(0x01020304, &status), 1);
    ASSERT_EQ(CmdSetImageLocationXsYs(77, &status), 1);
    ASSERT_EQ(CmdGetImageLocation(&value, &status), 1);
    EXPECT_EQ(value, 0x01020304u);
    ASSERT_EQ(CmdGetImageLocationXsYs(&value, &status), 1);
    EXPECT_EQ(value, 77u);
    // Here a nonzero status leaves the caller's 42 alone, whereas the definition call above clears
    // its value. Callers must check the status before using either.
    module.set_answer(0x0085, {3, {9, 9, 9, 9}});
    value = 42;
    ASSERT_EQ(CmdGetImageLocation(&value, &status), 1);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(value, 42u);
}

// A return of 1 means that a reply came; whether the module was content is told by the status
// alone.
TEST_P(ImageTransfer, CaptureCommandsKeepTheStatusUntilAReply) {
    uint16_t status = 0xBEEF;
    ASSERT_EQ(CmdGetRawImage(&status), 1);
    EXPECT_EQ(status, 0);
    // The capture command decides which kind of picture the module holds: a raw capture sets this
    // flag, and the later redress capture clears it.
    EXPECT_TRUE(link->module().image_sensor().raw_capture);
    status = 0xBEEF;
    ASSERT_EQ(CmdGetRedressImage(6, &status), 1);
    EXPECT_EQ(link->module().requests().back().data, Bytes{6});
    EXPECT_FALSE(link->module().image_sensor().raw_capture);
    // A reply with status 0x21 and no payload still counts as a completed call, so the result is 1
    // and 0x21 reaches the caller.
    link->module().set_answer(0x0308, {0x21, {}});
    ASSERT_EQ(CmdGetRedressImageNoThres(&status), 1);
    EXPECT_EQ(status, 0x21);
}

// The other tests draw their expected picture separately from the module. That works only if the
// same finger and size give the same bytes, and it proves something only if another finger gives
// different ones.
TEST(Sensor, FingersDrawDifferentRidges) {
    const Bytes a = vorlix::sim::fingerprint_image(1, 256, 288);
    EXPECT_NE(a, vorlix::sim::fingerprint_image(2, 256, 288));
    EXPECT_EQ(a, vorlix::sim::fingerprint_image(1, 256, 288));
    // One byte per pixel, 7 * 3 = 21, even for a size far below that of a real sensor.
    EXPECT_EQ(vorlix::sim::fingerprint_image(1, 7, 3).size(), 21u);
}

}  // namespace
