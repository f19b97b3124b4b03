// The simulated module over the vendor SCSI commands, and a bus of candidate devices that stands
// in for the system's SCSI layer (drive letters, disk interfaces, pass-through), in process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim_module.h"

namespace vorlix::sim {

using platform::DeviceHandle;
using platform::ScsiDirection;
using platform::ScsiFailure;
using platform::ScsiRequest;
using platform::ScsiResult;

// The system's codes for a vanished device and for a request time-out.
extern const uint32_t kDeviceGoneCode;
extern const uint32_t kTimedOutCode;

// One device on the bus: answers a request with a command block and a data phase.
class ScsiDevice {
  public:
    virtual ~ScsiDevice() = default;
    virtual ScsiResult execute(ScsiRequest& request) = 0;
};

// A module presented as a USB disk. 0x86 takes a request frame (any other block written is
// raw data, kept in data_out); 0x85 hands out the reply to the last request, or raw bytes, as
// far as the read asks; 0x87 answers the identity, 55 33 unless told otherwise.
class ModuleScsiDevice final : public ScsiDevice {
  public:
    explicit ModuleScsiDevice(Module& module) : module_(module) {}
    ScsiResult execute(ScsiRequest& request) override;

    // Raw bytes in place of a reply frame for a command code: an upload's image bytes, or a
    // reply with bulk data behind it.
    void set_raw_answer(uint16_t command_code, std::function<Bytes(const Request&)> answer);
    // Two-byte (or longer) answers to other commands from the device: probes, status reads.
    void set_command_answer(uint8_t command, Bytes answer) { answers_[command] = answer; }

    // Fault switch: the next `count` requests fail with `result` (count 0 switches it off).
    void fail_requests(ScsiResult result, uint32_t count = UINT32_MAX);
    // Data-phase faults of command reads (0x85), counted from 0 at the first read: that read
    // delivers at most `at_most` bytes and still reports success, as a device does that answers
    // with CHECK CONDITION and no data, or a transfer cut short.
    void cut_read(size_t index, uint32_t at_most) { read_cuts_[index] = at_most; }
    // Every command read from now on delivers at most this many bytes (nullopt: whole).
    std::optional<uint32_t> read_limit;
    // The next `count` command reads and writes report the device gone while the
    // identification still answers: a module that is found again at once and is gone again at
    // every request.
    uint32_t gone_transfers = 0;

    uint8_t identity[2] = {0x55, 0x33};
    std::vector<Bytes> data_out;                  // raw blocks written (downloads, bulk-out)
    std::map<uint8_t, Bytes> written_by_command;  // last block of each other command to it

  private:
    Module& module_;
    Bytes output_;
    size_t output_pos_ = 0;
    std::map<uint16_t, std::function<Bytes(const Request&)>> raw_answers_;
    std::map<uint8_t, Bytes> answers_;
    ScsiResult fault_;
    uint32_t fault_count_ = 0;
    std::map<size_t, uint32_t> read_cuts_;
    size_t reads_ = 0;
};

// A disk that is not a module: answers the identification with the wrong bytes.
class ForeignScsiDevice final : public ScsiDevice {
  public:
    ScsiResult execute(ScsiRequest& request) override;
    uint8_t identity[2] = {0x55, 0x34};
};

// What the bus saw of one request.
struct ScsiCall {
    DeviceHandle handle;
    std::string path;
    uint8_t command;
    ScsiDirection direction;
    uint32_t length;  // data phase asked for
    uint32_t timeout_s;
    uintptr_t data;  // address of the data block
};

// Candidate devices behind the platform seam: drives by letter, disk interfaces by path, and
// the devices plugged in at those paths. Handles are small numbers that no system would use
// for real objects; closing an unknown one is recorded and otherwise ignored.
class ScsiBus final : public platform::ScsiSystem {
  public:
    void add_drive(const std::string& root, uint32_t type, const std::string& path);
    void add_interface(const std::string& path) { interfaces_.push_back(path); }
    void plug(const std::string& path, std::shared_ptr<ScsiDevice> device);
    // The device vanishes: opens fail and open handles report the device gone.
    void unplug(const std::string& path);
    // The device goes away and comes back at once: open handles report it gone, a new open
    // reaches it again.
    void replug(const std::string& path);

    std::vector<platform::DriveCandidate> drives() override { return drives_; }
    std::unique_ptr<platform::DiskInterfaceList> disk_interfaces() override;
    DeviceHandle open(const std::string& path) override;
    void close(DeviceHandle handle) override;
    ScsiResult pass_through(DeviceHandle handle, ScsiRequest& request) override;

    // Path of an open handle ("" when unknown or closed).
    std::string path_of(DeviceHandle handle) const;
    std::vector<std::string> open_paths() const;  // paths of handles still open, by handle

    // Fault switches of the enumeration.
    bool no_interface_list = false;
    std::optional<size_t> detail_fails_at;  // index of the interface whose detail fails

    std::vector<std::string> opened;   // paths asked for, in order
    std::vector<DeviceHandle> closed;  // handles closed, in order
    std::vector<ScsiCall> calls;
    int lists_taken = 0;
    int lists_released = 0;

  private:
    friend class BusInterfaceList;
    struct Slot {
        std::shared_ptr<ScsiDevice> device;
        uint32_t generation = 0;
    };
    struct OpenHandle {
        std::string path;
        uint32_t generation;
    };
    std::vector<platform::DriveCandidate> drives_;
    std::vector<std::string> interfaces_;
    std::map<std::string, Slot> slots_;
    std::map<DeviceHandle, OpenHandle> handles_;
    DeviceHandle next_handle_ = 0x100;
};

}  // namespace vorlix::sim
