// capture: a fingerprint image in a chosen size, as a BMP file and, on request, PNG.
#include <CLI/CLI.hpp>

#include "flows.h"
#include "picture_file.h"
#include "png_file.h"

namespace vorlix_cli {

// Captures a fingerprint and saves it as a grey BMP and optionally a PNG. The command parses the
// size, checks it, opens the session and runs capture_flow with a guide that refers to that
// session. The flow rejects bad arguments before asking for a finger, then captures, uploads the
// pixels into its own buffer, finishes with the finger and writes the files from that buffer. The
// size check multiplies in 64 bits, since 65536 x 65536 would come out as 0 in 32.
FlowResult check_capture_size(uint32_t width, uint32_t height) {
    if (uint64_t{width} * height > VORLIX_FINGER_IMAGE_BUFFER || width == 0 || height == 0) {
        return failed(kUsage, "an image of " + std::to_string(width) + " x " +
                                  std::to_string(height) +
                                  " does not fit the library's image buffer of " +
                                  std::to_string(VORLIX_FINGER_IMAGE_BUFFER) + " bytes");
    }
    return {};
}

FlowResult capture_flow(FingerGuide& guide, uint32_t width, uint32_t height,
                        const std::string& bmp_path, const std::string& png_path) {
    // Checked here as well as in run_capture, because the flow can be called directly and the
    // pixel buffer below is sized from these values.
    if (FlowResult r = check_capture_size(width, height); r.exit != kOk) return r;
    if (!png_path.empty() && !png_available()) {
        return failed(kUsage, "this build has no PNG support (libpng): leave out --png");
    }
    if (FlowResult r = guide.place(); r.exit != kOk) return r;
    uint16_t status = 0;
    if (!CmdGetRedressImage(0, &status)) return link_failed("capture");
    if (status != 0) return module_refused("capture", status);
    // One byte per pixel, so 256 x 288 needs 73728 bytes.
    std::vector<uint8_t> pixels(size_t{width} * height);
    {
        guide.step("image upload");
        // The inner scope ends this object's life before guide.finish can prompt. The upload is a
        // single call with no progress update from here, so the estimate is given the baud rate
        // instead.
        Progress progress("image upload", pixels.size());
        progress.estimate(guide.session.options().baud);
        // No file from the library: the host writes its own, each write checked.
        if (!CmdUpLoadRedressImageHWToFile(nullptr, pixels.data(), width, height)) {
            return link_failed("image upload");
        }
    }
    // Comes after the upload and before the files, so the finger step is already over if a write
    // fails.
    guide.finish();
    FlowResult r;
    r.fields = {field("width", int64_t{width}), field("height", int64_t{height}),
                field("bmp", bmp_path)};
    std::string error;
    const std::vector<uint8_t> bmp = bmp_file(pixels, width, height, PixelLayout::Grey8);
    if (!write_file(bmp_path, bmp.data(), bmp.size(), &error)) {
        return failed(kFileError,
                      "the image arrived, but " + bmp_path + " could not be written: " + error);
    }
    if (!png_path.empty()) {
        // A failure here leaves the BMP already written in place.
        if (!write_png(png_path, pixels.data(), width, height, 1)) {
            return failed(kFileError,
                          "the image arrived, but " + png_path + " could not be written");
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
    uint32_t wait_s = 0;
};

int run_capture(Context& context, const CaptureOptions& o) {
    unsigned width = 0, height = 0;
    char tail = 0;
    // The %c catches trailing text: 256x288 converts two items and passes, while 256x288px
    // converts three and 256 just one, so both are refused.
    if (std::sscanf(o.size.c_str(), "%ux%u%c", &width, &height, &tail) != 2) {
        return fail(kUsage, "--size WIDTHxHEIGHT, e.g. 256x288");
    }
    // Refused before the link is opened.
    if (FlowResult r = check_capture_size(width, height); r.exit != kOk) {
        return fail(r.exit, r.message);
    }
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    FingerGuide guide = finger_guide(session, o.finger, o.wait_s);
    return print_flow(context, "capture", capture_flow(guide, width, height, o.bmp, o.png));
}

}  // namespace

// The finger options are written through pointers into o, which the stored run function keeps
// alive.
void add_image_commands(CLI::App& app, Context& context) {
    auto o = std::make_shared<CaptureOptions>();
    auto* capture = app.add_subcommand("capture", "Capture a fingerprint image and upload it");
    capture->add_option("--size", o->size, "image size WIDTHxHEIGHT")->capture_default_str();
    capture->add_option("--bmp", o->bmp, "grey BMP file")->capture_default_str();
    capture->add_option("--png", o->png, "also write this PNG file");
    add_finger_options(capture, &o->finger, &o->wait_s);
    capture->callback(
        [&context, o] { context.run = [&context, o] { return run_capture(context, *o); }; });
}

}  // namespace vorlix_cli
