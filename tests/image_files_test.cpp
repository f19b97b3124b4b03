// The grey BMP files: exact layout, the reader's size test, the executable folder, and the
// host-side scaling with its crop.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "images/grey_bmp.h"
#include "link/bytes.h"
#include "vorlix/images.h"

namespace {

using vorlix::testing::Bytes;
using vorlix::testing::FakePlatform;

// A file that can't be opened gives an empty result, the same as an empty file, so callers assert
// the size before indexing. Binary mode matters because pixel values such as 13 and 10 would
// otherwise be altered on platforms that translate line ends.
Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation drops the tail of a longer earlier file. The stream is flushed and closed when it
// goes out of scope, so a read right after the call sees the complete contents.
void write_all(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// A picture whose every pixel names its place: top row first.
Bytes numbered(uint32_t width, uint32_t height) {
    // The width is widened before the multiplication so the product is computed as size_t rather
    // than in 32 bits.
    Bytes pixels(static_cast<size_t>(width) * height);
    // Values are kept modulo 256: pixel (1, 2) is 7 + 26 = 33. They repeat over a large picture,
    // but side neighbours differ by 7 and vertical ones by 13, so a shift by one pixel or one row
    // still shows.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[y * width + x] = static_cast<uint8_t>(x * 7 + y * 13);
    return pixels;
}

class ImageFiles : public ::testing::Test {
  protected:
    // Runs after each test of the fixture, even a failed one. Names that were not created are
    // simply not found, and the result is ignored. The tests share these names in the working
    // folder, so they can't run at the same time there.
    void TearDown() override {
        for (const char* f : {"t_a.bmp", "t_b.bmp", "t_c.bmp", "t_d.bmp", "t_out.bmp"})
            std::remove(f);
    }
    // Built anew for each test, so messages and path settings don't carry over from one test to
    // the next.
    FakePlatform fake;
};

TEST_F(ImageFiles, CreatBmpWritesTheExactLayout) {
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(CreatBmp("t_a.bmp", pixels, 3, 2), 1);
    const Bytes file = read_all("t_a.bmp");
    // 14 + 40 header bytes, 256 palette entries of 4 bytes and 2 rows of 3 pixels: 54 + 1024 + 6 =
    // 1084. This is an assertion because the fixed offsets read below need a file of that length.
    ASSERT_EQ(file.size(), 1084u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(vorlix::get_u32(&file[2]), 0u);  // size field left 0
    // The pixels start right after the palette: 54 + 1024.
    EXPECT_EQ(vorlix::get_u32(&file[10]), 1078u);
    EXPECT_EQ(vorlix::get_u32(&file[14]), 40u);
    EXPECT_EQ(vorlix::get_u32(&file[18]), 3u);
    EXPECT_EQ(vorlix::get_u32(&file[22]), 2u);
    EXPECT_EQ(vorlix::get_u16(&file[26]), 1u);
    EXPECT_EQ(vorlix::get_u16(&file[28]), 8u);
    for (size_t offset = 30; offset < 54; offset += 4)
        EXPECT_EQ(vorlix::get_u32(&file[offset]), 0u);
    // The palette maps index k to equal blue, green and red values with a zero fourth byte, so a
    // pixel's value is its grey level.
    for (uint32_t k = 0; k < 256; ++k) {
        const uint8_t entry[] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k),
                                 static_cast<uint8_t>(k), 0};
        ASSERT_TRUE(std::equal(entry, entry + 4, &file[54 + 4 * k])) << k;
    }
    // The source rows {1, 2, 3} and {4, 5, 6} are stored bottom row first, with no padding to a
    // multiple of 4 bytes.
    EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), (Bytes{4, 5, 6, 1, 2, 3}));

    // A height of zero is accepted and leaves just the headers and the palette.
    ASSERT_EQ(CreatBmp("t_b.bmp", pixels, 3, 0), 1);
    EXPECT_EQ(read_all("t_b.bmp").size(), 1078u);
    EXPECT_EQ(CreatBmp("no_such_folder/x.bmp", pixels, 3, 2), 0);
}

TEST_F(ImageFiles, ReaderReturnsThePixelsAsStored) {
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(CreatBmp("t_a.bmp", pixels, 3, 2), 1);
    // Larger than the six pixels need, since the reader can also put header bytes into the
    // caller's buffer, as the refused files in the next test show.
    uint8_t out[32] = {};
    uint32_t width = 0, height = 0;
    ASSERT_EQ(GetFingerBmpData("t_a.bmp", out, &width, &height), 1);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{4, 5, 6, 1, 2, 3}));
    EXPECT_TRUE(fake.host.messages.empty());
}

TEST_F(ImageFiles, ReaderAppliesOnlyTheSizeTest) {
    // The comma expression writes the file before read_all opens it. The temporary from numbered
    // lives to the end of the full expression, so its data pointer stays valid during the write.
    Bytes good = read_all((CreatBmp("t_a.bmp", numbered(3, 2).data(), 3, 2), "t_a.bmp"));
    struct Case {
        const char* name;
        Bytes file;
        int result;
        uint32_t width, height;
    };
    Bytes padded = good;
    // Position 1081 is the end of the first stored row: 1078 + 3. With the second zero the file
    // has 1086 bytes where the headers account for 1084.
    padded.insert(padded.begin() + 1081, 1, 0);
    padded.push_back(0);  // rows of 4 bytes: 1078 + 8
    Bytes no_signature = good;
    no_signature[0] = 'X';
    no_signature[1] = 'Y';
    // The reader accepts this file, so neither the signature nor the bit depth takes part in its
    // decision.
    vorlix::put_u16(&no_signature[28], 24);  // and not 8 bits either
    Bytes wrapping = good;                   // 0x10000 x 0x10000 wraps 32 bits to 0
    vorlix::put_u32(&wrapping[18], 0x10000);
    vorlix::put_u32(&wrapping[22], 0x10000);
    // Cut to 1078 bytes, the file would match a pixel count that had wrapped to 0. The refusal
    // expected below pins that such a match is not accepted.
    wrapping.resize(1078);
    Bytes offset_past_end = good;
    // Only the offset field changes. The file still has 1084 bytes, so 5000 points well beyond its
    // end.
    vorlix::put_u32(&offset_past_end[10], 5000);
    const Case cases[] = {
        {"padded rows", padded, 0, 3, 2},
        {"no BM, 24 bits", no_signature, 1, 3, 2},
        {"product wraps 32 bits", wrapping, 0, 0x10000, 0x10000},
        {"offset past the end", offset_past_end, 0, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.host.messages.clear();
        write_all("t_b.bmp", c.file);
        uint8_t out[64] = {};
        uint32_t width = 0, height = 0;
        // The dimensions are expected from the headers even when the result is 0, so a caller
        // can't take a filled width and height as a sign of success.
        EXPECT_EQ(GetFingerBmpData("t_b.bmp", out, &width, &height), c.result);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        if (c.result == 0) {
            EXPECT_EQ(fake.host.messages, std::vector<std::string>{"指纹图片格式错误！"});
            EXPECT_TRUE(std::equal(out, out + 26, c.file.begin()));  // the first 26 bytes
        } else {
            EXPECT_TRUE(fake.host.messages.empty());
        }
    }
    // With no file there are no headers to report, and the width keeps its starting value of 7.
    uint32_t width = 7, height = 7;
    EXPECT_EQ(GetFingerBmpData("missing.bmp", nullptr, &width, &height), 0);
    EXPECT_EQ(width, 7u);
    // The last table case leaves its message in place, so a count of one here means the missing
    // file added none.
    EXPECT_TRUE(fake.host.messages.empty() || fake.host.messages.size() == 1);
}

TEST_F(ImageFiles, AppDirectoryPathCutsAtTheLastSeparator) {
    fake.host.exe_path = "C:\\App\\host.exe";
    fake.host.separator = '\\';
    char buffer[32];
    // Filling with 'x' first makes the zeros checked below evidence that the call cleared the tail
    // itself.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    ASSERT_EQ(GetAppDirectoryPath(buffer, sizeof buffer), 1);
    // The path has 15 characters and its last separator is at index 6. That byte becomes the
    // terminator, so "host.exe" starts at index 7 and its own terminator is at 15.
    EXPECT_STREQ(buffer, "C:\\App");
    EXPECT_STREQ(buffer + 7, "host.exe");  // the rest of the path stays behind the terminator
    for (size_t i = 16; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(vorlix::image_file_path("Finger.bmp"), "C:\\App\\Finger.bmp");

    // Too small for any separator: no folder, and nothing written past the buffer.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    char guard = 'g';
    // The stated size is 2 although the array has 5 bytes, so small[2] reveals a write beyond the
    // stated limit.
    ASSERT_EQ(GetAppDirectoryPath(small, 2), 1);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[2], 'x');
    EXPECT_EQ(guard, 'g');
}

// Pixel (x, y) of a picture read back from a bottom-up 256 x 288 file, counted from the top.
uint8_t scaled_pixel(const Bytes& file, uint32_t x, uint32_t y) {
    // Row y from the top is stored row 287 - y. For (0, 0) the offset is 1078 + 287 * 256 = 74550.
    // The caller must have checked the file's size and keep x below 256 and y below 288.
    return file[1078 + (287 - y) * 256 + x];
}

TEST_F(ImageFiles, ScalingPicksTheNearestPixelThenCropsTheCentre) {
    struct Case {
        uint32_t width, height;
        // Source column and row (from the top) behind scaled column c and row r.
        uint32_t (*column)(uint32_t c);
        uint32_t (*row)(uint32_t r);
    };
    // The sources cover a one-to-one copy, an exact doubling, and a reduction with different
    // ratios across and down, about 1.928 and 1.188.
    const Case cases[] = {
        {332, 404, [](uint32_t c) { return c; }, [](uint32_t r) { return r; }},
        {166, 202, [](uint32_t c) { return c / 2; }, [](uint32_t r) { return r / 2; }},
        {640, 480, [](uint32_t c) { return static_cast<uint32_t>(c * (640.0 / 332)); },
         [](uint32_t r) { return static_cast<uint32_t>(r * (480.0 / 404)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Bytes source = numbered(c.width, c.height);
        ASSERT_EQ(CreatBmp("t_a.bmp", source.data(), c.width, c.height), 1);
        ASSERT_EQ(CmdScaleImage("t_a.bmp", "t_out.bmp"), 1);
        const Bytes out = read_all("t_out.bmp");
        ASSERT_EQ(out.size(), 1078u + 256 * 288);
        EXPECT_EQ(vorlix::get_u32(&out[18]), 256u);
        EXPECT_EQ(vorlix::get_u32(&out[22]), 288u);
        for (uint32_t y = 0; y < 288; ++y) {
            for (uint32_t x = 0; x < 256; ++x) {
                // The picture is scaled to 332 x 404 and the centre is kept, so the margins are
                // (332 - 256) / 2 = 38 and (404 - 288) / 2 = 58. For the 640 x 480 source, output
                // (0, 0) comes from column 73 and row 68.
                const uint32_t sx = c.column(x + 38), sy = c.row(y + 58);
                ASSERT_EQ(scaled_pixel(out, x, y), source[sy * c.width + sx]) << x << "," << y;
            }
        }
    }
    // The worked positions of the 640 x 480 source: row 6 skipped, column 2 from column 3.
    EXPECT_EQ(static_cast<uint32_t>(5 * (480.0 / 404)), 5u);
    // Positions are truncated, not rounded: 5 * 1.188 = 5.94 gives 5 and 6 * 1.188 = 7.13 gives 7.
    EXPECT_EQ(static_cast<uint32_t>(6 * (480.0 / 404)), 7u);
    EXPECT_EQ(static_cast<uint32_t>(2 * (640.0 / 332)), 3u);
}

TEST_F(ImageFiles, ScalingRefusesASourceItCannotReadWhole) {
    const Bytes big = numbered(640, 481);  // 307840 bytes: more than the source block
    ASSERT_EQ(CreatBmp("t_a.bmp", big.data(), 640, 481), 1);
    Bytes bad = read_all((CreatBmp("t_b.bmp", numbered(4, 4).data(), 4, 4), "t_b.bmp"));
    // One byte short of the 1078 + 16 that its headers call for.
    bad.pop_back();
    write_all("t_b.bmp", bad);
    // True to their headers, but with no row or no column to sample from.
    const uint8_t pixel = 9;
    ASSERT_EQ(CreatBmp("t_c.bmp", &pixel, 3, 0), 1);
    ASSERT_EQ(CreatBmp("t_d.bmp", &pixel, 0, 3), 1);
    for (const char* source : {"missing.bmp", "t_a.bmp", "t_b.bmp", "t_c.bmp", "t_d.bmp"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(CmdScaleImage(source, "t_out.bmp"), 0);
        // Refusal must come before the output is created, so a failed call leaves no empty or
        // partial file.
        EXPECT_FALSE(exists("t_out.bmp"));
    }
}

// For the independent reader: a picture written through the export and its pixels, top row
// first, side by side in the working folder.
TEST(ImageFilesForPillow, WriteSample) {
    FakePlatform fake;
    // A width of 64 is a multiple of four, so the unpadded rows agree with standard BMP rows.
    // Neither sample file is removed here, which leaves both for the other reader.
    const uint32_t width = 64, height = 48;
    const Bytes pixels = numbered(width, height);
    ASSERT_EQ(CreatBmp("pillow_sample.bmp", pixels.data(), width, height), 1);
    write_all("pillow_sample.raw", pixels);
}

}  // namespace
