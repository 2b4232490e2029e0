#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/expected.h"

namespace tesserin {

// A minisign public key: the key id and the Ed25519 public key.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// One minisign signature file. `prehashed` is the current default form ("ED": the signature
// covers the BLAKE2b-512 hash of the file); the legacy form ("Ed") signs the file itself.
struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{}; // covers signature + trusted comment
};

// Reads a public key given as the base64 text of a whole minisign public-key file (the form
// the build settings carry), or as the key file itself, or as its bare key line.
Expected<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Reads the text of a minisign signature file (four lines), or the base64 text of one.
Expected<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks that `signature` was made by `key` over `data` and that its trusted comment was not
// changed. Nothing is trusted before this succeeds, the trusted comment included.
Status verify_minisign(const MinisignPublicKey &key, const MinisignSignature &signature, std::string_view data);

// The hexadecimal key id as minisign prints it (most significant byte first).
std::string key_id_text(const std::array<std::uint8_t, 8> &key_id);

} // namespace tesserin
