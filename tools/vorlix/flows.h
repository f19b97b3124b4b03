// The guided flows of the vorlix host, shared by their subcommands and the demo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli.h"

namespace vorlix_cli {

// What a flow ended with: the exit code, the module's last status, a one-line account and the
// values to print.
struct FlowResult {
    int exit = kOk;
    uint16_t status = 0;
    std::string message;
    std::vector<Field> fields;
    bool explained = false;  // already on standard error (link failures are, as they happen)
};

// A library call that got no reply: explained on standard error.
FlowResult link_failed(const std::string& step);
// The module answered a non-zero status (a status the library writes for a damaged or short
// reply is a link failure).
FlowResult module_refused(const std::string& step, uint16_t status,
                          ModuleKind kind = ModuleKind::Fingerprint);
// A failure that is not the module's: bad arguments (kUsage), a file (kFileError).
FlowResult failed(int exit, const std::string& message);
// Prints a flow's values under `title` and, for a failure other than the link's (already
// explained), its account on standard error; returns its exit code.
int print_flow(Context& context, const std::string& title, const FlowResult& r);

// Places and lifts fingers: on a simulator by control lines (virtual finger `finger`), on a real
// module by asking the user and watching the sensor for up to wait_ms. Between two presses the
// finger must lift; after the last one the flows wait for it only with wait_after (the result
// is given first and stands whatever the lift does).
struct FingerGuide {
    Session& session;
    uint32_t finger = 1;
    uint32_t wait_ms = 20000;
    bool wait_after = false;
    // false: wait for someone to place and lift even on a simulator (the console, whose user
    // moves the virtual finger).
    bool drive_sim = true;
    // Set by a caller that shows the steps itself: the prompts and steps of a flow, and each
    // sensor status read while waiting.
    std::function<void(const std::string&)> on_step = {};
    std::function<void(uint16_t)> on_sensor = {};
    FlowResult place();
    FlowResult lift();
    // After the result: lifts a virtual finger, or with wait_after asks for the lift and
    // watches for it; never changes the result (a finger left on the sensor is a note).
    void finish();
    bool drives_sim() const { return drive_sim && session.controllable(); }
    // A prompt for the user: to on_step, else on standard error unless the simulator is driven.
    void say(const std::string& text) const;
    // A step of the flow, for on_step only.
    void step(const std::string& text) const {
        if (on_step) on_step(text);
    }
};

// --finger and --wait of the guided subcommands, and the guide they describe.
void add_finger_options(CLI::App* cmd, uint32_t* finger, uint32_t* wait_s);
FingerGuide finger_guide(Session& session, uint32_t finger, uint32_t wait_s);

FlowResult enroll_flow(FingerGuide& guide, uint16_t slot);
FlowResult search_flow(FingerGuide& guide);
FlowResult match_flow(FingerGuide& guide, uint16_t slot);

// Template algorithms and their template sizes.
struct TemplateAlgo {
    char name;
    uint32_t size;
};
const std::vector<TemplateAlgo>& template_algos();
const TemplateAlgo* find_algo(char name);

FlowResult template_get(const TemplateAlgo& algo, uint16_t slot, std::vector<uint8_t>* data);
FlowResult template_put(const TemplateAlgo& algo, uint16_t slot, const std::vector<uint8_t>& data);
// The store's index table for count slots from first: the used slots (also into used_slots
// when given).
FlowResult template_index(uint16_t first, uint16_t count, std::vector<uint32_t>* used_slots);

// Firmware update: start, the image in blocks written at address + offset, end, then the
// module's CRC-32 check of the written range.
// on_block, when set, hears the bytes written after each confirmed block.
FlowResult firmware_flow(const std::vector<uint8_t>& image, uint32_t address, uint32_t block,
                         const std::function<void(uint64_t done, uint64_t total)>& on_block = {});
// Reads length bytes of flash from address in pieces.
FlowResult flash_read(uint32_t address, uint32_t length, std::vector<uint8_t>* data);

}  // namespace vorlix_cli

namespace vorlix_cli {

// Whether a fingerprint image of width x height fits the library's image buffer; the usage
// failure otherwise.
FlowResult check_capture_size(uint32_t width, uint32_t height);
// Captures a fingerprint image and uploads it at width x height into our block, then writes
// the BMP file and, when png_path is not empty, the PNG file from it.
FlowResult capture_flow(FingerGuide& guide, uint32_t width, uint32_t height,
                        const std::string& bmp_path, const std::string& png_path);

// Face picture formats of the capture.
enum class FaceFormat { Grey, Rgb565, Bgr888, Jpeg };
bool parse_face_format(const std::string& name, FaceFormat* format);
const char* face_format_name(FaceFormat format);
struct FaceBox {
    uint16_t x = 0, y = 0, width = 0, height = 0;
};
// Captures a face picture (size code 0..3) and writes its file to path from the bytes the
// upload hands back: BMP in the format's depth, or the JPEG stream up to its end marker.
// With a box, the box is drawn (not for JPEG); with detect, the module's own face box is.
FlowResult face_capture_flow(Session& session, FaceFormat format, uint8_t size_code,
                             const FaceBox* box, bool detect, const std::string& path);
// Registration and recognition of the face in front of the camera.
FlowResult face_register_flow(uint16_t user);
FlowResult face_recognise_flow();

}  // namespace vorlix_cli
