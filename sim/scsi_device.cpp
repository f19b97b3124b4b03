/*
 * Simulates SCSI devices and the bus that reaches them. A request enters through a bus handle,
 * which is checked against the device now plugged in at its path, and is then executed by that
 * device. The module device turns a written frame into a stored reply that later reads hand out
 * piece by piece, with fault switches able to fail or shorten the transfers. The bus also records
 * opens, closes and calls for inspection.
 */
#include "scsi_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/bytes.h"
#include "link/frame.h"

namespace vorlix::sim {

#if defined(_WIN32)
// The extern declarations in the header give these two external linkage, which a namespace-level
// const would otherwise lack.
const uint32_t kDeviceGoneCode = 55;  // ERROR_DEV_NOT_EXIST
const uint32_t kTimedOutCode = 121;   // ERROR_SEM_TIMEOUT
constexpr uint32_t kInvalidHandleCode = 6;
constexpr uint32_t kBadCommandCode = 1;
#else
const uint32_t kDeviceGoneCode = ENODEV;
const uint32_t kTimedOutCode = ETIMEDOUT;
constexpr uint32_t kInvalidHandleCode = EBADF;
constexpr uint32_t kBadCommandCode = EIO;
#endif

namespace {

constexpr uint8_t kRead = 0x85;
constexpr uint8_t kWrite = 0x86;
constexpr uint8_t kIdentify = 0x87;

// Copies as much of `answer` as the data phase asks for.
ScsiResult answer_read(ScsiRequest& request, const uint8_t* answer, size_t length) {
    // transfer_length goes in as the size asked for and comes out as the size delivered: a
    // 512-byte read of a 2-byte answer sets it to 2. A short answer still counts as success.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, request.transfer_length));
    if (n != 0) std::memcpy(request.data, answer, n);
    request.transfer_length = n;
    return {};
}

std::optional<Request> parse_frame(const uint8_t* data, uint32_t length) {
    if (length < kFrameOverhead || data[0] != kMarker0 || data[1] != kMarker1) return std::nullopt;
    // The length field plus the overhead must equal the block exactly; a block with bytes missing
    // or left over is treated as raw data.
    if (get_u16(data + kLengthOffset) + kFrameOverhead != length) return std::nullopt;
    FrameParser parser;
    parser.feed(data, length);
    return parser.next();
}

}  // namespace

void ModuleScsiDevice::set_raw_answer(uint16_t command_code,
                                      std::function<Bytes(const Request&)> answer) {
    raw_answers_[command_code] = std::move(answer);
}

void ModuleScsiDevice::fail_requests(ScsiResult result, uint32_t count) {
    fault_ = result;
    fault_count_ = count;
}

ScsiResult ModuleScsiDevice::execute(ScsiRequest& request) {
    // Comes before all else, so even the identification fails while this fault lasts.
    if (fault_count_ != 0) {
        --fault_count_;
        request.transfer_length = 0;
        return fault_;
    }
    const uint8_t command = request.cdb[0];
    const bool from_device = request.direction == ScsiDirection::FromDevice;
    if (command == kIdentify && from_device) return answer_read(request, identity, 2);
    if (gone_transfers != 0 && (command == kRead || command == kWrite)) {
        --gone_transfers;
        request.transfer_length = 0;
        return {ScsiFailure::DeviceGone, kDeviceGoneCode};
    }
    if (command == kRead && from_device) {
        size_t available = output_.size() - output_pos_;
        if (read_limit) available = std::min<size_t>(available, *read_limit);
        // The counter advances on every read that gets here, cut or not; reads failed by the
        // switches above are not counted. If both limits apply, the smaller wins.
        auto cut = read_cuts_.find(reads_++);
        if (cut != read_cuts_.end()) available = std::min<size_t>(available, cut->second);
        ScsiResult r = answer_read(request, output_.data() + output_pos_, available);
        // Advances by what was delivered, so the next read continues there: a 100-byte reply read
        // 64 bytes at a time gives 64, then 36, then 0.
        output_pos_ += request.transfer_length;
        return r;
    }
    if (command == kWrite && !from_device) {
        std::optional<Request> frame = parse_frame(request.data, request.transfer_length);
        if (!frame) {
            data_out.emplace_back(request.data, request.data + request.transfer_length);
            return {};
        }
        // A module answers its latest request; what the last one left unread is dropped.
        output_ = module_.handle(*frame);
        output_pos_ = 0;
        // The module has already handled the frame, so its state changes stand; only the bytes
        // handed out are replaced.
        auto raw = raw_answers_.find(frame->command_code);
        if (raw != raw_answers_.end()) output_ = raw->second(*frame);
        return {};
    }
    if (from_device) {
        auto it = answers_.find(command);
        if (it == answers_.end()) {
            request.transfer_length = 0;
            return {ScsiFailure::Other, kBadCommandCode};
        }
        return answer_read(request, it->second.data(), it->second.size());
    }
    written_by_command[command].assign(request.data, request.data + request.transfer_length);
    return {};
}

ScsiResult ForeignScsiDevice::execute(ScsiRequest& request) {
    if (request.cdb[0] == kIdentify && request.direction == ScsiDirection::FromDevice) {
        return answer_read(request, identity, 2);
    }
    request.transfer_length = 0;
    return {ScsiFailure::Other, kBadCommandCode};
}

// The interface list of one walk; counts its release so tests see it freed.
class BusInterfaceList final : public platform::DiskInterfaceList {
  public:
    // Copies the paths, so interfaces added during a walk do not show up in it.
    explicit BusInterfaceList(ScsiBus& bus) : bus_(bus), paths_(bus.interfaces_) {}
    ~BusInterfaceList() override { ++bus_.lists_released; }
    Step next(std::string* path) override {
        // The index does not advance here, so repeated calls keep failing at this entry.
        if (bus_.detail_fails_at && *bus_.detail_fails_at == index_) return Step::DetailFailed;
        if (index_ >= paths_.size()) return Step::End;
        *path = paths_[index_++];
        return Step::Path;
    }

  private:
    ScsiBus& bus_;
    std::vector<std::string> paths_;
    size_t index_ = 0;
};

void ScsiBus::add_drive(const std::string& root, uint32_t type, const std::string& path) {
    drives_.push_back({root, type, path});
}

void ScsiBus::plug(const std::string& path, std::shared_ptr<ScsiDevice> device) {
    Slot& slot = slots_[path];
    slot.device = std::move(device);
    // Each change at a path raises the generation, which invalidates handles opened before it.
    ++slot.generation;
}

void ScsiBus::unplug(const std::string& path) {
    auto it = slots_.find(path);
    if (it == slots_.end()) return;
    // The slot stays so that its count goes on: a handle opened at generation 1 still mismatches
    // after an unplug (2) and a new plug (3).
    it->second.device.reset();
    ++it->second.generation;
}

void ScsiBus::replug(const std::string& path) {
    auto it = slots_.find(path);
    if (it != slots_.end()) ++it->second.generation;
}

std::unique_ptr<platform::DiskInterfaceList> ScsiBus::disk_interfaces() {
    if (no_interface_list) return nullptr;
    ++lists_taken;
    return std::make_unique<BusInterfaceList>(*this);
}

DeviceHandle ScsiBus::open(const std::string& path) {
    // Recorded before the lookup, so failed opens are listed too.
    opened.push_back(path);
    auto it = slots_.find(path);
    if (it == slots_.end() || !it->second.device) return platform::kInvalidDeviceHandle;
    DeviceHandle handle = next_handle_;
    // Numbers are not reused after a close, so a stale handle cannot reach a later open.
    next_handle_ += 4;
    handles_[handle] = {path, it->second.generation};
    return handle;
}

void ScsiBus::close(DeviceHandle handle) {
    closed.push_back(handle);
    handles_.erase(handle);
}

ScsiResult ScsiBus::pass_through(DeviceHandle handle, ScsiRequest& request) {
    auto open = handles_.find(handle);
    std::string path = open == handles_.end() ? std::string() : open->second.path;
    // Recorded before execution, which overwrites transfer_length, so the log keeps the size asked
    // for, and calls on unknown handles appear with an empty path.
    calls.push_back({handle, path, request.cdb[0], request.direction, request.transfer_length,
                     request.timeout_s, reinterpret_cast<uintptr_t>(request.data)});
    if (open == handles_.end()) {
        request.transfer_length = 0;
        return {ScsiFailure::Other, kInvalidHandleCode};
    }
    // The slot exists, since open() found it and slots are not erased.
    Slot& slot = slots_[path];
    if (!slot.device || slot.generation != open->second.generation) {
        request.transfer_length = 0;
        return {ScsiFailure::DeviceGone, kDeviceGoneCode};
    }
    return slot.device->execute(request);
}

std::string ScsiBus::path_of(DeviceHandle handle) const {
    auto it = handles_.find(handle);
    return it == handles_.end() ? std::string() : it->second.path;
}

std::vector<std::string> ScsiBus::open_paths() const {
    std::vector<std::string> paths;
    for (const auto& [handle, open] : handles_) paths.push_back(open.path);
    return paths;
}

}  // namespace vorlix::sim
