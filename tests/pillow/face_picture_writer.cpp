// Writes the face picture files of the simulated module's camera scene through the library (over
// the fake USB disk), each in a folder of its own, beside the scene's own pixels: the input of
// an independent reader check.
//
//   face_picture_writer DIR  ->  DIR/{grey,565,888,jpeg}/FaceID.bmp|FaceID_JPEG.jpg, DIR/*.rgb
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "face_module.h"
#include "fake_serial.h"
#include "scsi_device.h"
#include "vorlix/face.h"

using namespace vorlix;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kW = 160;
constexpr uint32_t kH = 120;

bool save(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: face_picture_writer DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    testing::FakePlatform fake;
    sim::Module module;
    sim::FaceModule face(module);
    auto device = std::make_shared<sim::ModuleScsiDevice>(module);
    fake.scsi.add_interface("/dev/sg3");
    fake.scsi.plug("/dev/sg3", device);
    face.show(7);

    // The scene as the camera sees it, top row first, red-green-blue.
    sim::Scene scene;
    scene.face_id = 7;
    std::vector<uint8_t> rgb;
    for (uint32_t r = 0; r < kH; ++r) {
        for (uint32_t c = 0; c < kW; ++c) {
            const sim::Rgb p = scene.pixel(c, r, kW, kH);
            rgb.insert(rgb.end(), {p.r, p.g, p.b});
        }
    }
    if (!save(dir / "scene.rgb", rgb)) return 1;

    struct Run {
        const char* folder;
        uint8_t size_code;  // 160 x 120 in the format that the upload expects
        int (*upload)(uint32_t, uint32_t);
    };
    const Run runs[] = {
        {"grey", 0x02, [](uint32_t w, uint32_t h) { return CmdFcUpLoadImage(nullptr, w, h); }},
        {"565", 0x12, [](uint32_t w, uint32_t h) { return CmdFcUpLoadImageBmp565(nullptr, w, h); }},
        {"888", 0x22, [](uint32_t w, uint32_t h) { return CmdFcUpLoadImageBmp888(nullptr, w, h); }},
    };
    uint16_t status = 0;
    for (const Run& run : runs) {
        fs::create_directories(dir / run.folder);
        fake.host.exe_path = (dir / run.folder / "host").string();
        if (CmdFcSetImageSize(run.size_code, &status) != 1 || status != 0) return 1;
        if (CmdFcGetImage(&status) != 1 || status != 0) return 1;
        if (run.upload(kW, kH) != 1) return 1;
    }
    fs::create_directories(dir / "jpeg");
    fake.host.exe_path = (dir / "jpeg" / "host").string();
    if (CmdFcGetJpegImage(0, &status) != 1 || status != 0) return 1;
    if (CmdFcUpLoadJpegImage(nullptr, kW, kH) != 1) return 1;
    std::printf("%u %u\n", kW, kH);
    return 0;
}
