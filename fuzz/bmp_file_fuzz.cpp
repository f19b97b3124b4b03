// The grey BMP readers on arbitrary files: GetFingerBmpData with a block as large as the file
// could need, the picture reader under a caller's capacity (the face download reads through it
// into the face image buffer), and the face download itself. The input is the file.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "images/grey_bmp.h"
#include "link/bytes.h"
#include "link/library_state.h"
#include "vorlix/face.h"
#include "vorlix/images.h"
#include "vorlix/link.h"

using namespace vorlix;
using vorlix::fuzzing::fail;

namespace {

// In memory where the system offers it (/dev/shm): the file is written and read per input.
const std::string& file_path() {
    static const std::string path =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/vorlix-bmp-fuzz-" +
        std::to_string(static_cast<long>(getpid())) + ".bmp";
    return path;
}

void write_file(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(file_path().c_str(), "wb");
    if (f == nullptr) fail("cannot write the input file");
    if (size != 0 && std::fwrite(data, 1, size, f) != size) fail("short write of the input file");
    std::fclose(f);
}

// Width x height equals the bytes behind the pixel offset: the one consistency a file needs.
bool consistent(const uint8_t* data, size_t size) {
    if (size < kGreyBmpProbeSize) {
        // Missing header bytes read as zero.
        uint8_t probe[kGreyBmpProbeSize] = {};
        for (size_t i = 0; i < size; ++i) probe[i] = data[i];
        return get_u32(probe + 10) <= size &&
               size - get_u32(probe + 10) == uint64_t{get_u32(probe + 18)} * get_u32(probe + 22);
    }
    const uint32_t offset = get_u32(data + 10);
    return offset <= size && size - offset == uint64_t{get_u32(data + 18)} * get_u32(data + 22);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    const uint16_t capacity_field = static_cast<uint16_t>(data[1] | data[2] << 8);
    data += 3;
    size -= 3;
    testing::FakePlatform& fake = fuzzing::fake_platform();
    fake.host.messages.clear();
    write_file(data, size);

    switch (mode % 3) {
        case 0: {
            // The caller's block: 26 bytes at least, and room for every pixel the file holds.
            const size_t room = size > kGreyBmpProbeSize ? size : kGreyBmpProbeSize;
            auto pixels = std::make_unique<uint8_t[]>(room);
            uint32_t width = 0, height = 0;
            const int r = GetFingerBmpData(file_path().c_str(), pixels.get(), &width, &height);
            if (r != (consistent(data, size) ? 1 : 0)) fail("result disagrees with the file");
            if (r == 0 && fake.host.messages.empty()) fail("refused without a message");
            break;
        }
        case 1: {
            const size_t capacity = capacity_field;
            auto pixels = std::make_unique<uint8_t[]>(capacity);
            uint32_t width = 0, height = 0;
            const BmpRead r = read_grey_bmp(file_path(), pixels.get(), capacity, &width, &height);
            if (r == BmpRead::Ok && uint64_t{width} * height > capacity)
                fail("read beyond capacity");
            if ((r == BmpRead::BadSize) == consistent(data, size)) fail("size check disagrees");
            break;
        }
        default: {
            // No module answers here: the file is read into the face image buffer, then the
            // announcement goes unanswered.
            state().tx.fill(0);
            if (ConfigCommParameterCom("COM3", 115200, 8, 0, 0, 0, 0) != 1) fail("no fake port");
            SetTimeOutValue(40);
            if (CmdFcDownLoadImage(file_path().c_str()) != 0) fail("download without a module");
            CommClose();
            break;
        }
    }
    return 0;
}
