// The checksum and cipher helpers on files or hex: crc, des, mac, aes.
#include <CLI/CLI.hpp>

#include "cli.h"

namespace vorlix_cli {

namespace {

// One instance is shared by the four subcommands, and each run function reads just the fields it
// needs. Keys, data and initial values stay as text here and are parsed when the command runs.
struct CryptoOptions {
    std::string hex;   // data as hex digits
    std::string file;  // or data from a file
    std::string out;   // aes: result file
    std::string key;   // hex
    std::string iv = "0000000000000000";
    std::string nonce = "00000000000000000000000000000000";
    uint32_t bits = 32;
    bool decrypt = false;
};

// The data of a helper: --hex or the file, exactly one of them.
bool input(const CryptoOptions& o, std::vector<uint8_t>* data, int* code) {
    // The two tests are equal when both sources are given or neither is, so one comparison catches
    // both mistakes. An empty --hex counts as not given.
    if (o.hex.empty() == o.file.empty()) {
        *code = fail(kUsage, "give the data with --hex or as a FILE (one of them)");
        return false;
    }
    if (!o.file.empty()) {
        *code = read_input(o.file, data, "input");
        return *code == kOk;
    }
    bool ok = false;
    *data = parse_hex(o.hex, &ok);
    if (!ok) *code = fail(kUsage, "--hex: an even number of hex digits");
    return ok;
}

// Parses text and accepts it if its length in bytes matches one of sizes: {8, 16} takes 16 or 32
// hex digits. On failure it prints the message itself, for example "--key: 8 or 16 bytes as hex
// digits", so callers just return kUsage.
bool hex_of_size(const std::string& name, const std::string& text, std::vector<size_t> sizes,
                 std::vector<uint8_t>* out) {
    bool ok = false;
    *out = parse_hex(text, &ok);
    for (size_t s : sizes) {
        if (ok && out->size() == s) return true;
    }
    std::string allowed;
    for (size_t s : sizes) allowed += (allowed.empty() ? "" : " or ") + std::to_string(s);
    fail(kUsage, name + ": " + allowed + " bytes as hex digits");
    return false;
}

int print(Context& context, const std::string& title, const std::vector<Field>& fields) {
    Output out(context.link.json);
    out.section(title, fields);
    return kOk;
}

int run_crc(Context& context, const CryptoOptions& o) {
    std::vector<uint8_t> data;
    int code = kOk;
    if (!input(o, &data, &code)) return code;
    char text[16];
    if (o.bits == 8) {
        // The length is passed on as a uint8_t, so 256 bytes would arrive as 0; the check has to
        // come before the cast.
        if (data.size() > 255) return fail(kUsage, "CRC-8 takes at most 255 bytes");
        // Zero padding gives a fixed width of two digits per CRC byte, so a CRC-8 of 5 prints as
        // 05. The longest form, 8 digits and the terminator, fits in text.
        std::snprintf(text, sizeof text, "%02x",
                      GetCRC8(data.data(), static_cast<uint8_t>(data.size())));
    } else if (o.bits == 16) {
        std::snprintf(text, sizeof text, "%04x",
                      GetCRC16(data.data(), static_cast<uint32_t>(data.size())));
    } else {
        std::snprintf(text, sizeof text, "%08x",
                      crc32(0, data.data(), static_cast<uint32_t>(data.size())));
    }
    return print(context, "crc",
                 {field("bits", int64_t{o.bits}), field("bytes", static_cast<int64_t>(data.size())),
                  field("crc", text)});
}

int run_des(Context& context, const CryptoOptions& o) {
    std::vector<uint8_t> data, key;
    int code = kOk;
    if (!input(o, &data, &code)) return code;
    if (!hex_of_size("--key", o.key, {8, 16}, &key)) return kUsage;
    // No padding is added, so 20 bytes are refused while 24 make three blocks. A partial last
    // block would make the loop below read and write past the end of the buffers.
    if (data.empty() || data.size() % 8 != 0)
        return fail(kUsage, "des works on whole 8-byte blocks");
    std::vector<uint8_t> result(data.size());
    const int mode = o.decrypt ? VORLIX_DES_DECRYPT : VORLIX_DES_ENCRYPT;
    // Each block on its own (electronic code book), as the module's helpers do.
    for (size_t i = 0; i < data.size(); i += 8) {
        // hex_of_size has left only two key lengths, so anything but 8 bytes here is the 16-byte
        // triple DES key.
        if (key.size() == 8) {
            des(data.data() + i, key.data(), result.data() + i, mode);
        } else {
            D3des(data.data() + i, key.data(), result.data() + i, mode);
        }
    }
    return print(context, key.size() == 8 ? "des" : "triple des",
                 {field("mode", o.decrypt ? "decrypt" : "encrypt"),
                  field("result", to_hex(result.data(), result.size()))});
}

int run_mac(Context& context, const CryptoOptions& o) {
    std::vector<uint8_t> data, key, iv;
    int code = kOk;
    if (!input(o, &data, &code)) return code;
    // The || stops at the first bad value, so a wrong key and a wrong initial value give one
    // message, not two.
    if (!hex_of_size("--key", o.key, {8, 16}, &key) || !hex_of_size("--iv", o.iv, {8}, &iv)) {
        return kUsage;
    }
    uint8_t mac[8] = {};
    // 248 is the largest multiple of 8 that fits the uint8_t length. Testing it first keeps a
    // longer input from being cut by the cast: 264 bytes would be passed as 8.
    if (data.size() > 248 || !CreateMac(data.data(), static_cast<uint8_t>(data.size()), iv.data(),
                                        key.data(), static_cast<uint8_t>(key.size()), mac)) {
        return fail(kUsage, "mac: the data must be 8 to 248 bytes in whole 8-byte blocks");
    }
    return print(context, "mac",
                 {field("kind", key.size() == 8 ? "CBC-MAC" : "retail MAC"),
                  field("mac", to_hex(mac, sizeof mac))});
}

int run_aes(Context& context, const CryptoOptions& o) {
    std::vector<uint8_t> data, key, nonce;
    int code = kOk;
    if (!input(o, &data, &code)) return code;
    if (!hex_of_size("--key", o.key, {16, 24, 32}, &key) ||
        !hex_of_size("--nonce", o.nonce, {16}, &nonce)) {
        return kUsage;
    }
    VorlixAesContext aes;
    // The key length is wanted in bits: 16, 24 and 32 bytes become 128, 192 and 256.
    aes_setkey_enc(&aes, key.data(), static_cast<uint32_t>(key.size() * 8));
    uint8_t stream[16] = {};
    size_t offset = 0;
    std::vector<uint8_t> result(data.size());
    // Counter mode combines the data with a key stream, so the result is as long as the input, no
    // whole blocks are needed, and running it again with the same key and nonce restores the data.
    // That is why only the encryption key is set up and there is no decrypt switch.
    aes_crypt_ctr(&aes, data.size(), &offset, nonce.data(), stream, data.data(), result.data());
    std::vector<Field> fields = {field("bytes", static_cast<int64_t>(data.size()))};
    if (!o.out.empty()) {
        // Returning here keeps the report from naming a file that was not written.
        if (int written = write_output(o.out, result); written != kOk) return written;
        fields.push_back(field("file", o.out));
    } else {
        fields.push_back(field("result", to_hex(result.data(), result.size())));
    }
    return print(context, "aes-ctr", fields);
}

}  // namespace

void add_crypto_commands(CLI::App& app, Context& context) {
    auto* crypto =
        app.add_subcommand("crypto", "Checksums and ciphers on files or hex (no module)");
    crypto->require_subcommand(1);
    auto o = std::make_shared<CryptoOptions>();
    // Neither option is marked required, because the parser sees each one alone; input() enforces
    // the choice of exactly one when the command runs.
    auto data_options = [o](CLI::App* cmd) {
        cmd->add_option("file", o->file, "input file");
        cmd->add_option("--hex", o->hex, "input as hex digits");
    };
    // Parsing a subcommand does not run it: the callback only stores the call in context.run for
    // later. Capturing o by value shares ownership, so the options outlive this function, whereas
    // context is held by reference and must itself last until the call.
    auto on = [&context, o](CLI::App* cmd, int (*run)(Context&, const CryptoOptions&)) {
        cmd->callback(
            [&context, o, run] { context.run = [&context, o, run] { return run(context, *o); }; });
    };

    auto* crc = crypto->add_subcommand("crc", "CRC-8 (MAXIM), CRC-16 (the frame's) or CRC-32");
    data_options(crc);
    // Since other values are refused at parsing, the final else in run_crc can take 32 for
    // granted.
    crc->add_option("--bits", o->bits, "8, 16 or 32")
        ->capture_default_str()
        ->check(CLI::IsMember({8, 16, 32}));
    on(crc, run_crc);

    auto* d = crypto->add_subcommand(
        "des", "DES (8-byte key) or two-key triple DES (16-byte key), block by block");
    data_options(d);
    d->add_option("--key", o->key, "key as hex digits")->required();
    d->add_flag("--decrypt", o->decrypt, "decipher instead of encipher");
    on(d, run_des);

    auto* mac =
        crypto->add_subcommand("mac", "DES CBC-MAC (8-byte key) or retail MAC (16-byte key)");
    data_options(mac);
    mac->add_option("--key", o->key, "key as hex digits")->required();
    mac->add_option("--iv", o->iv, "initial value, 8 bytes as hex")->capture_default_str();
    on(mac, run_mac);

    auto* aes =
        crypto->add_subcommand("aes", "AES in counter mode (enciphers and deciphers alike)");
    data_options(aes);
    aes->add_option("--key", o->key, "16, 24 or 32 bytes as hex digits")->required();
    aes->add_option("--nonce", o->nonce, "initial counter block, 16 bytes as hex")
        ->capture_default_str();
    aes->add_option("--out", o->out, "write the result to this file instead of hex");
    on(aes, run_aes);
}

}  // namespace vorlix_cli
