/*
 * Tests the verifier with keys and signatures made on the spot. `Signer` creates a random key pair
 * and writes it out in the layout that `verify_minisign` takes apart, so most tests need no stored
 * files. They cover a matching signature in both algorithms, changed data or comments, and
 * malformed input. The last test looks at a fixed key text.
 */
#include "shell/update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "shell/text.h"

namespace update {
namespace {

using shell::base64_decode;
using shell::base64_encode;

// A key pair and signatures in the signing tool's file formats.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // The explicit length fixes the 8 bytes of the key number. Every `Signer` starts out with the
  // same one.
  std::string keynum = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);

  Signer() {
    if (sodium_init() < 0) ADD_FAILURE() << "libsodium did not start";
    crypto_sign_keypair(pk, sk);
  }
  std::string public_key() const {
    // 2 + 8 + 32 bytes, the 42 that the verifier expects.
    std::string line =
        base64_encode("Ed" + keynum + std::string(reinterpret_cast<const char*>(pk), 32));
    return base64_encode("untrusted comment: minisign public key 0807060504030201\n" + line + "\n");
  }
  std::string raw_sign(const std::string& m) const {
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                         sk);
    return std::string(reinterpret_cast<char*>(sig), 64);
  }
  std::string sign(const std::string& data, bool prehash = true,
                   const std::string& trusted = "timestamp:1765843200\tfile:update.tar.gz") const {
    // With `prehash` the signature is made over the data's 64-byte hash, and the algorithm letters
    // below must change with it.
    std::string message = data;
    if (prehash) {
      unsigned char h[64];
      crypto_generichash(h, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      message.assign(reinterpret_cast<char*>(h), 64);
    }
    std::string sig = raw_sign(message);
    // The second signature covers the bare 64 bytes and the comment without its "trusted comment:
    // " prefix, in the order the verifier joins them.
    std::string global = raw_sign(sig + trusted);
    return base64_encode("untrusted comment: signature from minisign secret key\n" +
                         base64_encode((prehash ? "ED" : "Ed") + keynum + sig) +
                         "\ntrusted comment: " + trusted + "\n" + base64_encode(global) + "\n");
  }
};

TEST(Minisign, AcceptsOnlyTheRightKeyAndUntouchedData) {
  Signer key, other;
  const std::string data = "the update archive\x00\x01 bytes";
  auto ok = verify_minisign(key.public_key(), key.sign(data), data);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "timestamp:1765843200\tfile:update.tar.gz");
  // The same data signed directly, under the "Ed" letters.
  EXPECT_TRUE(verify_minisign(key.public_key(), key.sign(data, false), data));

  EXPECT_FALSE(verify_minisign(key.public_key(), key.sign(data), data + "x"));
  EXPECT_FALSE(verify_minisign(other.public_key(), key.sign(data), data));
  other.keynum = key.keynum;  // same key number, other key
  EXPECT_FALSE(verify_minisign(other.public_key(), key.sign(data), data));

  // A trusted comment changed after signing.
  auto file = *base64_decode(key.sign(data));
  auto at = file.find("file:update");
  // The new text is as long as the old and the file keeps its form. The data's signature still
  // matches, so only the second one can reveal the change.
  file.replace(at, 4, "FILE");
  EXPECT_FALSE(verify_minisign(key.public_key(), base64_encode(file), data));
}

TEST(Minisign, MalformedKeysAndSignaturesAreClearErrors) {
  Signer key;
  const std::string data = "x";
  // The last text has the four lines needed, but "AAAA" decodes to 3 bytes instead of 74.
  for (const std::string& bad_sig : {std::string(""), std::string("!!!"), base64_encode("one line"),
                                     base64_encode("a\nAAAA\ntrusted comment: x\nAAAA\n")}) {
    auto r = verify_minisign(key.public_key(), bad_sig, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The update's signature is not valid.");
  }
  // The key is checked before the signature, so its error comes up although the signature is well
  // formed.
  auto r = verify_minisign("not a key", key.sign(data), data);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The update key of this program is not valid.");
}

TEST(Minisign, TheBuiltInKeysHaveTheirFileForm) {
  // 152 characters: the Base64 of a two-line public key file.
  for (const char* key :
       {"dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzA4RUQ3QkJDNzgyRjZBRgpSV1N2OW9MSHU5ZU"
        "9jRUNKQ1FseFZFTW9INmhCaENCMEgvMW95aEpyVlE4OTYvNmpCN0hHdFpVRgo="}) {
    // The text built by `Signer::public_key` has this size too: 42 bytes give 56 characters, with
    // the newline 57, and the comment line adds 56. These 113 bytes make 38 groups of four
    // characters, which is 152.
    EXPECT_EQ(std::string(key).size(), 152u);
    auto r = verify_minisign(key, Signer().sign("x"), "x");
    ASSERT_FALSE(r);
    // This message comes only after the key and the signature record have passed their form
    // checks, so it shows that the key text was readable. A random signer can't match it.
    EXPECT_NE(r.error().find("not made with this program's key"), std::string::npos);
  }
}

}  // namespace
}  // namespace update
