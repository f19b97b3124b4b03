// Firmware update and flash reads.
#include <CLI/CLI.hpp>
#include <algorithm>

#include "flows.h"

namespace vorlix_cli {

// Writes an image to the module's flash and reads flash back, each as a flow that turns library
// calls into a FlowResult. The add function binds the options and stores a run function in the
// context; when called, that checks the arguments, opens a Session and hands the flow's result to
// print_flow. The update order is fixed: start, blocks, end, then a CRC-32 comparison by the
// module. The block size must be at least 1, because the loop advances by it.
FlowResult firmware_flow(const std::vector<uint8_t>& image, uint32_t address, uint32_t block,
                         const std::function<void(uint64_t done, uint64_t total)>& on_block) {
    uint16_t status = 0;
    if (!CmdOtaStart(nullptr, 0, &status)) return link_failed("update start");
    if (status != 0) return module_refused("update start", status);
    Progress progress("firmware", image.size());
    for (size_t offset = 0; offset < image.size(); offset += block) {
        // The last block carries the remainder: 10000 bytes in blocks of 4096 go out as 4096, 4096
        // and 1808.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, image.size() - offset));
        if (!CmdOtaWriteFirmware(address + static_cast<uint32_t>(offset), n, image.data() + offset,
                                 &status)) {
            // The result does not say whether the block got no reply or a refusal: a link
            // check tells the link's failure from the module's.
            progress.done();
            const std::string step = "firmware block at offset " + std::to_string(offset);
            uint16_t check = 0;
            // A failed call and a link status in the answer both count as a broken link. Any other
            // status shows that the module can still answer, so the failure belongs to the block.
            if (!CmdCheckComValid(&check) || is_link_status(check)) {
                return link_failed(step + " (and the link check after it)");
            }
            return failed(kModuleStatus, step + " was refused by the module");
        }
        progress.update(offset + n);
        if (on_block) on_block(offset + n, image.size());
    }
    progress.done();
    if (!CmdOtaEnd(&status)) return link_failed("update end");
    if (status != 0) return module_refused("update end", status);
    // Computed from the host's own copy, so the module compares its flash with what was meant to
    // be written.
    const uint32_t crc = crc32(0, image.data(), static_cast<uint32_t>(image.size()));
    status = 0;
    if (!CmdCheckFlashCrc32(address, static_cast<uint32_t>(image.size()), crc, &status)) {
        return link_failed("flash CRC-32 check");
    }
    // A refusal here does not return at once: the fields below are filled either way, so the
    // address and the expected CRC are printed with the failure too.
    FlowResult r = status == 0 ? FlowResult{} : module_refused("flash CRC-32 check", status);
    char crc_text[16];
    std::snprintf(crc_text, sizeof crc_text, "%08x", crc);
    r.fields = {
        field("bytes", static_cast<int64_t>(image.size())), field("block", int64_t{block}),
        field_hex("address", address, 8), field("crc32", crc_text),
        field_raw("check", status == 0 ? "ok" : status_text(status), std::to_string(status))};
    if (status == 0)
        r.message = std::to_string(image.size()) + " bytes, CRC-32 " + crc_text + " ok";
    return r;
}

// Sizes the buffer first and fills it in place, so after a failure it still has the full length.
// Callers must look at the exit code, not at the size.
FlowResult flash_read(uint32_t address, uint32_t length, std::vector<uint8_t>* data) {
    // Pieces a module answers comfortably in one reply.
    constexpr uint32_t kPiece = 8192;
    data->assign(length, 0);
    Progress progress("flash read", length);
    for (uint32_t done = 0; done < length;) {
        // The subtraction cannot wrap, because the loop runs only while done is below length. A
        // read of 20000 bytes becomes 8192, 8192 and 3616.
        const uint32_t n = std::min(kPiece, length - done);
        uint16_t status = 0;
        if (!CmdGetFlashData(address + done, n, data->data() + done, &status)) {
            return link_failed("flash read");
        }
        if (status != 0) return module_refused("flash read", status);
        done += n;
        progress.update(done);
    }
    progress.done();
    FlowResult r;
    r.fields = {field_hex("address", address, 8), field("bytes", int64_t{length})};
    return r;
}

namespace {

struct FirmwareOptions {
    std::string file;
    uint32_t block = 4096;
    uint32_t address = 0;
};

struct FlashOptions {
    std::string address;
    std::string length;
    std::string file;
};

int run_firmware(Context& context, const FirmwareOptions& o) {
    std::vector<uint8_t> image;
    if (int code = read_input(o.file, &image, "firmware"); code != kOk) return code;
    if (image.empty()) return fail(kFileError, "firmware " + o.file + " is empty");
    // The sum is taken in 64 bits because it can pass 32. From 0xFFFFF000 an image of 4096 bytes
    // ends exactly at 4 GiB and is accepted; one of 4097 is refused, which keeps address + offset
    // in the flow from wrapping.
    if (uint64_t{o.address} + image.size() > 0x100000000ull) {
        return fail(kUsage, "the image does not fit below 4 GiB from --address");
    }
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    return print_flow(context, "firmware", firmware_flow(image, o.address, o.block));
}

int run_flash_read(Context& context, const FlashOptions& o) {
    uint64_t address = 0, length = 0;
    if (!parse_number(o.address, 0xFFFFFFFF, &address) ||
        !parse_number(o.length, 0x1000000, &length) || length == 0) {
        return fail(kUsage, "flash read ADDR LEN: numbers (0x for hex), LEN 1 to 16 MiB");
    }
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    std::vector<uint8_t> data;
    FlowResult r = flash_read(static_cast<uint32_t>(address), static_cast<uint32_t>(length), &data);
    // The bytes go to one place: the file if named, else the JSON output, else the dump below. A
    // failed write returns before the values are printed.
    if (r.exit == kOk && !o.file.empty()) {
        if (int code = write_output(o.file, data); code != kOk) return code;
        r.fields.push_back(field("file", o.file));
    } else if (r.exit == kOk && context.link.json) {
        r.fields.push_back(field_raw("data", "", json_string(to_hex(data.data(), data.size()))));
    }
    const int code = print_flow(context, "flash", r);
    if (r.exit == kOk && o.file.empty() && !context.link.json) {
        std::printf("%s", hex_dump(data.data(), data.size()).c_str());
    }
    return code;
}

}  // namespace

// The options live in shared pointers copied into the callbacks, because they are read when
// context.run is called, after this function has returned. The context is held by reference and
// must still exist then.
void add_firmware_commands(CLI::App& app, Context& context) {
    auto fw = std::make_shared<FirmwareOptions>();
    auto* firmware = app.add_subcommand(
        "firmware", "Firmware update in blocks, then the module's CRC-32 check of what it wrote");
    firmware->add_option("file", fw->file, "firmware image")->required();
    firmware->add_option("--block", fw->block, "block size in bytes")
        ->capture_default_str()
        ->check(CLI::Range(1u, static_cast<unsigned>(VORLIX_MAX_FIRMWARE_BLOCK)));
    firmware->add_option("--address", fw->address, "flash address of the first block")
        ->capture_default_str();
    firmware->callback(
        [&context, fw] { context.run = [&context, fw] { return run_firmware(context, *fw); }; });

    auto fl = std::make_shared<FlashOptions>();
    auto* flash = app.add_subcommand("flash", "Flash contents");
    flash->require_subcommand(1);
    auto* read = flash->add_subcommand("read", "Read LEN bytes of flash from ADDR");
    read->add_option("address", fl->address, "flash address (0x for hex)")->required();
    read->add_option("length", fl->length, "byte count")->required();
    read->add_option("--file", fl->file, "write the bytes to this file instead of a hex dump");
    read->callback(
        [&context, fl] { context.run = [&context, fl] { return run_flash_read(context, *fl); }; });
}

}  // namespace vorlix_cli
