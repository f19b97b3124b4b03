// capture: a fingerprint image in a chosen size, as the library's BMP file and, on request, PNG.
#include <CLI/CLI.hpp>
#include <filesystem>

#include "flows.h"
#include "png_file.h"

namespace vorlix_cli {

FlowResult capture_flow(FingerGuide& guide, uint32_t width, uint32_t height,
                        const std::string& bmp_path, const std::string& png_path, bool quiet) {
    if (uint64_t{width} * height > VORLIX_FINGER_IMAGE_BUFFER || width == 0 || height == 0) {
        FlowResult r;
        r.exit = kUsage;
        r.message = "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " does not fit the library's image buffer of " +
                    std::to_string(VORLIX_FINGER_IMAGE_BUFFER) + " bytes";
        return r;
    }
    if (FlowResult r = guide.place(); r.exit != kOk) return r;
    uint16_t status = 0;
    if (!CmdGetRedressImage(0, &status)) return link_failed("capture");
    if (status != 0) return module_refused("capture", status);
    std::vector<uint8_t> pixels(size_t{width} * height);
    guide.step("image upload");
    Progress progress("image upload", pixels.size(), quiet);
    if (!CmdUpLoadRedressImageHWToFile(bmp_path.c_str(), pixels.data(), width, height)) {
        return link_failed("image upload");
    }
    progress.done();
    if (FlowResult r = guide.last_lift(); r.exit != kOk) return r;
    FlowResult r;
    r.fields = {field("width", int64_t{width}), field("height", int64_t{height}),
                field("bmp", bmp_path)};
    std::error_code ec;
    if (!std::filesystem::exists(bmp_path, ec)) {
        r.exit = kFileError;
        r.message = "the image arrived but " + bmp_path + " could not be written";
        return r;
    }
    if (!png_path.empty()) {
        if (!png_available()) {
            r.exit = kFileError;
            r.message = "this build has no PNG support (libpng)";
            return r;
        }
        if (!write_png(png_path, pixels.data(), width, height, 1)) {
            r.exit = kFileError;
            r.message = "cannot write " + png_path;
            return r;
        }
        r.fields.push_back(field("png", png_path));
    }
    r.message = std::to_string(width) + " x " + std::to_string(height);
    return r;
}

namespace {

struct CaptureOptions {
    std::string size = "256x288";
    std::string bmp = "finger.bmp";
    std::string png;
    uint32_t finger = 1;
};

int run_capture(Context& context, const CaptureOptions& o) {
    unsigned width = 0, height = 0;
    char tail = 0;
    if (std::sscanf(o.size.c_str(), "%ux%u%c", &width, &height, &tail) != 2) {
        std::fprintf(stderr, "vorlix: --size WIDTHxHEIGHT, e.g. 256x288\n");
        return kUsage;
    }
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    FingerGuide guide{session, o.finger, 20000};
    FlowResult r = capture_flow(guide, width, height, o.bmp, o.png, context.link.json);
    Output out(context.link.json);
    if (r.exit == kOk) out.section("capture", r.fields);
    if (r.exit != kOk && r.exit != kLinkFailure)
        std::fprintf(stderr, "vorlix: %s\n", r.message.c_str());
    out.finish();
    return r.exit;
}

}  // namespace

void add_image_commands(CLI::App& app, Context& context) {
    auto o = std::make_shared<CaptureOptions>();
    auto* capture = app.add_subcommand("capture", "Capture a fingerprint image and upload it");
    capture->add_option("--size", o->size, "image size WIDTHxHEIGHT")->capture_default_str();
    capture->add_option("--bmp", o->bmp, "grey BMP file (written by the library)")
        ->capture_default_str();
    capture->add_option("--png", o->png, "also write this PNG file");
    capture->add_option("--finger", o->finger, "on a simulator: the virtual finger to place")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    capture->callback(
        [&context, o] { context.run = [&context, o] { return run_capture(context, *o); }; });
}

}  // namespace vorlix_cli
