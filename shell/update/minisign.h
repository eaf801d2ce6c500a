// Checking update archives against the program's public key: minisign
// signatures (Ed25519, plain or over a BLAKE2b-512 pre-hash), with the key
// and the signature each given as the Base64 text of their files.
//
// Uses: the self-update facility verifies every downloaded archive before
// anything is unpacked.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace update {

// Verifies `data` against a signature file and a public key file, both as
// Base64 of the whole file text. Answers the trusted comment on success.
std::expected<std::string, std::string> verify_minisign(std::string_view public_key_b64,
                                                        std::string_view signature_b64,
                                                        std::string_view data);

}  // namespace update
