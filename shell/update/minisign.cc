/*
 * Checks a minisign signature with libsodium and returns its trusted comment. Key and signature go
 * through the same steps: decode the whole file, split it into lines, decode the line with the
 * binary record. Two signatures must then hold under the same key, one over the data and one over
 * the first signature with the trusted comment. The comment is returned only after both have
 * passed.
 */
#include "shell/update/minisign.h"

#include <sodium.h>

#include <optional>
#include <vector>

#include "shell/text.h"

namespace update {

namespace {

// The bytes of Base64 text that may be broken into lines.
std::optional<std::string> from_base64(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
  auto bytes = shell::base64_decode(clean);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A newline at the end adds no empty line, so "a\nb\n" gives two; empty lines in between are kept,
// and so the positions hold.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::expected<std::string, std::string> verify_minisign(std::string_view public_key_b64,
                                                        std::string_view signature_b64,
                                                        std::string_view data) {
  const std::string bad_key = "The update key of this program is not valid.";
  const std::string bad_sig = "The update's signature is not valid.";
  const std::string mismatch =
      "The update's signature does not match: it was not made with this program's key.";
  // Negative only on failure; a repeated call answers 1 and is harmless.
  if (sodium_init() < 0) return std::unexpected("The signature library could not start.");

  auto key_file = from_base64(public_key_b64);
  if (!key_file) return std::unexpected(bad_key);
  auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2) return std::unexpected(bad_key);
  auto key = from_base64(key_lines[1]);
  // 42 bytes: 2 for the algorithm, 8 for the key number and 32 for the public key. The comment on
  // the first line is not looked at.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") return std::unexpected(bad_key);

  auto sig_file = from_base64(signature_b64);
  if (!sig_file) return std::unexpected(bad_sig);
  auto sig_lines = lines_of(*sig_file);
  if (sig_lines.size() < 4) return std::unexpected(bad_sig);
  auto sig = from_base64(sig_lines[1]);
  // 74 bytes: the same 2 and 8, then the signature's 64.
  if (!sig || sig->size() != 74) return std::unexpected(bad_sig);
  std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected(bad_sig);
  // The key number only tells early that another key was used; the proof is the check of the
  // signature below.
  if (sig->substr(2, 8) != key->substr(2, 8)) return std::unexpected(mismatch);

  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!sig_lines[2].starts_with(kTrusted)) return std::unexpected(bad_sig);
  std::string trusted = sig_lines[2].substr(kTrusted.size());
  auto global = from_base64(sig_lines[3]);
  if (!global || global->size() != 64) return std::unexpected(bad_sig);

  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  // Both records have their key or signature after the first 10 bytes. The pointers reach into
  // `key` and `sig`, which must stay unchanged while in use.
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  std::string message(data);
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself.
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    message.assign(reinterpret_cast<char*>(hash), sizeof hash);
  }
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), pk) != 0)
    return std::unexpected(mismatch);

  // Covers the signature's 64 bytes, without the 10 before them, followed by the comment's text
  // without its prefix. This ties the comment to this one signature.
  std::string global_message = sig->substr(10, 64) + trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), pk) != 0)
    return std::unexpected(mismatch);
  return trusted;
}

}  // namespace update
