// vorlix demo: the main job from start to end on a simulated module, with a summary table.
#include <CLI/CLI.hpp>
#include <cstring>
#include <filesystem>

#include "flows.h"
#include "picture_file.h"
#include "png_file.h"

namespace vorlix_cli {

namespace {

// One row of the summary table: the label, the outcome of the flow and the time it took in
// milliseconds.
struct Step {
    std::string name;
    FlowResult result;
    double ms = 0;
};

// Runs the demo as a list of named steps. step() adds to steps_ and file() adds to files_, and
// summary() turns both lists into tables and an exit code. A failed step is recorded and the run
// goes on, except after a failed link check or an unwritten firmware image, where the work that
// depends on it is left out.
class Demo {
  public:
    Demo(Context& context, std::filesystem::path folder)
        : context_(context), folder_(std::move(folder)) {}

    int run();

  private:
    // Runs one step, timing it and printing a line as it ends.
    template <typename Fn>
    bool step(const std::string& name, Fn fn) {
        const uint64_t start = now_us();
        // fn runs to its end here and is not kept, so the lambdas passed in may capture loop
        // variables and other locals by reference.
        FlowResult r = fn();
        // The difference is in whole microseconds and becomes fractional milliseconds: 12345 us is
        // stored as 12.345 and shown as 12.3.
        steps_.push_back({name, r, static_cast<double>(now_us() - start) / 1000});
        if (!context_.link.json) {
            std::printf("  %-46s %s\n", name.c_str(), r.exit == kOk ? "ok" : "FAILED");
            std::fflush(stdout);
        }
        return r.exit == kOk;
    }
    std::string file(const std::string& name) {
        // The entry is made before anything is written, so a file that never appears still gets a
        // row, with "not checked" and a size of 0. Call this once per file: a second call with the
        // same name adds a second row.
        files_.push_back({folder_ / name, "not checked"});
        return (folder_ / name).string();
    }
    // Writes a file and reads it back: it must hold the bytes given.
    FlowResult write(const std::string& name, const std::vector<uint8_t>& data) {
        const std::string path = file(name);
        std::string error;
        if (!write_file(path, data.data(), data.size(), &error)) {
            return failed(kFileError, "cannot write " + path + ": " + error);
        }
        return check_bytes(path, data);
    }
    FlowResult check_bytes(const std::string& path, const std::vector<uint8_t>& expected);
    // Reads a picture file back: it must be a whole picture of the format, size and depth.
    FlowResult check_picture(FlowResult r, const std::string& path, const std::string& format,
                             uint32_t width, uint32_t height, uint32_t bits);
    // Entries are found by path, so the path must be the string that file() returned. A path that
    // was not registered changes nothing.
    void set_check(const std::string& path, const std::string& text) {
        for (auto& f : files_) {
            if (f.path == path) f.check = text;
        }
    }
    void fingerprint_steps(Session& session);
    void template_steps();
    void firmware_steps();
    void image_steps(Session& session);
    void face_steps(Session& session);
    int summary();

    struct File {
        std::filesystem::path path;
        std::string check;  // what reading it back showed
    };

    Context& context_;
    std::filesystem::path folder_;
    std::vector<Step> steps_;
    std::vector<File> files_;
};

FlowResult Demo::check_bytes(const std::string& path, const std::vector<uint8_t>& expected) {
    std::vector<uint8_t> back;
    std::string error;
    if (!read_file(path, &back, &error)) {
        set_check(path, "unreadable");
        return failed(kFileError, "cannot read back " + path + ": " + error);
    }
    if (back != expected) {
        set_check(path, "differs");
        return failed(kFileError, path + " does not hold the bytes written");
    }
    set_check(path, "same bytes");
    return {};
}

FlowResult Demo::check_picture(FlowResult r, const std::string& path, const std::string& format,
                               uint32_t width, uint32_t height, uint32_t bits) {
    // An earlier failure passes through untouched and the file is not read. This lets a capture
    // result be handed straight in, and two checks be chained so that the first error is the one
    // reported.
    if (r.exit != kOk) return r;
    std::vector<uint8_t> back;
    std::string error;
    if (!read_file(path, &back, &error)) {
        set_check(path, "unreadable");
        return failed(kFileError, "cannot read back " + path + ": " + error);
    }
    const PictureInfo info = read_picture_info(back);
    std::string seen =
        info.format + " " + std::to_string(info.width) + " x " + std::to_string(info.height);
    if (info.bits) seen += ", " + std::to_string(info.bits) + " bit";
    // The finding is stored before the comparisons below, so the files table shows what the file
    // really holds even when the step fails.
    set_check(path, info.problem.empty() ? seen : seen + ": " + info.problem);
    if (!info.problem.empty()) return failed(kFileError, path + ": " + info.problem);
    // A bits value of 0 means that the depth is not compared, which the JPEG step uses. Format,
    // width and height must match in every case.
    if (info.format != format || info.width != width || info.height != height ||
        (bits && info.bits != bits)) {
        std::string wanted = format + " " + std::to_string(width) + " x " + std::to_string(height);
        if (bits) wanted += ", " + std::to_string(bits) + " bit";
        return failed(kFileError, path + " holds " + seen + ", not " + wanted);
    }
    return r;
}

// Turns a result that arrived but is not the wanted one into a failure. A result that was kOk
// becomes kModuleStatus, while an existing error code is kept. The old message stays in brackets,
// as in "expected slot 2 (found in slot 3, score 80)".
FlowResult expect(FlowResult r, bool ok, const std::string& why) {
    if (ok) return r;
    r.exit = r.exit == kOk ? kModuleStatus : r.exit;
    r.message = why + " (" + r.message + ")";
    return r;
}

void Demo::fingerprint_steps(Session& session) {
    FingerGuide guide{session, 1, 5000};
    // Emptying the store first makes the searches below depend on this run alone: templates left
    // from before could answer for fingers 1 to 3 or for the unknown finger 9.
    step("empty the template store", [] {
        uint16_t status = 0;
        if (!CmdEmptyChar(&status)) return link_failed("empty");
        FlowResult r = status == 0 ? FlowResult{} : module_refused("empty", status);
        r.message = "store empty";
        return r;
    });
    for (uint16_t finger = 1; finger <= 3; ++finger) {
        step("enroll finger " + std::to_string(finger) + " into slot " + std::to_string(finger),
             [&] {
                 guide.finger = finger;
                 return enroll_flow(guide, finger);
             });
    }
    for (uint16_t finger = 1; finger <= 3; ++finger) {
        step("search finger " + std::to_string(finger), [&] {
            guide.finger = finger;
            FlowResult r = search_flow(guide);
            // The slot is read out of the message text that search_flow builds, such as "found in
            // slot 1, score 80". The comma belongs to the pattern: without it, "slot 1" would also
            // match "slot 10". A change to that wording must be made here too.
            const bool right = r.exit == kOk && r.message.find("slot " + std::to_string(finger) +
                                                               ",") != std::string::npos;
            return expect(r, right, "expected slot " + std::to_string(finger));
        });
    }
    step("search an unknown finger (9)", [&] {
        guide.finger = 9;
        FlowResult r = search_flow(guide);
        // Here the refusal is the wanted outcome. Status 0x09 is turned into kOk, while a match,
        // another status or a link failure goes to expect() as a failure.
        const bool not_found = r.exit == kModuleStatus && r.status == 0x09;
        if (not_found) r.exit = kOk;
        return expect(r, not_found, "expected no match");
    });
}

void Demo::template_steps() {
    // The slots count up from 100, one per algorithm, which keeps them clear of slots 1 to 3 used
    // by the enroll steps.
    uint16_t slot = 100;
    for (const auto& algo : template_algos()) {
        step(std::string("template round trip, algorithm ") + algo.name + " (" +
                 std::to_string(algo.size) + " B)",
             [&] {
                 std::vector<uint8_t> sent(algo.size), back;
                 for (size_t i = 0; i < sent.size(); ++i) {
                     // The algorithm letter shifts the pattern, so data of one algorithm differs
                     // from that of another. For 'x' (120) the bytes start 120, 127, 134, and at i
                     // = 20 the sum 260 wraps to 4.
                     sent[i] = static_cast<uint8_t>(i * 7 + algo.name);
                 }
                 FlowResult r = template_put(algo, slot, sent);
                 if (r.exit != kOk) return r;
                 r = template_get(algo, slot, &back);
                 if (r.exit != kOk) return r;
                 if (back != sent) return expect(r, false, "template came back changed");
                 // The file is written from the bytes the module returned, not from those sent, so
                 // it is the product of the whole round trip.
                 return write(std::string("template_") + algo.name + ".bin", back);
             });
        ++slot;
    }
}

void Demo::firmware_steps() {
    std::vector<uint8_t> image(64 * 1024);
    // The xorshift generator below needs a seed other than zero, since zero would produce zeros
    // for ever. The fixed seed gives the same 65536 bytes on every run.
    uint32_t x = 0x2545F491;
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    // When the image file cannot be written or read back, the update and the flash comparison are
    // left out of the run, and so out of the summary.
    if (!step("write the firmware image file", [&] { return write("firmware.bin", image); })) {
        return;
    }
    // With 64 KiB of image and 4096 bytes to a block, this is 16 blocks.
    step("firmware update, 4 KiB blocks, CRC-32 check",
         [&] { return firmware_flow(image, 0, 4096); });
    // Compares the flash contents byte for byte, as a check separate from the one made during the
    // update.
    step("flash read-back equals the image", [&] {
        std::vector<uint8_t> back;
        FlowResult r = flash_read(0, static_cast<uint32_t>(image.size()), &back);
        if (r.exit != kOk) return r;
        return expect(r, back == image, "flash differs from the image");
    });
}

void Demo::image_steps(Session& session) {
    FingerGuide guide{session, 2, 5000};
    step("fingerprint image 256 x 288 to BMP and PNG", [&] {
        const std::string bmp = file("finger.bmp");
        // An empty path stands for "no PNG". In that case no PNG row is added to the files table
        // and the second picture check is skipped.
        const std::string png = png_available() ? file("finger.png") : "";
        // The capture is an argument of check_picture, so it has finished and written its files
        // before the BMP is read back.
        FlowResult r =
            check_picture(capture_flow(guide, 256, 288, bmp, png), bmp, "bmp", 256, 288, 8);
        if (!png.empty()) r = check_picture(r, png, "png", 256, 288, 8);
        if (r.exit == kOk && png.empty()) r.message += " (this build has no libpng: BMP only)";
        return r;
    });
}

void Demo::face_steps(Session& session) {
    step("face register user 7", [&] {
        if (!session.sim_control("face show 7")) return module_refused("showing virtual face 7", 0);
        uint16_t v[4] = {}, status = 0;
        if (!CmdFcRegisterFace(7, &v[0], &v[1], &v[2], &v[3], &status))
            return link_failed("register");
        return status == 0 ? FlowResult{} : module_refused("register", status);
    });
    // Shows no face of its own: it relies on virtual face 7 still being in view from the step
    // before, and on user 7 having been registered there.
    step("face recognise user 7", [&] {
        uint16_t v[5] = {}, status = 0;
        if (!CmdFcRecognisedFace(&v[0], &v[1], &v[2], &v[3], &v[4], &status)) {
            return link_failed("recognise");
        }
        FlowResult r = status == 0 ? FlowResult{} : module_refused("recognise", status);
        if (status == 0)
            r.message = "user " + std::to_string(v[0]) + ", score " + std::to_string(v[1]);
        return expect(r, status == 0 && v[0] == 7, "expected user 7");
    });
    static const std::pair<FaceFormat, uint32_t> depths[] = {
        {FaceFormat::Grey, 8}, {FaceFormat::Rgb565, 16}, {FaceFormat::Bgr888, 24}};
    // The three depths share one path through the code. Size code 1 selects 320 x 240, and the
    // bits value is what the BMP must declare when it is read back.
    for (const auto& [format, bits] : depths) {
        const std::string name = face_format_name(format);
        step("face picture " + name + " 320 x 240 with its box", [&] {
            const std::string path = file("face_" + name + ".bmp");
            return check_picture(face_capture_flow(session, format, 1, nullptr, true, path), path,
                                 "bmp", 320, 240, bits);
        });
    }
    step("face picture jpeg 320 x 240", [&] {
        const std::string path = file("face.jpg");
        // No detection is asked for, because boxes are drawn into pixels and this upload is a
        // finished JPEG stream. The final 0 leaves the depth unchecked.
        return check_picture(face_capture_flow(session, FaceFormat::Jpeg, 1, nullptr, false, path),
                             path, "jpeg", 320, 240, 0);
    });
    // Uses the files left by the picture steps above, so it must run after them. Two BMP files of
    // different depth cannot have equal bytes, so equality would mean that one picture was saved
    // under both names.
    step("the 24-bit picture is not the 565 one", [&] {
        std::vector<uint8_t> rgb565, bgr888;
        std::string error;
        if (!read_file((folder_ / "face_565.bmp").string(), &rgb565, &error) ||
            !read_file((folder_ / "face_888.bmp").string(), &bgr888, &error)) {
            return failed(kFileError, "cannot read the face pictures back: " + error);
        }
        return rgb565 == bgr888 ? failed(kModuleStatus, "face_888.bmp is face_565.bmp")
                                : FlowResult{};
    });
}

int Demo::summary() {
    Output out(context_.link.json);
    std::vector<std::vector<Field>> rows;
    int exit = kOk;
    for (const auto& s : steps_) {
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", s.ms);
        const bool ok = s.result.exit == kOk;
        std::string result = ok ? "ok" : "FAILED: " + s.result.message;
        // A successful step whose message starts with "skipped" shows that message in place of
        // "ok". The search from position 0 accepts it at the very start of the text and nowhere
        // else.
        if (ok && s.result.message.rfind("skipped", 0) == 0) {
            result = s.result.message;
        } else if (ok && !s.result.message.empty()) {
            result += ": " + s.result.message;
        }
        rows.push_back({field("step", s.name), field("result", result),
                        field_raw("time", std::string(ms) + " ms", ms)});
        // The first failure decides the exit code of the demo, and later ones do not replace it.
        if (!ok && exit == kOk) exit = s.result.exit;
    }
    out.line("");
    out.table("summary", {"step", "result", "time"}, rows);
    std::vector<std::vector<Field>> files;
    for (const auto& f : files_) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(f.path, ec);
        files.push_back({field("file", f.path.string()),
                         field("bytes", static_cast<int64_t>(ec ? 0 : size)),
                         field("read back", f.check)});
    }
    out.line("");
    out.table(context_.link.json ? "files" : "files written to " + folder_.string(),
              {"file", "bytes", "read back"}, files);
    if (context_.link.json) {
        out.section("folder", {field("path", folder_.string())});
    }
    // The false keeps the message off standard error, since the table has already shown the failed
    // step.
    if (exit != kOk) fail(exit, "a demo step failed (see the summary)", false);
    return exit;
}

int Demo::run() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return fail(kFileError, "cannot create " + folder_.string() + ": " + ec.message());
    // Tested before the session opens, so a run that cannot place virtual fingers ends without
    // touching a module.
    if (!context_.link.sim && context_.link.sim_control_port == 0) {
        return fail(kUsage,
                    "the demo places virtual fingers: run it with --sim, or with --port and "
                    "--sim-control on a simulator's ports");
    }
    Session session(context_.link);
    if (!session.open()) return kLinkFailure;
    if (!context_.link.json) std::printf("vorlix demo, files into %s\n", folder_.string().c_str());
    // The remaining steps run if this one succeeds. Otherwise the summary holds this single row,
    // and its exit code is returned.
    const bool linked = step("link check", [] {
        uint16_t status = 0;
        if (!CmdCheckComValid(&status)) return link_failed("link check");
        return status == 0 ? FlowResult{} : module_refused("link check", status);
    });
    if (linked) {
        step("version and factory blocks", [] {
            uint8_t version[40] = {}, factory[40] = {};
            uint16_t status = 0;
            if (!CmdGetSortfVersion(version, &status)) return link_failed("version");
            if (status != 0) return module_refused("version", status);
            if (!CmdGetFactoryInfo(factory, &status)) return link_failed("factory block");
            if (status != 0) return module_refused("factory block", status);
            FlowResult r;
            // The length is bounded by the buffer, so a version text that fills all 40 bytes
            // without a terminator is still read correctly. The factory block is requested for its
            // status and its bytes are not shown.
            r.message = std::string(reinterpret_cast<char*>(version),
                                    strnlen(reinterpret_cast<char*>(version), sizeof version));
            return r;
        });
        // The fingerprint steps come before the template steps because they empty the store. In
        // the other order the templates in slots 100 and up would be deleted again.
        fingerprint_steps(session);
        template_steps();
        image_steps(session);
        firmware_steps();
        face_steps(session);
    }
    return summary();
}

}  // namespace

void add_demo_command(CLI::App& app, Context& context) {
    // Shared ownership keeps the string alive after this function returns: the parser writes to it
    // later, and both lambdas below hold it.
    auto out = std::make_shared<std::string>("vorlix-demo");
    auto* demo = app.add_subcommand(
        "demo", "The main job from start to end on the built-in simulator, with a summary");
    demo->add_option("--out", *out, "folder for the files written (created when missing)")
        ->capture_default_str();
    demo->callback([&context, out] {
        context.run = [&context, out] {
        // Without a port the demo brings its own module.
#if !defined(_WIN32)
            if (context.link.port.empty() && !context.link.usb) context.link.sim = true;
#endif
            // On Windows the default above is compiled out, so run() reports a usage error unless
            // --sim or a control port was given.
            return Demo(context, *out).run();
        };
    });
}

}  // namespace vorlix_cli
