// SCSI pass-through on Linux: raw SG_IO on the device's SCSI generic node (/dev/sgN, found in
// sysfs) or, without one, on the block node. The letter pass offers the removable block devices
// and CD-ROM drives in name order; the interface pass offers every disk.
#include "platform/posix/posix_scsi.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>

namespace vorlix::platform {

namespace {

constexpr const char* kSysBlock = "/sys/block";
constexpr int kScsiTypeCdRom = 5;  // peripheral device type of a CD/DVD drive
constexpr uint32_t kSenseLength = 32;
// Host byte values of the SCSI mid layer (SG_IO reports them in host_status).
constexpr unsigned kHostNoConnect = 0x01;
constexpr unsigned kHostTimeOut = 0x03;
constexpr unsigned kHostBadTarget = 0x04;

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> block_devices() {
    std::vector<std::string> names;
    DIR* dir = opendir(kSysBlock);
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        // Only devices with hardware behind them (no loop, ram or device-mapper nodes).
        if (!exists(std::string(kSysBlock) + "/" + name + "/device")) continue;
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The SCSI generic node of a block device when it has one, else its block node. Vendor opcodes
// through a block node may need CAP_SYS_RAWIO; the generic node needs only its permissions.
std::string device_path(const std::string& name) {
    std::string generic_dir = std::string(kSysBlock) + "/" + name + "/device/scsi_generic";
    if (DIR* dir = opendir(generic_dir.c_str())) {
        std::string generic;
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                generic = entry->d_name;
                break;
            }
        }
        closedir(dir);
        if (!generic.empty() && exists("/dev/" + generic)) return "/dev/" + generic;
    }
    return "/dev/" + name;
}

uint32_t drive_type_of(const std::string& name) {
    std::string base = std::string(kSysBlock) + "/" + name;
    if (read_line(base + "/device/type") == std::to_string(kScsiTypeCdRom)) {
        return drive_type::kCdRom;
    }
    return read_line(base + "/removable") == "1" ? drive_type::kRemovable : drive_type::kFixed;
}

class SysfsDiskList final : public DiskInterfaceList {
  public:
    SysfsDiskList() : names_(block_devices()) {}
    Step next(std::string* path) override {
        if (index_ >= names_.size()) return Step::End;
        *path = device_path(names_[index_++]);
        return Step::Path;
    }

  private:
    std::vector<std::string> names_;
    size_t index_ = 0;
};

ScsiResult failure_of_errno(int error) {
    switch (error) {
        case ENODEV:
        case ENXIO:
        case ENOENT:
            return {ScsiFailure::DeviceGone, static_cast<uint32_t>(error)};
        case ETIMEDOUT:
            return {ScsiFailure::TimedOut, static_cast<uint32_t>(error)};
        default:
            return {ScsiFailure::Other, static_cast<uint32_t>(error)};
    }
}

int to_fd(DeviceHandle handle) {
    // A handle is a file descriptor widened to pointer size; 0 is "not linked", never standard
    // input.
    if (handle == 0 || handle > static_cast<DeviceHandle>(0x7FFFFFFF)) return -1;
    return static_cast<int>(handle);
}

int (*g_sg_io)(int fd, sg_io_hdr_t* io) = [](int fd, sg_io_hdr_t* io) {
    return ioctl(fd, SG_IO, io);
};

class PosixScsiSystem final : public ScsiSystem {
  public:
    std::vector<DriveCandidate> drives() override {
        std::vector<DriveCandidate> list;
        for (const std::string& name : block_devices()) {
            uint32_t type = drive_type_of(name);
            if (type == drive_type::kFixed) continue;  // fixed disks come in the second pass
            list.push_back({name, type, device_path(name)});
        }
        return list;
    }

    std::unique_ptr<DiskInterfaceList> disk_interfaces() override {
        if (!exists(kSysBlock)) return nullptr;
        return std::make_unique<SysfsDiskList>();
    }

    DeviceHandle open(const std::string& path) override {
        // Non-blocking: a drive without a medium still opens.
        int fd = own_descriptor(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (fd < 0) return kInvalidDeviceHandle;
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            opened_.insert(fd);
        } catch (...) {
            ::close(fd);  // not recorded as ours: not kept either
            return kInvalidDeviceHandle;
        }
        return static_cast<DeviceHandle>(fd);
    }

    // Only descriptors this backend opened are closed: a handle a caller made up (or one
    // already closed) leaves the process's descriptors alone.
    void close(DeviceHandle handle) override {
        int fd = to_fd(handle);
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd < 0 || opened_.erase(fd) == 0) return;
        ::close(fd);
    }

    ScsiResult pass_through(DeviceHandle handle, ScsiRequest& request) override {
        int fd = to_fd(handle);
        if (fd < 0) {
            request.transfer_length = 0;
            return {ScsiFailure::Other, EBADF};
        }
        uint8_t sense[kSenseLength] = {};
        sg_io_hdr_t io{};
        io.interface_id = 'S';
        io.cmd_len = static_cast<unsigned char>(request.cdb.size());
        io.cmdp = request.cdb.data();
        io.mx_sb_len = sizeof sense;
        io.sbp = sense;
        io.dxfer_direction = request.transfer_length == 0                   ? SG_DXFER_NONE
                             : request.direction == ScsiDirection::ToDevice ? SG_DXFER_TO_DEV
                                                                            : SG_DXFER_FROM_DEV;
        io.dxfer_len = request.transfer_length;
        io.dxferp = request.data;
        io.timeout = request.timeout_s * 1000u;
        // Never repeated, not even after a signal: the request may already have reached the
        // module, and a second one would shift every later reply by one.
        if (g_sg_io(fd, &io) < 0) {
            request.transfer_length = 0;
            return failure_of_errno(errno);
        }
        const uint32_t residue = io.resid > 0 ? static_cast<uint32_t>(io.resid) : 0;
        request.transfer_length =
            residue < request.transfer_length ? request.transfer_length - residue : 0;
        if (io.host_status == kHostTimeOut) return {ScsiFailure::TimedOut, ETIMEDOUT};
        if (io.host_status == kHostNoConnect || io.host_status == kHostBadTarget) {
            return {ScsiFailure::DeviceGone, ENODEV};
        }
        if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK) return {ScsiFailure::Other, EIO};
        return {};
    }

  private:
    std::mutex mutex_;
    std::set<int> opened_;
};

}  // namespace

int own_descriptor(int fd) {
    if (fd < 0 || fd > 2) return fd;
    // 0 to 2 are the standard streams' numbers: the library keeps off them.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

namespace testing_hooks {
void replace_sg_io(int (*sg_io)(int fd, sg_io_hdr_t* io)) {
    static int (*const original)(int, sg_io_hdr_t*) = g_sg_io;
    g_sg_io = sg_io != nullptr ? sg_io : original;
}
}  // namespace testing_hooks

ScsiSystem& posix_scsi_system() {
    static PosixScsiSystem system;
    return system;
}

}  // namespace vorlix::platform
