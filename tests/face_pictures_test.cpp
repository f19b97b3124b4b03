// Face picture transfers: the files they leave byte for byte, the rectangle, the refusals of
// transfers that do not fit the face image buffer, and the downloads over the fake USB disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "command_fixture.h"
#include "images/grey_bmp.h"
#include "link/library_state.h"
#include "scsi_device.h"
#include "sim_module.h"
#include "vorlix/face.h"

using namespace vorlix;
using namespace vorlix::testing;
namespace fs = std::filesystem;

namespace {

// Face pictures are moved in both directions and judged by the bytes they leave in files, in the
// caller's buffer and in the shared face image buffer. An upload sends its request, receives raw
// pixels, gives the caller a copy without the rectangle and, depending on the export and type,
// draws the rectangle and writes a file into the host's folder, which the tests replace by a
// temporary one. FaceUploads scripts the raw bytes over the serial link; FaceUsb puts a simulated
// module behind a fake disk, whose reads can come short. The answer has to be set before the
// export is called.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A folder of its own per test that stands for the host executable's folder.
class PictureFolder {
  public:
    // The library places its pictures beside exe_path, so setting it here sends them into this
    // folder. The test's name in the path keeps tests apart, and the folder is emptied first
    // because a picture left from an earlier run would upset the checks that no file exists.
    explicit PictureFolder(RecordingHost& host) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("vorlix-face-") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        host.separator = '/';
        host.exe_path = dir_.generic_string() + "/host.exe";
    }
    ~PictureFolder() { fs::remove_all(dir_); }
    // The uploads that write a BMP share this one name, so a test must read the file before its
    // next upload replaces it.
    fs::path bmp() const { return dir_ / "FaceID.bmp"; }
    fs::path jpeg() const { return dir_ / "FaceID_JPEG.jpg"; }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
};

// Uploads over the scripted serial link: the module answers the upload request with raw bytes.
class FaceUploads : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        folder = std::make_unique<PictureFolder>(fake.host);
    }
    void picture(const Bytes& raw) { replies.push_back(raw); }
    std::unique_ptr<PictureFolder> folder;
};

// Three pixels take 6 bytes and each file row is filled to 8, while the caller gets the 12 bytes
// unpadded. The pixels start at 66 = 14 + 40 + 12, behind the file header, the info header and
// three colour masks, which compression 3 announces; 66 + 2 x 8 = 82 bytes in all. The rows stay
// in the order they came.
TEST_F(FaceUploads, Rgb565FilePadsEachRowTo4Bytes) {
    const Bytes raw = counting(12);
    picture(raw);
    Bytes out(12, 0);
    EXPECT_EQ(CmdFcUpLoadImageBmp565(out.data(), 3, 2), 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 0x0102);
    EXPECT_TRUE(sent[0].data.empty());
    EXPECT_EQ(out, raw);
    const Bytes expected = cat({{'B', 'M'},
                                le32(82),
                                le32(0),
                                le32(66),
                                le32(40),
                                le32(3),
                                le32(2),
                                le16(1),
                                le16(16),
                                le32(3),
                                le32(16),
                                le32(2834),
                                le32(2834),
                                le32(0),
                                le32(0),
                                le32(0xF800),
                                le32(0x07E0),
                                le32(0x001F),
                                {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}});
    EXPECT_EQ(read_file(folder->bmp()), expected);
}

// The header is 14 + 40 = 54 bytes, with no masks. A row of 4 pixels is 12 bytes and needs no
// padding: 54 + 24 = 78. A row of 5 is 15 bytes and grows to 16: 54 + 16 = 70.
TEST_F(FaceUploads, Bgr888FilePadsRowsOnlyWhenNeeded) {
    struct Case {
        uint32_t w, h, file_size, stride;
    };
    for (const Case c : {Case{4, 2, 78, 12}, Case{5, 1, 70, 16}}) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        const Bytes raw = counting(3 * c.w * c.h);
        picture(raw);
        EXPECT_EQ(CmdFcUpLoadImageBmp888(nullptr, c.w, c.h), 1);
        Bytes rows;
        for (uint32_t r = 0; r < c.h; ++r) {
            rows.insert(rows.end(), raw.begin() + r * 3 * c.w, raw.begin() + (r + 1) * 3 * c.w);
            rows.resize(rows.size() + c.stride - 3 * c.w, 0);
        }
        const Bytes expected = cat({{'B', 'M'},
                                    le32(c.file_size),
                                    le32(0),
                                    le32(54),
                                    le32(40),
                                    le32(c.w),
                                    le32(c.h),
                                    le16(1),
                                    le16(24),
                                    le32(0),
                                    le32(c.stride * c.h),
                                    le32(0),
                                    le32(0),
                                    le32(256),
                                    le32(256),
                                    rows});
        EXPECT_EQ(read_file(folder->bmp()), expected);
    }
}

// Unlike the colour files, the grey one stores the rows in reverse, so 4, 5, 6 comes before 1, 2,
// 3. Its pixels start at 1078 = 14 + 40 + 256 x 4, behind a palette.
TEST_F(FaceUploads, GreyUploadWritesTheSharedGreyFile) {
    const Bytes raw = counting(6);
    picture(raw);
    Bytes out(6, 0);
    EXPECT_EQ(CmdFcUpLoadImage(out.data(), 3, 2), 1);
    EXPECT_EQ(out, raw);
    const Bytes file = read_file(folder->bmp());
    ASSERT_EQ(file.size(), 1084u);
    EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), (Bytes{4, 5, 6, 1, 2, 3}));
}

// What each image type receives, copies and writes.
TEST_F(FaceUploads, ImageTypeSelectsBytesPerPixelAndFile) {
    struct Case {
        uint8_t type;
        uint32_t received;
        size_t file_size;  // 0: no file, an earlier one stays as it was
    };
    // For 100 pixels, types 3 and 30 take one byte each, 9 takes two and 20 three. Type 3 leaves a
    // grey file and 9 a 565 file; 20 and 30 leave none.
    const Case cases[] = {{3, 100, 1078 + 100}, {9, 200, 66 + 200}, {20, 300, 0}, {30, 100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type));
        // Planted so that a type without a file is seen neither to overwrite nor to delete what is
        // there.
        write_file(folder->bmp(), {'o', 'l', 'd'});
        const Bytes raw = counting(c.received);
        picture(raw);
        Bytes out(400, 0xEE);
        EXPECT_EQ(CmdFcUpLoadImageType(c.type, out.data(), 10, 10), 1);
        EXPECT_EQ(device->read_sizes.back(), c.received) << "the last read asks for the rest";
        // The caller gets width x height bytes whatever the type, so for type 9 it is the first
        // 100 of 200. CmdFcUpLoadImageBmp565 differs: it copies both bytes of each pixel.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), Bytes(raw.begin(), raw.begin() + 100));
        EXPECT_EQ(out[100], 0xEE);
        const Bytes file = read_file(folder->bmp());
        if (c.file_size == 0) {
            EXPECT_EQ(file, (Bytes{'o', 'l', 'd'}));
        } else {
            EXPECT_EQ(file.size(), c.file_size);
        }
    }
}

TEST_F(FaceUploads, NullOutStillWritesTheFile) {
    picture(counting(12));
    EXPECT_EQ(CmdFcUpLoadImageBmp565(nullptr, 3, 2), 1);
    EXPECT_EQ(read_file(folder->bmp()).size(), 82u);
}

TEST_F(FaceUploads, FileThatCannotBeCreatedStillReturns1) {
    fake.host.exe_path = (folder->dir() / "missing" / "host.exe").generic_string();
    picture(counting(12));
    Bytes out(12, 0);
    EXPECT_EQ(CmdFcUpLoadImageBmp565(out.data(), 3, 2), 1);
    EXPECT_EQ(out, counting(12));
}

TEST_F(FaceUploads, FailedReceiveWritesNothing) {
    picture(counting(5));  // 12 asked for
    Bytes out(12, 0xEE);
    EXPECT_EQ(CmdFcUpLoadImageBmp565(out.data(), 3, 2), 0);
    EXPECT_EQ(out, Bytes(12, 0xEE));
    EXPECT_FALSE(fs::exists(folder->bmp()));
}

// Pictures that do not fit the face image buffer are refused before the request goes out.
TEST_F(FaceUploads, TransfersBeyondTheFaceImageBufferAreRefusedBeforeSending) {
    // Bytes count, not pixels: 640 x 481 x 2 = 615680 and 320 x 641 x 3 = 615360 are too big, like
    // 641 x 960 = 615360 in grey. 0x10000 x 0x10000 is 0 in 32 bits, so the size must be computed
    // wider to be refused. JPEG is measured as two bytes per pixel. The data block has a limit of
    // its own: 65508 bytes pass in a later test.
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"grey 641 x 960", [] { return CmdFcUpLoadImage(nullptr, 641, 960); }},
        {"565 640 x 481", [] { return CmdFcUpLoadImageBmp565(nullptr, 640, 481); }},
        {"888 640 x 480", [] { return CmdFcUpLoadImageBmp888(nullptr, 640, 480); }},
        {"type 20 320 x 641", [] { return CmdFcUpLoadImageType(20, nullptr, 320, 641); }},
        {"type with box 9 640 x 481",
         [] { return CmdFcUpLoadImageTypeWithBox(9, nullptr, 640, 481, 0, 0, 1, 1); }},
        {"grey with box, wrapping 32 bits",
         [] { return CmdFcUpLoadImageWithBox(nullptr, 0x10000, 0x10000, 0, 0, 1, 1); }},
        {"JPEG 640 x 481", [] { return CmdFcUpLoadJpegImage(nullptr, 640, 481); }},
        {"placeholder 1000 x 1000", [] { return CmdFcNoImageWithBox(1000, 1000, 0, 0, 1, 1); }},
        {"data block 65509",
         [] {
             static const Bytes block(65509, 1);
             return CmdDownLoadData_FaceID(1, 65509, block.data());
         }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), 0);
    }
    EXPECT_TRUE(device->written_bytes.empty());
    EXPECT_FALSE(fs::exists(folder->bmp()));
}

// Pixels set to white in a picture of `background`, as (column, row) from the top left.
std::vector<std::pair<int, int>> white_pixels(const uint8_t* pixels, int w, int h, int bpp,
                                              bool bottom_first) {
    std::vector<std::pair<int, int>> white;
    for (int r = 0; r < h; ++r) {
        const int buffer_row = bottom_first ? h - 1 - r : r;
        for (int c = 0; c < w; ++c) {
            // Looks at the first byte of the pixel alone, so the background must not begin with
            // 0xFF.
            if (pixels[(buffer_row * w + c) * bpp] == 0xFF) white.emplace_back(c, r);
        }
    }
    return white;
}

TEST_F(FaceUploads, RectangleGeometryInGreyAndRgb565) {
    // The box starts at column 2, row 1 with width 3 and height 2, so its edges lie on columns 2
    // and 5 and on rows 1 and 3. Horizontal edges cover columns 2 to 4 and vertical ones rows 1 to
    // 2, so the corner (5, 3) stays unset. The order of the list matters, as white_pixels goes row
    // by row from the top.
    const std::vector<std::pair<int, int>> box = {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {2, 2},
                                                  {5, 2}, {2, 3}, {3, 3}, {4, 3}};
    picture(Bytes(100, 0x10));
    Bytes out(100, 0);
    EXPECT_EQ(CmdFcUpLoadImageWithBox(out.data(), 10, 10, 2, 1, 3, 2), 1);
    EXPECT_EQ(out, Bytes(100, 0x10)) << "the caller gets the picture as it came";
    EXPECT_EQ(white_pixels(state().face_image.data(), 10, 10, 1, false), box);
    const Bytes file = read_file(folder->bmp());
    ASSERT_EQ(file.size(), 1178u);
    // File rows run bottom first.
    EXPECT_EQ(white_pixels(file.data() + 1078, 10, 10, 1, true), box);

    // A 565 picture lies bottom row first in the buffer, so row 1 from the top is buffer row 8,
    // where the grey picture above has it at buffer row 1. The box is counted from the top in
    // both.
    picture(Bytes(200, 0x10));
    EXPECT_EQ(CmdFcUpLoadImageTypeWithBox(8, nullptr, 10, 10, 2, 1, 3, 2), 1);
    EXPECT_EQ(white_pixels(state().face_image.data(), 10, 10, 2, true), box);
    EXPECT_EQ(state().face_image[(8 * 10 + 2) * 2 + 1], 0xFF) << "u16 0xFFFF";

    // Types without a file get no rectangle either.
    picture(Bytes(300, 0x10));
    EXPECT_EQ(CmdFcUpLoadImageTypeWithBox(16, nullptr, 10, 10, 2, 1, 3, 2), 1);
    EXPECT_TRUE(white_pixels(state().face_image.data(), 10, 10, 1, false).empty());
}

// The bottom edge would lie on row 6 + 4 = 10, one past the last. Both horizontal edges are
// dropped then, even the top one on row 6, which lies inside; the left edge is cut at the
// picture's end instead.
TEST_F(FaceUploads, BottomEdgeAtRowHDrawsNoHorizontalEdges) {
    picture(Bytes(100, 0));
    EXPECT_EQ(CmdFcUpLoadImageWithBox(nullptr, 10, 10, 7, 6, 4, 4), 1);
    // Left edge at column 7, rows 6..9; the right edge (column 11) is outside.
    const std::vector<std::pair<int, int>> expected = {{7, 6}, {7, 7}, {7, 8}, {7, 9}};
    EXPECT_EQ(white_pixels(state().face_image.data(), 10, 10, 1, false), expected);
}

TEST_F(FaceUploads, PlaceholderIsABlackPictureWithAWhiteOutline) {
    // The fill shows both that the 64 picture bytes are cleared and that the byte behind them is
    // not.
    state().face_image.fill(0x33);
    EXPECT_EQ(CmdFcNoImageWithBox(8, 8, 1, 1, 5, 5), 1);
    EXPECT_TRUE(sent.empty());
    const Bytes file = read_file(folder->bmp());
    ASSERT_EQ(file.size(), 1078u + 64);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // With start 1 and size 5 the far edges are at 6, and each edge ends one short of the
            // far corner: (6, 1) is white through the vertical edge, while (6, 6) stays black.
            const bool horizontal = (r == 1 || r == 6) && c >= 1 && c <= 5;
            const bool vertical = r >= 1 && r <= 5 && (c == 1 || c == 6);
            const bool edge = horizontal || vertical;
            EXPECT_EQ(file[1078 + (7 - r) * 8 + c], edge ? 255 : 0) << c << "," << r;
        }
    }
    EXPECT_EQ(state().face_image[64], 0x33) << "only w x h bytes are cleared";
    fake.host.exe_path = (folder->dir() / "missing" / "host.exe").generic_string();
    EXPECT_EQ(CmdFcNoImageWithBox(8, 8, 1, 1, 5, 5), 1);
}

// The request is value and length, 4 bytes each with the low byte first, then the block: 8 + 65508
// = 65516 bytes for the larger one here. Length 0 takes a null block. The export has no status
// output, so a refusal by the module and a damaged reply both become return 0.
TEST_F(FaceUploads, DataDownloadPacksValueAndLengthAndNeedsStatus0) {
    answer(0);
    EXPECT_EQ(CmdDownLoadData_FaceID(0x01020304, 0, nullptr), 1);
    EXPECT_EQ(last().code, 0x0108);
    EXPECT_EQ(last().data, (Bytes{4, 3, 2, 1, 0, 0, 0, 0}));
    const Bytes block = counting(65508);
    answer(0);
    EXPECT_EQ(CmdDownLoadData_FaceID(7, 65508, block.data()), 1);
    EXPECT_EQ(last().data, cat({le32(7), le32(65508), block}));
    answer(3);
    EXPECT_EQ(CmdDownLoadData_FaceID(7, 1, block.data()), 0);
    answer_frame(damaged(reply_frame(0)));
    EXPECT_EQ(CmdDownLoadData_FaceID(7, 1, block.data()), 0);
}

TEST_F(FaceUploads, PictureDownloadNeedsTheUsbDisk) {
    write_grey_bmp((folder->dir() / "in.bmp").string(), counting(12).data(), 4, 3);
    answer(0);
    EXPECT_EQ(CmdFcDownLoadImage((folder->dir() / "in.bmp").string().c_str()), 0);
    ASSERT_EQ(sent.size(), 1u) << "the module's reply is accepted, the bulk send fails";
    EXPECT_EQ(sent[0].data, cat({le32(4), le32(3)}));
}

// Over the fake USB disk with the simulated module behind it.
class FaceUsb : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::make_unique<PictureFolder>(fake.host);
        device = std::make_shared<sim::ModuleScsiDevice>(module);
        fake.scsi.add_interface("/dev/sg7");
        fake.scsi.plug("/dev/sg7", device);
    }
    Bytes sent_in_bulk() const {
        Bytes all;
        for (const Bytes& b : device->data_out) all.insert(all.end(), b.begin(), b.end());
        return all;
    }
    size_t requests_with(uint16_t code) const {
        size_t n = 0;
        for (const auto& r : module.requests()) n += r.command_code == code;
        return n;
    }
    FakePlatform fake;
    sim::Module module;
    std::shared_ptr<sim::ModuleScsiDevice> device;
    std::unique_ptr<PictureFolder> folder;
};

// Width and height go out as 4-byte numbers: 640 is 0x0280 and 480 is 0x01E0. The pixel part of
// the file follows without its 1078 header bytes. 307200 bytes in pieces of 32768 make nine full
// ones and a rest, ten in all.
TEST_F(FaceUsb, PictureDownloadAnnouncesTheSizeThenSendsTheRows) {
    const Bytes pixels = counting(640 * 480);
    const fs::path path = folder->dir() / "vga.bmp";
    ASSERT_TRUE(write_grey_bmp(path.string(), pixels.data(), 640, 480));
    ASSERT_EQ(fs::file_size(path), 308278u);
    EXPECT_EQ(CmdFcDownLoadImage(path.string().c_str()), 1);
    const auto requests = module.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command_code, 0x0107);
    EXPECT_EQ(requests[0].data, (Bytes{0x80, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00}));
    const Bytes file = read_file(path);
    EXPECT_EQ(sent_in_bulk(), Bytes(file.begin() + 1078, file.end()))
        << "rows as the file has them";
    EXPECT_EQ(device->data_out.size(), 10u) << "32768-byte pieces";
}

TEST_F(FaceUsb, PictureDownloadRefusals) {
    const fs::path path = folder->dir() / "in.bmp";
    ASSERT_TRUE(write_grey_bmp(path.string(), counting(12).data(), 4, 3));
    Bytes longer = read_file(path);
    // One byte too many for the 4 x 3 pixels in the header: 1091 bytes in place of 1090. This is
    // the refusal that shows a message.
    longer.push_back(0);
    write_file(path, longer);
    EXPECT_EQ(CmdFcDownLoadImage(path.string().c_str()), 0);
    EXPECT_EQ(fake.host.messages, std::vector<std::string>{"图片格式错误！"});

    EXPECT_EQ(CmdFcDownLoadImage((folder->dir() / "none.bmp").string().c_str()), 0);
    EXPECT_EQ(fake.host.messages.size(), 1u) << "a missing file is silent";

    // Consistent, but 800 x 800 pixels do not fit the face image buffer.
    Bytes big = cat({{'B', 'M'}, le32(0), le32(0), le32(1078), le32(40), le32(800), le32(800)});
    big.resize(1078 + 800 * 800, 0);
    write_file(path, big);
    EXPECT_EQ(CmdFcDownLoadImage(path.string().c_str()), 0);
    EXPECT_TRUE(module.requests().empty());

    // A refused announcement: no bulk send.
    ASSERT_TRUE(write_grey_bmp(path.string(), counting(12).data(), 4, 3));
    module.set_answer(0x0107, {5, {}});
    EXPECT_EQ(CmdFcDownLoadImage(path.string().c_str()), 0);
    EXPECT_EQ(requests_with(0x0107), 1u);
    EXPECT_TRUE(device->data_out.empty());
}

// A USB disk read may report fewer bytes than asked, at the end or in the middle of a transfer:
// an upload whose picture did not arrive whole fails, copies nothing and writes no file.
TEST_F(FaceUsb, PictureThatArrivesShortIsAFailedUpload) {
    struct Case {
        const char* name;
        std::function<int(uint8_t*)> call;
        size_t sent;      // bytes the module sends
        size_t cut_read;  // the read that comes short, and how short
        uint32_t cut_to;
    };
    // cut_read counts from the first read of its own case. The two 76800-byte pictures take more
    // than one read, and cutting read 1 puts the gap inside the picture, not at its end.
    const Case cases[] = {
        {"grey, last piece short", [](uint8_t* out) { return CmdFcUpLoadImage(out, 10, 10); }, 100,
         0, 60},
        {"grey with box, nothing arrives",
         [](uint8_t* out) { return CmdFcUpLoadImageWithBox(out, 10, 10, 9, 9, 0, 0); }, 100, 0, 0},
        {"565, last piece short", [](uint8_t* out) { return CmdFcUpLoadImageBmp565(out, 5, 10); },
         100, 0, 60},
        {"888, last piece short", [](uint8_t* out) { return CmdFcUpLoadImageBmp888(out, 4, 8); },
         96, 0, 60},
        {"grey 320 x 240, middle piece short",
         [](uint8_t* out) { return CmdFcUpLoadImage(out, 320, 240); }, 76800, 1, 1000},
        {"type 0 320 x 240, middle piece short",
         [](uint8_t* out) { return CmdFcUpLoadImageType(0, out, 320, 240); }, 76800, 1, 1000},
    };
    size_t reads_so_far = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes raw = counting(c.sent);
        // The handler refers to raw, which lives for this round; the next round installs its own
        // before calling.
        device->set_raw_answer(0x0102, [&](const sim::Request&) { return raw; });
        // The device numbers its reads across all cases, so the reads of earlier ones are added.
        device->cut_read(reads_so_far + c.cut_read, c.cut_to);
        state().face_image.fill(0x33);
        Bytes out(80000, 0xEE);
        EXPECT_EQ(c.call(out.data()), 0);
        EXPECT_EQ(out, Bytes(80000, 0xEE)) << "nothing copied";
        EXPECT_FALSE(fs::exists(folder->bmp())) << "no picture file";
        // Counted anew over the whole log, which is not cleared between the cases; adding to the
        // old sum would count reads twice.
        reads_so_far = 0;
        for (const auto& call : fake.scsi.calls) reads_so_far += call.command == 0x85;
    }
}

// The capacity is two bytes per pixel, 10 x 20 x 2 = 400, and the caller's buffer must hold that
// much. A JPEG has no length fixed by its size in pixels, so a short read is a normal end and 304
// bytes are a success, unlike in the pixel uploads. The 500-byte stream loses its last 100 bytes
// in both the buffer and the file, and the call still returns 1.
TEST_F(FaceUsb, JpegUploadCopiesTheBytesThatArrivedUpToItsCapacity) {
    const Bytes stream = cat({{0xFF, 0xD8}, counting(300), {0xFF, 0xD9}});
    device->set_raw_answer(0x0102, [&](const sim::Request&) { return stream; });
    Bytes out(400, 0xEE);
    EXPECT_EQ(CmdFcUpLoadJpegImage(out.data(), 10, 20), 1);  // capacity 400
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 304), stream);
    EXPECT_EQ(out[304], 0xEE);
    EXPECT_EQ(read_file(folder->jpeg()), stream);
    EXPECT_EQ(fake.scsi.calls.back().length, 400u) << "one read of the whole capacity";

    // A stream longer than the capacity is cut to it.
    const Bytes longer = counting(500);
    device->set_raw_answer(0x0102, [&](const sim::Request&) { return longer; });
    EXPECT_EQ(CmdFcUpLoadJpegImage(out.data(), 10, 20), 1);
    EXPECT_EQ(out, Bytes(longer.begin(), longer.begin() + 400));
    EXPECT_EQ(read_file(folder->jpeg()).size(), 400u);
}

}  // namespace
