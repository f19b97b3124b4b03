/*
 * Sends SCSI commands to Windows devices and finds paths for reaching them. Paths come from drive
 * letters or from an enumeration of the disk interfaces present; opening one gives a handle for
 * pass_through, which packs the request into one aligned block that the driver both reads and
 * updates. The status and length left in that block, with the system error, then become the
 * ScsiResult and the request's new transfer length. The system object keeps no state, while an
 * enumeration owns its device list and its position in it.
 */
#include "platform/win32/win32_scsi.h"

// clang-format off
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <setupapi.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <vector>

namespace vorlix::platform {

namespace {

// The block, and through it the sense area, meets any adapter's alignment mask.
struct alignas(kTransferAlignment) PassThroughBlock {
    SCSI_PASS_THROUGH_DIRECT request;
    // The request takes bytes 0 to 55 and this filler 56 to 59, so the sense area starts at 60 and
    // ends at 92; tail padding makes up the 96.
    ULONG filler;
    UCHAR sense[32];
};
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56);
static_assert(sizeof(PassThroughBlock) == kPassThroughBlockSize);
static_assert(offsetof(PassThroughBlock, sense) == 60);
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == kScsiPassThroughDirect);

constexpr UCHAR kTargetId = 1;
constexpr DWORD kNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE, not in every SDK's headers

// GUID_DEVINTERFACE_DISK {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}.
constexpr GUID kDiskInterface = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Used for real requests and for build_pass_through_block, so the layout tests see the same bytes
// the driver gets. The CDB must fit the 16 bytes of r.Cdb.
void fill_block(const ScsiRequest& request, PassThroughBlock* block) {
    std::memset(block, 0, sizeof *block);
    SCSI_PASS_THROUGH_DIRECT& r = block->request;
    r.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    r.TargetId = kTargetId;
    r.CdbLength = static_cast<UCHAR>(request.cdb.size());
    r.SenseInfoLength = 0;
    r.DataIn =
        request.direction == ScsiDirection::FromDevice ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    r.DataTransferLength = request.transfer_length;
    r.TimeOutValue = request.timeout_s;
    // The driver moves data straight to or from the caller's memory, which must stay valid until
    // the call returns.
    r.DataBuffer = request.data;
    r.SenseInfoOffset = offsetof(PassThroughBlock, sense);
    std::memcpy(r.Cdb, request.cdb.data(), request.cdb.size());
}

HANDLE to_handle(DeviceHandle h) { return reinterpret_cast<HANDLE>(h); }

// Handle 0 is "not linked": never used for I/O, never closed.
bool is_device(DeviceHandle h) { return h != 0 && h != kInvalidDeviceHandle; }

class SetupDiDiskList final : public DiskInterfaceList {
  public:
    explicit SetupDiDiskList(HDEVINFO list) : list_(list) {}
    ~SetupDiDiskList() override { SetupDiDestroyDeviceInfoList(list_); }
    SetupDiDiskList(const SetupDiDiskList&) = delete;
    SetupDiDiskList& operator=(const SetupDiDiskList&) = delete;

    Step next(std::string* path) override {
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof item;
        // Any failure of the enumeration, not only the end of the list, ends it.
        if (!SetupDiEnumDeviceInterfaces(list_, nullptr, &kDiskInterface, index_, &item)) {
            return Step::End;
        }
        // Advances before the detail is read, so after DetailFailed the next call goes on to the
        // following interface instead of failing on this one forever.
        ++index_;
        DWORD size = 0;
        // With no buffer this call is expected to fail and just report the size needed; if it
        // reports nothing, size stays 0 and the check below catches it.
        SetupDiGetDeviceInterfaceDetailA(list_, &item, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return Step::DetailFailed;
        std::vector<unsigned char> record(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(list_, &item, detail, size, nullptr, nullptr)) {
            return Step::DetailFailed;
        }
        // The path ends within the record even if the system left it unterminated.
        const size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        path->assign(detail->DevicePath, strnlen(detail->DevicePath, size - offset));
        return Step::Path;
    }

  private:
    HDEVINFO list_;
    DWORD index_ = 0;
};

class Win32ScsiSystem final : public ScsiSystem {
  public:
    std::vector<DriveCandidate> drives() override {
        std::vector<DriveCandidate> list;
        for (char letter = 'C'; letter <= 'Z'; ++letter) {
            const char root[] = {letter, ':', '\0'};
            const char device[] = {'\\', '\\', '.', '\\', letter, ':', '\0'};
            list.push_back({root, GetDriveTypeA(root), device});
        }
        return list;
    }

    std::unique_ptr<DiskInterfaceList> disk_interfaces() override {
        HDEVINFO list = SetupDiGetClassDevsA(&kDiskInterface, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        // Null means the list could not be built; with no disk present, the caller gets a list
        // whose first step is End.
        if (list == INVALID_HANDLE_VALUE) return nullptr;
        SetLastError(0);
        return std::make_unique<SetupDiDiskList>(list);
    }

    DeviceHandle open(const std::string& path) override {
        // Opened without the overlapped flag, so DeviceIoControl blocks until the request ends and
        // pass_through can keep its block on the stack.
        HANDLE h =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        return h == INVALID_HANDLE_VALUE ? kInvalidDeviceHandle : reinterpret_cast<DeviceHandle>(h);
    }

    void close(DeviceHandle handle) override {
        if (is_device(handle)) CloseHandle(to_handle(handle));
    }

    ScsiResult pass_through(DeviceHandle handle, ScsiRequest& request) override {
        if (!is_device(handle)) {
            request.transfer_length = 0;
            return {ScsiFailure::Other, ERROR_INVALID_HANDLE};
        }
        PassThroughBlock block;
        fill_block(request, &block);
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(to_handle(handle), IOCTL_SCSI_PASS_THROUGH_DIRECT, &block,
                                  sizeof block, &block, sizeof block, &returned, nullptr);
        const DWORD error = ok ? 0 : GetLastError();
        // Set after a failure too: if the field was left alone it still holds the requested
        // length, so check the result first.
        request.transfer_length = block.request.DataTransferLength;
        return scsi_result_of(ok != 0, error, block.request.ScsiStatus);
    }
};

}  // namespace

// The error counts just for a failed request and the status just for a successful one: (true, 0,
// 2) gives Other with ERROR_IO_DEVICE, (false, 1167, 0) gives DeviceGone with 1167.
ScsiResult scsi_result_of(bool request_ok, uint32_t error, uint8_t scsi_status) {
    if (request_ok) {
        // A device that answers with CHECK CONDITION (or any status but GOOD) failed the
        // request, as the SG_IO backend reports it.
        if (scsi_status == 0) return {};
        return {ScsiFailure::Other, ERROR_IO_DEVICE};
    }
    switch (error) {
        case ERROR_DEV_NOT_EXIST:         // 55
        case ERROR_DEVICE_NOT_CONNECTED:  // 1167
        case kNoSuchDevice:               // 433
            return {ScsiFailure::DeviceGone, error};
        case ERROR_SEM_TIMEOUT:
            return {ScsiFailure::TimedOut, error};
        default:
            return {ScsiFailure::Other, error};
    }
}

void build_pass_through_block(const ScsiRequest& request, uint8_t out[kPassThroughBlockSize]) {
    PassThroughBlock block;
    fill_block(request, &block);
    std::memcpy(out, &block, sizeof block);
}

ScsiSystem& win32_scsi_system() {
    static Win32ScsiSystem system;
    return system;
}

}  // namespace vorlix::platform
