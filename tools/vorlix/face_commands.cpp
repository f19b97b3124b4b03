// face: module information, picture capture in each format with the face box, registration,
// recognition and the template store.
#include <CLI/CLI.hpp>
#include <cstring>

#include "flows.h"
#include "picture_file.h"

namespace vorlix_cli {

// Names are compared exactly, including case. When none matches, *format is left as it was, so
// callers must test the return value.
bool parse_face_format(const std::string& name, FaceFormat* format) {
    static const std::pair<const char*, FaceFormat> names[] = {{"grey", FaceFormat::Grey},
                                                               {"565", FaceFormat::Rgb565},
                                                               {"888", FaceFormat::Bgr888},
                                                               {"jpeg", FaceFormat::Jpeg}};
    for (const auto& [text, value] : names) {
        if (name == text) {
            *format = value;
            return true;
        }
    }
    return false;
}

// The inverse of parse_face_format. The names also go into messages and into the demo's file
// names, such as face_565.bmp, so changing one changes those too.
const char* face_format_name(FaceFormat format) {
    switch (format) {
        case FaceFormat::Grey:
            return "grey";
        case FaceFormat::Rgb565:
            return "565";
        case FaceFormat::Bgr888:
            return "888";
        case FaceFormat::Jpeg:
            return "jpeg";
    }
    // Reached by a value outside the enumerators, for example one made by a cast. The empty string
    // keeps the result a valid C string.
    return "";
}

namespace {

// Bring a face in front of the camera: a virtual face on a simulator, the user otherwise.
bool show_face(Session& session, uint32_t face) {
    // On a simulator the result tells whether the command was accepted. With a real module nothing
    // is waited for: the note is printed and the caller goes on at once.
    if (session.controllable()) return session.sim_control("face show " + std::to_string(face));
    note("Face the camera...");
    return true;
}

// Gives one value two shapes. A box at 10, 20 of 30 by 40 reads "10,20,30,40" in text output and
// becomes an object with x, y, width and height in JSON.
Field field_box(const std::string& key, const FaceBox& box) {
    const std::string text = std::to_string(box.x) + "," + std::to_string(box.y) + "," +
                             std::to_string(box.width) + "," + std::to_string(box.height);
    const std::string json = "{\"x\": " + std::to_string(box.x) +
                             ", \"y\": " + std::to_string(box.y) +
                             ", \"width\": " + std::to_string(box.width) +
                             ", \"height\": " + std::to_string(box.height) + "}";
    return field_raw(key, text, json);
}

// The picture in our block: the JPEG stream, or the pixels of the format.
FlowResult upload_picture(FaceFormat format, uint32_t w, uint32_t h, uint32_t baud,
                          std::vector<uint8_t>* block) {
    const bool jpeg = format == FaceFormat::Jpeg;
    // Bytes per pixel: 2 for 565, 3 for 888 and 1 for grey. JPEG also gets 1 here, but the block
    // size below does not use it.
    const uint32_t bpp = format == FaceFormat::Rgb565 ? 2 : format == FaceFormat::Bgr888 ? 3 : 1;
    // A JPEG upload asks for 2 x w x h bytes; the module pads behind its stream.
    block->assign(size_t{jpeg ? 2u : bpp} * w * h, 0);
    // The block has its full size by now, and that size is the total for the progress display. At
    // 320 x 240 it is 76800 bytes for grey, 153600 for 565 and JPEG, and 230400 for 888.
    Progress progress(std::string("face ") + face_format_name(format), block->size());
    progress.estimate(baud);
    // The upload calls take a bare pointer with the width and height, so the block must already be
    // large enough and must not be resized until they return.
    uint8_t* out = block->data();
    const int got = format == FaceFormat::Jpeg     ? CmdFcUpLoadJpegImage(out, w, h)
                    : format == FaceFormat::Rgb565 ? CmdFcUpLoadImageBmp565(out, w, h)
                    : format == FaceFormat::Bgr888 ? CmdFcUpLoadImageBmp888(out, w, h)
                                                   : CmdFcUpLoadImage(out, w, h);
    if (!got) return link_failed("picture upload");
    return {};
}

}  // namespace

// Sets size and format, optionally detects a face, captures, uploads and writes the file, in that
// order. The first failing stage ends the flow, and no file is written before the whole picture
// has arrived. A face must already be in view, since nothing here asks for one.
FlowResult face_capture_flow(Session& session, FaceFormat format, uint8_t size_code,
                             const FaceBox* box, bool detect, const std::string& path) {
    static const uint32_t widths[] = {640, 320, 160, 80};
    // The mask keeps the index inside the table for any size code. The height is three quarters of
    // the width: 640 gives 480, and 80 gives 60.
    const uint32_t w = widths[size_code & 3], h = w * 3 / 4;
    const bool jpeg = format == FaceFormat::Jpeg;
    const uint8_t pixel_format = format == FaceFormat::Rgb565   ? 1
                                 : format == FaceFormat::Bgr888 ? 2
                                                                : 0;
    uint16_t status = 0;
    // The size code sits in the low bits and the pixel format starts at bit 4. Size 1 with 888
    // gives 1 | 2 << 4, which is 0x21. Grey and JPEG both send format 0 and are told apart by the
    // capture and upload calls.
    if (!CmdFcSetImageSize(static_cast<uint8_t>((size_code & 3) | pixel_format << 4), &status)) {
        return link_failed("picture size and format");
    }
    if (status != 0) return module_refused("picture size and format", status, ModuleKind::Face);
    // Declared outside the block below because box may point to it until the end of the function.
    FaceBox found;
    // JPEG skips detection, as its picture arrives compressed and has no pixels to draw on.
    if (detect && !jpeg) {
        uint8_t result = 0;
        if (!CmdFcDetectChar(0, &result, &found.x, &found.y, &found.width, &found.height,
                             &status)) {
            return link_failed("face detection");
        }
        if (status != 0) return module_refused("face detection", status, ModuleKind::Face);
        // The command itself succeeded here, so status is 0. The missing face shows in the
        // separate result value and is reported as a failure, before any picture is taken.
        if (result == 0) return failed(kModuleStatus, "face detection: no face found");
        // A detected box takes the place of one passed by the caller.
        box = &found;
    }
    status = 0;
    if (!(jpeg ? CmdFcGetJpegImage(0, &status) : CmdFcGetImage(&status)))
        return link_failed("capture");
    if (status != 0) return module_refused("capture", status, ModuleKind::Face);
    std::vector<uint8_t> block;
    // The baud rate serves the time estimate of the progress display and does not affect the
    // transfer.
    if (FlowResult r = upload_picture(format, w, h, session.options().baud, &block);
        r.exit != kOk) {
        return r;
    }
    std::vector<uint8_t> file;
    if (jpeg) {
        // Extracts the JPEG from the padded block, so the file gets the stream without the fill
        // bytes behind it.
        if (!jpeg_stream(block, &file)) {
            return link_failed("picture upload: the JPEG stream has no start or no end marker");
        }
    } else {
        const PixelLayout layout = format == FaceFormat::Rgb565   ? PixelLayout::Rgb565
                                   : format == FaceFormat::Bgr888 ? PixelLayout::Bgr888
                                                                  : PixelLayout::Grey8;
        // The box is drawn into the raw pixels, so this must come before bmp_file builds the file
        // from them.
        if (box) draw_box(block, w, h, layout, {box->x, box->y, box->width, box->height});
        file = bmp_file(block, w, h, layout);
    }
    std::string error;
    if (!write_file(path, file.data(), file.size(), &error)) {
        return failed(kFileError,
                      "the picture arrived, but " + path + " could not be written: " + error);
    }
    FlowResult r;
    r.message =
        std::string(face_format_name(format)) + " " + std::to_string(w) + " x " + std::to_string(h);
    r.fields = {field("format", face_format_name(format)), field("width", int64_t{w}),
                field("height", int64_t{h}), field("bytes", static_cast<int64_t>(file.size())),
                field("file", path)};
    if (box) {
        r.fields.push_back(field_box("box", *box));
        // Reuses the text of the field pushed one line earlier, so the message and the field
        // cannot disagree.
        r.message += ", box " + r.fields.back().text;
    }
    return r;
}

namespace {

// One set of options for all the face subcommands. The defaults give a grey 320 x 240 picture,
// virtual face 1 and user 1.
struct FaceOptions {
    std::string format = "grey";
    uint32_t size = 1;
    std::string box;
    bool detect = false;
    std::string file;
    uint32_t face = 1;
    uint16_t user = 1;
    uint32_t kind = 0;
};

// Makes three queries in a row and gives up at the first that fails, so a result with fields holds
// all three answers.
FlowResult face_info() {
    uint8_t info[80] = {};
    uint8_t table[100] = {};
    uint16_t first = 0, second = 0, status = 0;
    if (!CmdFcGetSystemInfos(info, &status)) return link_failed("system information");
    if (status != 0) return module_refused("system information", status, ModuleKind::Face);
    if (!CmdFcGetVersion(&first, &second, &status)) return link_failed("version");
    if (status != 0) return module_refused("version", status, ModuleKind::Face);
    if (!CmdFcGetParaTable(table, &status)) return link_failed("parameter table");
    if (status != 0) return module_refused("parameter table", status, ModuleKind::Face);
    FlowResult r;
    const char* text = reinterpret_cast<const char*>(info);
    // The search for the terminator stops at the end of the buffer, so a text that fills all 80
    // bytes is not read past its end.
    r.fields = {field("system", std::string(text, strnlen(text, sizeof info))),
                field("version", std::to_string(first) + "." + std::to_string(second)),
                field("parameters", to_hex(table, sizeof table))};
    return r;
}

}  // namespace

// Expects the face to be in view already: the command shows it first through show_face, and other
// callers must do the same.
FlowResult face_register_flow(uint16_t user) {
    uint16_t v[4] = {}, status = 0;
    if (!CmdFcRegisterFace(user, &v[0], &v[1], &v[2], &v[3], &status))
        return link_failed("register");
    FlowResult r =
        status == 0 ? FlowResult{} : module_refused("register", status, ModuleKind::Face);
    // module_refused turns a link status into a link failure. Such a result has no answer from the
    // module to show, so it leaves without fields.
    if (r.exit == kLinkFailure) return r;
    r.fields = {field_raw("status", status_text(status, ModuleKind::Face), std::to_string(status))};
    // The values travel only with a status 0 reply.
    if (status == 0) {
        r.fields.push_back(field("user", int64_t{v[0]}));
        r.fields.push_back(field("templates", int64_t{v[1]}));
    }
    return r;
}

// A face that is not recognised gives a full result with "no" and the status, while its exit code
// still marks a failure. As with registration, the caller puts the face in view.
FlowResult face_recognise_flow() {
    uint16_t v[5] = {}, status = 0;
    if (!CmdFcRecognisedFace(&v[0], &v[1], &v[2], &v[3], &v[4], &status))
        return link_failed("recognise");
    FlowResult r =
        status == 0 ? FlowResult{} : module_refused("recognise", status, ModuleKind::Face);
    if (r.exit == kLinkFailure) return r;
    r.fields = {field_raw("recognised", status == 0 ? "yes" : "no", status == 0 ? "true" : "false"),
                field_raw("status", status_text(status, ModuleKind::Face), std::to_string(status))};
    if (status == 0) {
        r.fields.push_back(field("user", int64_t{v[0]}));
        r.fields.push_back(field("score", int64_t{v[1]}));
    }
    return r;
}

namespace {

FlowResult face_register(Session& session, const FaceOptions& o) {
    if (!show_face(session, o.face))
        return failed(kLinkFailure, "the simulator refused the virtual face");
    return face_register_flow(o.user);
}

FlowResult face_recognise(Session& session, const FaceOptions& o) {
    if (!show_face(session, o.face))
        return failed(kLinkFailure, "the simulator refused the virtual face");
    return face_recognise_flow();
}

// The reply is a bitmap with one bit per address, lowest bit first. If the first two bytes are
// 0x05 and 0x01, addresses 0, 2 and 8 are in use.
FlowResult face_templates(uint8_t kind) {
    uint8_t index[1024] = {};
    // Goes in as the capacity of the buffer. The loop below reads it after the call as the number
    // of bytes to scan, and still stops at the end of the buffer if the value is larger.
    uint32_t length = sizeof index;
    uint16_t status = 0;
    if (!CmdFcReadCharIndex(kind, &length, index, &status)) return link_failed("template index");
    if (status != 0) return module_refused("template index", status, ModuleKind::Face);
    std::string text, json = "[";
    int used = 0;
    for (uint32_t i = 0; i < length * 8 && i / 8 < sizeof index; ++i) {
        if (!(index[i / 8] & (1u << (i % 8)))) continue;
        // The count so far decides on the separator, so the lists have no leading comma or space.
        // With no address in use, the text is empty and the JSON is [].
        text += (used ? " " : "") + std::to_string(i);
        json += (used ? ", " : "") + std::to_string(i);
        ++used;
    }
    FlowResult r;
    r.fields = {field("kind", int64_t{kind}), field("used", int64_t{used}),
                field_raw("addresses", text, json + "]")};
    return r;
}

// Checks the capture options before the session opens, so a typing error is reported without
// contact with the module.
int run_face(Context& context, const std::string& action, const FaceOptions& o) {
    FaceFormat format = FaceFormat::Grey;
    FaceBox box;
    bool have_box = false;
    if (action == "capture") {
        if (!parse_face_format(o.format, &format))
            return fail(kUsage, "--format grey|565|888|jpeg");
        unsigned x, y, w, h;
        // Catches anything behind the fourth number. "1,2,3,4" converts four items and passes,
        // "1,2,3,4x" converts five and "1,2,3" three, and both are refused.
        char tail;
        if (!o.box.empty()) {
            if (std::sscanf(o.box.c_str(), "%u,%u,%u,%u%c", &x, &y, &w, &h, &tail) != 4 ||
                x > 0xFFFF || y > 0xFFFF || w > 0xFFFF || h > 0xFFFF) {
                return fail(kUsage, "--box X,Y,W,H, four numbers up to 65535");
            }
            // The range test above makes these casts lossless. Without it, 65537 would silently
            // become 1.
            box = {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w),
                   static_cast<uint16_t>(h)};
            have_box = true;
        }
    }
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    if (action == "info") return print_flow(context, "face", face_info());
    if (action == "register") return print_flow(context, "register", face_register(session, o));
    if (action == "recognise") return print_flow(context, "recognise", face_recognise(session, o));
    if (action == "templates")
        return print_flow(context, "templates", face_templates(static_cast<uint8_t>(o.kind)));
    // The other actions have returned by now, so what follows is the capture.
    if (!show_face(session, o.face))
        return print_flow(context, "capture",
                          failed(kLinkFailure, "the simulator refused the virtual face"));
    // The default name follows the format, so that the extension agrees with the content. A name
    // given with --file is used as it is.
    std::string path =
        o.file.empty() ? (format == FaceFormat::Jpeg ? "face.jpg" : "face.bmp") : o.file;
    return print_flow(context, "capture",
                      face_capture_flow(session, format, static_cast<uint8_t>(o.size),
                                        have_box ? &box : nullptr, o.detect, path));
}

}  // namespace

void add_face_commands(CLI::App& app, Context& context) {
    auto* face =
        app.add_subcommand("face", "Face module: info, capture, register, recognise, templates");
    face->require_subcommand(1);
    auto o = std::make_shared<FaceOptions>();
    // Completes a subcommand with the --face option and its callback. The name and the shared
    // options are captured by value because the callback runs during parsing, after this function
    // has returned.
    auto action = [&context, o](CLI::App* cmd, const std::string& name) {
        cmd->add_option("--face", o->face, "on a simulator: the virtual face to show")
            ->capture_default_str();
        cmd->callback([&context, o, name] {
            // Parsing merely stores the work in context.run and does not talk to the module yet.
            context.run = [&context, o, name] { return run_face(context, name, *o); };
        });
    };
    action(face->add_subcommand("info", "System information, version and parameter table"), "info");
    auto* capture = face->add_subcommand("capture", "Capture a picture and write its file");
    capture->add_option("--format", o->format, "grey, 565, 888 or jpeg")->capture_default_str();
    capture->add_option("--size", o->size, "size code: 0 640x480, 1 320x240, 2 160x120, 3 80x60")
        ->capture_default_str()
        ->check(CLI::Range(0u, 3u));
    capture->add_option("--box", o->box, "draw this rectangle X,Y,W,H");
    capture->add_flag("--detect", o->detect, "draw the box of the face the module detects");
    capture->add_option("--file", o->file, "picture file (default face.bmp, face.jpg)");
    action(capture, "capture");
    auto* reg = face->add_subcommand("register", "Register the face in front of the camera");
    reg->add_option("--user", o->user, "user id")->capture_default_str();
    action(reg, "register");
    action(face->add_subcommand("recognise", "Recognise the face in front of the camera"),
           "recognise");
    auto* templates = face->add_subcommand("templates", "Store addresses that hold a template");
    // The range check also makes the later cast of the kind to 8 bits lossless.
    templates->add_option("--kind", o->kind, "template kind 0 or 1")
        ->capture_default_str()
        ->check(CLI::Range(0u, 1u));
    action(templates, "templates");
}

}  // namespace vorlix_cli
