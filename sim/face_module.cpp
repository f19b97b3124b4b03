/*
 * Answers face commands for the simulator out of a drawn scene and templates held in memory. The
 * constructor gives the module a callback that resets the state and installs the handlers, and a
 * control word that changes the scene. Framed commands go through handle, which checks the request
 * data, works on the state and returns a status with a payload. Picture uploads go through upload,
 * which draws the scene as raw bytes in the form the last capture command selected. Both paths and
 * the control word take the same mutex around the shared state.
 */
#include "face_module.h"

#include <turbojpeg.h>

#include <algorithm>
#include <sstream>

#include "link/bytes.h"
#include "link/frame.h"

namespace vorlix::sim {

namespace {

// Codes that install routes to handle. A new case in handle is reached only if its code is listed
// here too; the upload code is absent because it has a raw handler instead.
constexpr uint16_t kCodes[] = {
    0x0100, 0x0701, 0x0103, 0x0637, 0x0101, 0x0536, 0x0106, 0x010B, 0x010C, 0x0104, 0x0627,
    0x063C, 0x063D, 0x0628, 0x062A, 0x0629, 0x0631, 0x063A, 0x062B, 0x062C, 0x062E, 0x062F,
    0x0630, 0x0632, 0x0636, 0x0633, 0x0634, 0x0635, 0x063B, 0x0638, 0x0639, 0x0107, 0x0108};

constexpr uint16_t kUpload = 0x0102;
constexpr uint16_t kGetExposure = 0x010B;
constexpr uint32_t kFaceImageBytes = 614400;

Answer fail(uint16_t status) { return Answer{status, {}}; }

// Packs the values low byte first, whatever the host's byte order: 0x0102 becomes 02 01.
Bytes u16s(std::initializer_list<uint16_t> values) {
    Bytes out;
    for (uint16_t v : values) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

// The ellipse equation multiplied out by both squared radii, so no division rounds the edge. The
// products are of fourth order in the picture size, hence 64-bit operands. A zero radius contains
// nothing.
bool inside_ellipse(int64_t dx, int64_t dy, int64_t rx, int64_t ry) {
    return rx > 0 && ry > 0 && dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry;
}

// The weights add up to 256, so the shift keeps white at 255. The colour 201, 151, 120 gives 41607
// >> 8 = 162.
uint8_t grey_of(Rgb c) { return static_cast<uint8_t>((77 * c.r + 150 * c.g + 29 * c.b) >> 8); }

}  // namespace

// Places the face by its id, so one id stays in the same spot and different ids tend to move. Id 1
// at 640 x 480: the box is 160 x 160, its centre is 640 * 47 / 100 = 300 and 480 * 46 / 100 = 220,
// so the corner is 220, 140. The remainders keep the centre between 30 and 69 percent across and
// 35 and 64 percent down.
std::array<uint16_t, 4> Scene::face_box(uint32_t w, uint32_t h) const {
    if (face_id == 0) return {0, 0, 0, 0};
    const uint32_t bw = w / 4;
    const uint32_t bh = h / 3;
    const uint32_t cx = w * (30 + (face_id * 17) % 40) / 100;
    const uint32_t cy = h * (35 + (face_id * 11) % 30) / 100;
    const uint32_t x = cx > bw / 2 ? cx - bw / 2 : 0;
    const uint32_t y = cy > bh / 2 ? cy - bh / 2 : 0;
    return {static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(bw),
            static_cast<uint16_t>(bh)};
}

// Works out one pixel from the scene alone, testing background, eyes, mouth and skin in that
// order. The sizes scale with the box, so the same face appears at each resolution. The max calls
// keep a zero width or height from dividing by zero.
Rgb Scene::pixel(uint32_t column, uint32_t row, uint32_t w, uint32_t h) const {
    Rgb background{static_cast<uint8_t>(40 + 120 * column / std::max(w, 1u)),
                   static_cast<uint8_t>(60 + 100 * row / std::max(h, 1u)), 140};
    if (face_id == 0) return background;
    const auto box = face_box(w, h);
    const int64_t rx = box[2] / 2, ry = box[3] / 2;
    // Offsets from the face centre must be signed, since pixels left of or above it give negative
    // values.
    const int64_t dx = int64_t{column} - (box[0] + rx), dy = int64_t{row} - (box[1] + ry);
    if (!inside_ellipse(dx, dy, rx, ry)) return background;
    // In a 160 x 160 box both radii are 80: the eyes are circles of radius 16, centred 32 to each
    // side and 24 above the middle. The lower bound of 1 keeps them visible in small pictures.
    const int64_t eye = std::max<int64_t>(rx / 5, 1);
    for (int64_t side : {-1, 1}) {
        if (inside_ellipse(dx - side * rx * 2 / 5, dy + ry * 3 / 10, eye, eye)) return {30, 30, 40};
    }
    // With radii of 80 the mouth covers the rows 33 to 41 below the centre and 39 columns to each
    // side.
    if (dy > ry * 2 / 5 && dy < ry * 2 / 5 + std::max<int64_t>(ry / 8, 1) && dx > -rx / 2 &&
        dx < rx / 2) {
        return {150, 40, 50};
    }
    return {static_cast<uint8_t>(200 + face_id % 40), static_cast<uint8_t>(150 + face_id % 50),
            120};
}

std::vector<uint8_t> render(const Scene& scene, uint32_t w, uint32_t h, PictureFormat format) {
    // Relies on the enumerator values being one less than the bytes per pixel: grey takes one
    // byte, 565 two and 888 three.
    const size_t bpp = static_cast<size_t>(format) + 1;
    std::vector<uint8_t> out(size_t{w} * h * bpp);
    for (uint32_t r = 0; r < h; ++r) {
        // Colour pictures go out bottom row first.
        const size_t line = format == PictureFormat::Grey ? r : h - 1 - r;
        for (uint32_t c = 0; c < w; ++c) {
            const Rgb p = scene.pixel(c, r, w, h);
            uint8_t* at = out.data() + (line * w + c) * bpp;
            switch (format) {
                case PictureFormat::Grey:
                    at[0] = grey_of(p);
                    break;
                case PictureFormat::Rgb565:
                    // Keeps the top 5, 6 and 5 bits. The colour 201, 151, 120 gives 25, 37 and 15,
                    // packed as 0xCCAF.
                    put_u16(at,
                            static_cast<uint16_t>((p.r >> 3) << 11 | (p.g >> 2) << 5 | p.b >> 3));
                    break;
                case PictureFormat::Bgr888:
                    at[0] = p.b;
                    at[1] = p.g;
                    at[2] = p.r;
                    break;
            }
        }
    }
    return out;
}

// Unlike render, this fills the rows from the top down, the order TurboJPEG expects with no flags
// set. An encoder failure gives an empty result.
std::vector<uint8_t> render_jpeg(const Scene& scene, uint32_t w, uint32_t h, int quality) {
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
            const Rgb p = scene.pixel(c, r, w, h);
            uint8_t* at = rgb.data() + (size_t{r} * w + c) * 3;
            at[0] = p.r;
            at[1] = p.g;
            at[2] = p.b;
        }
    }
    tjhandle encoder = tjInitCompress();
    if (encoder == nullptr) return {};
    // Starting from null makes TurboJPEG allocate the output itself, so the buffer has to go back
    // through tjFree. The bytes are copied out before that.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    if (tjCompress2(encoder, rgb.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGB,
                    &jpeg, &size, TJSAMP_444, quality, 0) == 0) {
        out.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

// Both lambdas keep this, so the object must stay at one address and outlive every call the module
// makes through them. State is cleared before the handlers go in.
FaceModule::FaceModule(Module& module) : module_(module) {
    module_.add_behaviour([this](Module&) {
        clear();
        install();
    });
    module_.add_control("face", [this](std::istream& in, std::string* error) {
        std::string rest;
        std::getline(in >> std::ws, rest);
        return control(rest, error);
    });
}

void FaceModule::install() {
    // The fingerprint test information shares the exposure read's code: a request without the
    // selector byte goes to the handler installed before this one.
    Handler shared = module_.handler(kGetExposure);
    // The list contains the exposure code as well, so this loop replaces the handler saved above.
    // Fetching it after the loop would yield this class's own handler, and requests without the
    // selector byte would no longer reach the fingerprint side.
    for (uint16_t code : kCodes) {
        module_.set_handler(code, [this](const Request& r) { return handle(r); });
    }
    if (shared) {
        module_.set_handler(kGetExposure, [this, shared](const Request& r) {
            return r.data.size() == 1 ? handle(r) : shared(r);
        });
    }
    // Pictures go out as raw bytes, without a reply frame.
    module_.set_raw_handler(kUpload,
                            [this](const Request&) { return std::optional<Bytes>(upload()); });
}

// Returns the state to its defaults under the lock. The random number state is left alone, so its
// sequence carries on across a clear.
void FaceModule::clear() {
    std::lock_guard lock(mutex_);
    scene_ = Scene{};
    format_ = PictureFormat::Grey;
    jpeg_next_ = false;
    size_code_ = 0;
    exposure_[0] = exposure_[1] = 0x0100;
    templates_per_user_ = 3;
    barcode_ = "VORLIX-0001";
    for (int k = 0; k < 2; ++k) {
        buffers_[k] = {};
        store_[k].clear();
        users_[k].clear();
    }
    registered_.clear();
}

// Derives the bytes from id and kind alone, so the same face yields an identical template each
// time. The searches in handle depend on this, as they compare whole templates for equality. The
// top byte of each step is used because the low bits of such a generator repeat after short
// periods.
Bytes FaceModule::face_template(uint32_t id, uint8_t kind) {
    Bytes t(template_size(kind));
    uint32_t x = id * 2654435761u + kind + 1;
    for (auto& b : t) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return t;
}

// Takes the lock itself only for the bar code, because show and set_picture_format lock on their
// own. The value is the rest of the line, so a bar code may contain spaces.
bool FaceModule::control(const std::string& rest, std::string* error) {
    std::istringstream in(rest);
    std::string what, value;
    in >> what;
    std::getline(in >> std::ws, value);
    if (what == "show") {
        char* end = nullptr;
        const unsigned long id = std::strtoul(value.c_str(), &end, 0);
        // Zero is refused because it stands for no face, which is what away sets. The upper limit
        // fits the 16-bit key under which a face is registered.
        if (value.empty() || *end != '\0' || id == 0 || id > 0xFFFF) {
            *error = "face show ID (1..65535)";
            return false;
        }
        show(static_cast<uint32_t>(id));
        return true;
    }
    if (what == "away") {
        show(0);
        return true;
    }
    if (what == "barcode" && !value.empty()) {
        std::lock_guard lock(mutex_);
        barcode_ = value;
        return true;
    }
    if (what == "format") {
        if (value == "grey")
            set_picture_format(PictureFormat::Grey);
        else if (value == "565")
            set_picture_format(PictureFormat::Rgb565);
        else if (value == "888")
            set_picture_format(PictureFormat::Bgr888);
        else {
            *error = "face format grey|565|888";
            return false;
        }
        return true;
    }
    *error = "face show ID | face away | face barcode TEXT | face format grey|565|888";
    return false;
}

void FaceModule::show(uint32_t face_id) {
    std::lock_guard lock(mutex_);
    scene_.face_id = face_id;
}

void FaceModule::set_picture_format(PictureFormat format) {
    std::lock_guard lock(mutex_);
    format_ = format;
}

// Takes no lock; upload and handle call it with the mutex already held. The mask keeps the index
// inside the four entries, so code 1 gives 320 x 240.
std::pair<uint32_t, uint32_t> FaceModule::picture_size() const {
    static constexpr std::pair<uint32_t, uint32_t> kSizes[] = {
        {640, 480}, {320, 240}, {160, 120}, {80, 60}};
    return kSizes[size_code_ & 3];
}

// Draws the scene as it stands now, not as it was at capture, so a face shown in between appears
// in the picture. The JPEG choice is not used up here: repeated uploads keep it until a plain
// capture command or a clear.
Bytes FaceModule::upload() {
    std::lock_guard lock(mutex_);
    const auto [w, h] = picture_size();
    if (!jpeg_next_) return render(scene_, w, h, format_);
    // The module sends the whole 2 x w x h block the host asks for: the stream, then padding
    // (a serial host waits for every byte of the block; readers stop at the end-of-image marker).
    Bytes jpeg = render_jpeg(scene_, w, h);
    if (jpeg.size() < size_t{2} * w * h) jpeg.resize(size_t{2} * w * h, 0);
    return jpeg;
}

// Holds the lock for the whole command, so an answer never mixes two states. In the template cases
// the order of checks matters: length first, then kind, and only then is kind used as an array
// index or for a template size.
Answer FaceModule::handle(const Request& r) {
    std::lock_guard lock(mutex_);
    const Bytes& d = r.data;
    const auto kind_ok = [&] { return !d.empty() && d[0] <= 1; };
    // The fallback to 0 only avoids reading an empty block; kind_ok still refuses such a request.
    const uint8_t kind = d.empty() ? 0 : d[0];
    const auto [w, h] = picture_size();
    const auto box = scene_.face_box(w, h);
    switch (r.command_code) {
        case 0x0100: {  // system information
            Bytes info(80, 0);
            // The text takes 22 bytes and zeros fill the rest. A longer text must stay within 80
            // bytes, since the copy does not check the room.
            const std::string text = "vorlix-sim face module";
            std::copy(text.begin(), text.end(), info.begin());
            return {0, info};
        }
        case 0x0701:
            return {0, u16s({1, 2})};
        case 0x0103: {
            random_ = random_ * 1103515245u + 12345u;
            Bytes v(4);
            put_u32(v.data(), random_);
            return {0, v};
        }
        case 0x0637: {
            Bytes table(100);
            for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
            // The first two bytes carry live settings; the others hold their own index.
            table[0] = size_code_;
            table[1] = templates_per_user_;
            return {0, table};
        }
        case 0x0101:
            // The picture form is set before the face check, so it takes effect even when the
            // answer is that no face was seen.
            jpeg_next_ = false;
            return scene_.face_id == 0 ? fail(face_status::kNoFace) : Answer{};
        case 0x0536:
            jpeg_next_ = true;
            return scene_.face_id == 0 ? fail(face_status::kNoFace) : Answer{};
        case 0x0106:  // low bits: picture size; bits 4..5: pixel format
            // A value of 0x21 selects size code 1, 320 x 240, and format 2, 888. Bits 2 and 3 must
            // be zero, and a format above 2 is refused before the cast.
            if (d.size() != 1 || (d[0] >> 4) > 2 || (d[0] & 0x0C) != 0) {
                return fail(face_status::kBadSize);
            }
            size_code_ = d[0] & 3;
            format_ = static_cast<PictureFormat>(d[0] >> 4);
            return {};
        case 0x010B:
            if (d.size() != 1 || d[0] > 1) return fail(face_status::kBadSize);
            return {0, u16s({exposure_[d[0]]})};
        case 0x010C:
            if (d.size() != 3 || d[0] > 1) return fail(face_status::kBadSize);
            // Byte 0 selects which of the two exposures to set; the 16-bit value follows it.
            exposure_[d[0]] = get_u16(d.data() + 1);
            return {};
        case 0x0104: {  // bar code: u16 length, then the text
            Bytes out = u16s({static_cast<uint16_t>(barcode_.size())});
            out.insert(out.end(), barcode_.begin(), barcode_.end());
            return {0, out};
        }
        case 0x0627: {  // detection: u8 found, then the face rectangle at odd offsets
            Bytes out{static_cast<uint8_t>(scene_.face_id != 0)};
            const Bytes rect = u16s({box[0], box[1], box[2], box[3]});
            out.insert(out.end(), rect.begin(), rect.end());
            return {0, out};
        }
        case 0x063C: {  // registration under the user id given
            if (d.size() != 2) return fail(face_status::kBadLength);
            if (scene_.face_id == 0) return fail(face_status::kNoFace);
            const uint16_t user = get_u16(d.data());
            // Each face id maps to one user, so registering the face again under another user
            // replaces the link.
            registered_[static_cast<uint16_t>(scene_.face_id)] = user;
            auto& list = users_[0][user];
            list.push_back(face_template(scene_.face_id, 0));
            // Drops the oldest template once the limit is passed: with a limit of 3, the fourth
            // registration pushes out the first.
            if (list.size() > templates_per_user_) list.erase(list.begin());
            return {0, u16s({user, static_cast<uint16_t>(list.size()), box[0], box[1]})};
        }
        case 0x063D: {
            if (scene_.face_id == 0) return fail(face_status::kNoFace);
            // Looks the face up by id and compares no templates, so only a face registered through
            // 0x063C is found here. A miss still sends five zero words, the same length as a hit.
            auto it = registered_.find(static_cast<uint16_t>(scene_.face_id));
            if (it == registered_.end()) return {face_status::kNotFound, u16s({0, 0, 0, 0, 0})};
            return {0, u16s({it->second, 96, box[0], box[1], box[2]})};
        }
        case 0x0628:
        case 0x062A: {  // template from the face in front of the camera into a buffer
            if (d.size() != 2) return fail(face_status::kBadLength);
            if (!kind_ok()) return fail(face_status::kBadKind);
            if (d[1] >= kBufferCount) return fail(face_status::kBadAddress);
            if (scene_.face_id == 0) return fail(face_status::kNoFace);
            buffers_[kind][d[1]] = face_template(scene_.face_id, kind);
            return {};
        }
        case 0x0629: {
            if (d.size() != 6) return fail(face_status::kBadLength);
            if (!kind_ok()) return fail(face_status::kBadKind);
            const uint32_t address = get_u32(d.data() + 2);
            // Copying needs a buffer that has been filled; an empty one is refused just like a
            // number out of range.
            if (d[1] >= kBufferCount || !buffers_[kind][d[1]] || address >= kStoreSize) {
                return fail(face_status::kBadAddress);
            }
            store_[kind][address] = *buffers_[kind][d[1]];
            return {};
        }
        case 0x0631:
        case 0x063A:
        case 0x062B: {
            if (d.size() != 2) return fail(face_status::kBadLength);
            if (!kind_ok()) return fail(face_status::kBadKind);
            if (d[1] >= kBufferCount || !buffers_[kind][d[1]]) {
                return fail(face_status::kBadAddress);
            }
            const Bytes& tpl = *buffers_[kind][d[1]];
            if (r.command_code == 0x062B) {  // the template and its own CRC-16
                Bytes out = tpl;
                const Bytes crc = u16s({crc16(tpl.data(), tpl.size())});
                out.insert(out.end(), crc.begin(), crc.end());
                return {0, out};
            }
            if (r.command_code == 0x0631) {
                // Matching is exact equality, so a template that differs in one byte counts as not
                // found.
                for (const auto& [address, stored] : store_[kind]) {
                    if (stored != tpl) continue;
                    Bytes out(4);
                    put_u32(out.data(), address);
                    return {0, out};
                }
                return fail(face_status::kNotFound);
            }
            for (const auto& [user, list] : users_[kind]) {
                if (std::find(list.begin(), list.end(), tpl) != list.end())
                    return {0, u16s({user})};
            }
            return fail(face_status::kNotFound);
        }
        case 0x062C: {
            if (d.size() < 2) return fail(face_status::kBadLength);
            if (!kind_ok()) return fail(face_status::kBadKind);
            if (d[1] >= kBufferCount) return fail(face_status::kBadAddress);
            // The length check above ensures at least two bytes, so this subtraction cannot wrap
            // around.
            if (d.size() - 2 != template_size(kind)) return fail(face_status::kBadLength);
            buffers_[kind][d[1]] = Bytes(d.begin() + 2, d.end());
            return {};
        }
        case 0x062E:
        case 0x062F:
        case 0x0630: {
            if (d.size() < 5) return fail(face_status::kBadLength);
            if (!kind_ok()) return fail(face_status::kBadKind);
            const uint32_t address = get_u32(d.data() + 1);
            if (address >= kStoreSize) return fail(face_status::kBadAddress);
            auto& store = store_[kind];
            if (r.command_code == 0x062E) {
                if (d.size() - 5 != template_size(kind)) return fail(face_status::kBadLength);
                store[address] = Bytes(d.begin() + 5, d.end());
                return {};
            }
            auto it = store.find(address);
            if (it == store.end()) return fail(face_status::kBadAddress);
            if (r.command_code == 0x062F) return {0, it->second};
            store.erase(it);
            return {};
        }
        case 0x0632: {  // index: u32 length, then one bit per store address
            if (!kind_ok()) return fail(face_status::kBadKind);
            // Address 10 sets bit 2 of the second index byte, at out[5]. kStoreSize has to be a
            // multiple of 8, or the last addresses would fall past the end of the block.
            Bytes out(4 + kStoreSize / 8, 0);
            put_u32(out.data(), kStoreSize / 8);
            for (const auto& entry : store_[kind]) {
                out[4 + entry.first / 8] |= static_cast<uint8_t>(1u << (entry.first % 8));
            }
            return {0, out};
        }
        case 0x0636:
            if (!kind_ok()) return fail(face_status::kBadKind);
            // Empties only the addressed store; the buffers and the user lists of that kind stay.
            store_[kind].clear();
            return {};
        case 0x0633:
        case 0x0634:
        case 0x0635:
        case 0x063B: {
            if (d.size() < 3) return fail(face_status::kBadLength);
            if (!kind_ok()) return fail(face_status::kBadKind);
            const uint16_t user = get_u16(d.data() + 1);
            auto& users = users_[kind];
            const size_t size = template_size(kind);
            if (r.command_code == 0x0633) {
                const size_t bytes = d.size() - 3;
                // Only whole templates are accepted, at least one and no more than the limit. This
                // runs before the list is cleared, so a refused download leaves the user's old
                // templates in place.
                if (bytes == 0 || bytes % size != 0 || bytes / size > templates_per_user_) {
                    return fail(face_status::kBadLength);
                }
                auto& list = users[user];
                list.clear();
                for (size_t at = 3; at < d.size(); at += size) {
                    list.emplace_back(d.begin() + static_cast<long>(at),
                                      d.begin() + static_cast<long>(at + size));
                }
                return {};
            }
            if (r.command_code == 0x063B) {
                // The request names no buffer: the template is always taken from buffer 0 of the
                // given kind.
                if (!buffers_[kind][0]) return fail(face_status::kBadAddress);
                auto& list = users[user];
                list.push_back(*buffers_[kind][0]);
                if (list.size() > templates_per_user_) list.erase(list.begin());
                return {};
            }
            auto it = users.find(user);
            if (it == users.end()) return fail(face_status::kNotFound);
            if (r.command_code == 0x0635) {
                users.erase(it);
                return {};
            }
            Bytes out;
            // The templates are joined without a count, so the reader gets their number by
            // dividing the length by the template size.
            for (const Bytes& t : it->second) out.insert(out.end(), t.begin(), t.end());
            return {0, out};
        }
        case 0x0638:
            return {0, {templates_per_user_}};
        case 0x0639:
            if (d.size() != 1 || d[0] == 0 || d[0] > 5) return fail(face_status::kBadLength);
            // Lists already held are not trimmed here; the new limit applies to later
            // registrations and downloads.
            templates_per_user_ = d[0];
            return {};
        case 0x0107:  // a picture download is announced; its rows follow as raw blocks
            // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and
            // pass the limit.
            if (d.size() != 8 ||
                uint64_t{get_u32(d.data())} * get_u32(d.data() + 4) > kFaceImageBytes) {
                return fail(face_status::kBadSize);
            }
            return {};
        case 0x0108:
            // The second word must equal the number of bytes behind the 8-byte head. The size test
            // comes first so that reading it and subtracting are valid. The block's contents are
            // not kept.
            return d.size() >= 8 && get_u32(d.data() + 4) == d.size() - 8
                       ? Answer{}
                       : fail(face_status::kBadLength);
        // Every code in kCodes has a case above, so install routes nothing here. A code added to
        // the list without a case would get a default answer.
        default:
            return {};
    }
}

}  // namespace vorlix::sim
