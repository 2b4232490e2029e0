/*
 * Reads minisign public keys and signature files and checks a signature over data with libsodium.
 * Both readers go through file_text, which accepts the file's own text or its base64, then split
 * it with lines_of and decode each base64 line with decode_base64. A decoded key or signature line
 * starts with a two-byte algorithm tag and an eight-byte key id, followed by the 32-byte key or
 * the 64-byte signature. verify_minisign requires matching key ids, checks the Ed25519 signature
 * over the data or its BLAKE2b hash, and then checks the global signature over the signature bytes
 * followed by the trusted comment.
 */
#include "update/minisign.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <sodium.h>

namespace tesserin {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kPlainAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr const char *kBadPublicKey = "配置的更新公钥无效";
constexpr const char *kBadSignature = "更新包的签名格式无效";

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    // Base64 gives 3 bytes per 4 characters, and the extra 3 cover a length that is not a multiple
    // of 4. For example, 10 characters get room for 10/4*3+3 = 9 bytes.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char *end = nullptr;
    // Blanks inside the text are skipped. `end` must reach the end of the input, so trailing
    // characters that are not base64 fail instead of being ignored.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    // The length last - first + 1 keeps both end characters. For example, " ab\n" gives first 1
    // and last 2, so the result is "ab".
    return text.substr(first, last - first + 1);
}

// The lines of a key or signature file, each without its line ending.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    // Only trailing blank lines are dropped, so the counts of 2 and 4 checked by the callers are
    // not upset by them. A blank line in the middle still counts as a line.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The text of a minisign file given either as itself or as the base64 of it.
std::optional<std::string> file_text(std::string_view given)
{
    const std::string_view text = trim(given);
    // Text that already begins with the untrusted comment is used as it is. Anything else must be
    // base64 whose decoded text begins the same way, or the result is nullopt.
    if (starts_with(text, kUntrustedPrefix))
        return std::string(text);
    const auto decoded = decode_base64(text);
    if (!decoded)
        return std::nullopt;
    std::string inner(decoded->begin(), decoded->end());
    if (!starts_with(inner, kUntrustedPrefix))
        return std::nullopt;
    return inner;
}

} // namespace

std::string key_id_text(const std::array<std::uint8_t, 8> &key_id)
{
    // minisign prints the id as a little-endian 64-bit number.
    std::string text;
    char digits[3];
    // Walking from the last byte prints the stored little-endian id with its most significant byte
    // first. For example, bytes 01 02 … 08 print as "0807060504030201". `digits` holds two hex
    // digits and the terminator.
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        std::snprintf(digits, sizeof digits, "%02X", *byte);
        text += digits;
    }
    return text;
}

Expected<MinisignPublicKey> parse_minisign_public_key(std::string_view text)
{
    std::optional<std::vector<std::uint8_t>> bytes;
    // A key file must have exactly two lines, the comment and the key line. Any other count leaves
    // `bytes` empty, and the key fails below. Text that is not a key file is taken whole as the
    // bare base64 key line.
    if (const auto file = file_text(text)) {
        const std::vector<std::string_view> lines = lines_of(*file);
        if (lines.size() == 2)
            bytes = decode_base64(lines[1]);
    } else {
        bytes = decode_base64(trim(text));
    }
    // Keys accept only the "Ed" tag. The 42 bytes are a 2-byte tag, an 8-byte id and a 32-byte
    // key.
    if (!bytes || bytes->size() != kPublicKeyBytes ||
        std::string_view(reinterpret_cast<const char *>(bytes->data()), 2) != kPlainAlgorithm)
        return fail(kBadPublicKey);
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Expected<MinisignSignature> parse_minisign_signature(std::string_view text)
{
    const auto file = file_text(text);
    if (!file)
        return fail(kBadSignature);
    const std::vector<std::string_view> lines = lines_of(*file);
    // The four lines are the untrusted comment, the signature line, the trusted comment and the
    // global signature.
    if (lines.size() != 4 || !starts_with(lines[2], kTrustedPrefix))
        return fail(kBadSignature);
    const auto signature_bytes = decode_base64(lines[1]);
    const auto global_bytes = decode_base64(lines[3]);
    if (!signature_bytes || signature_bytes->size() != kSignatureBytes || !global_bytes || global_bytes->size() != 64)
        return fail(kBadSignature);

    MinisignSignature signature;
    const std::string_view algorithm(reinterpret_cast<const char *>(signature_bytes->data()), 2);
    if (algorithm == kPrehashedAlgorithm)
        signature.prehashed = true;
    else if (algorithm != kPlainAlgorithm)
        return fail(kBadSignature);
    std::copy_n(signature_bytes->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(signature_bytes->begin() + 10, 64, signature.signature.begin());
    // Everything after the prefix is kept verbatim, because the global signature covers exactly
    // these bytes.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy_n(global_bytes->begin(), 64, signature.global_signature.begin());
    return signature;
}

Status verify_minisign(const MinisignPublicKey &key, const MinisignSignature &signature, std::string_view data)
{
    // sodium_init may be called again after an earlier success. Only a negative result means
    // libsodium cannot be used.
    if (sodium_init() < 0)
        return fail("无法初始化签名校验");
    // Comparing the ids first gives an error that names both ids, instead of a bare verification
    // failure.
    if (signature.key_id != key.key_id)
        return fail("更新包由另一把密钥签名（" + key_id_text(signature.key_id) + "），与配置的公钥（" +
                    key_id_text(key.key_id) + "）不符");

    const auto *message = reinterpret_cast<const unsigned char *>(data.data());
    int verified = -1;
    if (signature.prehashed) {
        // The prehashed form signs the unkeyed 64-byte BLAKE2b digest of the data, not the data
        // itself.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), message, data.size(), nullptr, 0);
        verified =
            crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), message, data.size(), key.key.data());
    }
    if (verified != 0)
        return fail("更新包的签名校验失败：内容与签名不符");

    // The global signature covers the 64 signature bytes followed by the trusted comment text,
    // without the key id, so a change to either fails this check.
    std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return fail("更新包签名的可信注释校验失败");
    return {};
}

} // namespace tesserin
