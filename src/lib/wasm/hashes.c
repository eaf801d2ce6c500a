// Hashing loops for the web UI, built to WebAssembly by scripts/make-wasm.sh
// (the output, as Base64, is hashes-wasm.ts beside this file): SHA-256's
// block function, and the text digest's mixing over 8-bit text.
//
// The module has no imports and one memory. `sha256_state()` is where the
// caller puts the eight state words before `sha256_blocks` and reads them
// after; `input()` is where it puts the bytes, at most INPUT_SIZE of them.
#include <stdint.h>

#define INPUT_SIZE 65536

static uint32_t state[8];
static uint8_t buffer[INPUT_SIZE];
static uint32_t mixed[2];

__attribute__((export_name("sha256_state"))) uint32_t* sha256_state(void) { return state; }
__attribute__((export_name("input"))) uint8_t* input(void) { return buffer; }
__attribute__((export_name("mixed"))) uint32_t* mixed_state(void) { return mixed; }

static const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#define ROTR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))

#define S0(x) (ROTR(x, 2) ^ ROTR(x, 13) ^ ROTR(x, 22))
#define S1(x) (ROTR(x, 6) ^ ROTR(x, 11) ^ ROTR(x, 25))
#define G0(x) (ROTR(x, 7) ^ ROTR(x, 18) ^ ((x) >> 3))
#define G1(x) (ROTR(x, 17) ^ ROTR(x, 19) ^ ((x) >> 10))
#define LOAD(i)                                                      \
  (((uint32_t)p[4 * (i)] << 24) | ((uint32_t)p[4 * (i) + 1] << 16) | \
   ((uint32_t)p[4 * (i) + 2] << 8) | (uint32_t)p[4 * (i) + 3])
// One round with the schedule word `w`; the eight working words are named in
// their order for this round, so rounds rotate names instead of values.
#define ROUND(a, b, c, d, e, f, g, h, k, w)                               \
  do {                                                                    \
    uint32_t t1 = (h) + S1(e) + (((e) & (f)) ^ (~(e) & (g))) + (k) + (w); \
    uint32_t t2 = S0(a) + (((a) & (b)) ^ ((a) & (c)) ^ ((b) & (c)));      \
    (d) += t1;                                                            \
    (h) = t1 + t2;                                                        \
  } while (0)
// The next schedule word in place, kept in a ring of 16.
#define NEXT(i) (w[(i)&15] += G1(w[((i)-2) & 15]) + w[((i)-7) & 15] + G0(w[((i)-15) & 15]))
#define EIGHT(i, W)                                      \
  ROUND(a, b, c, d, e, f, g, h, K[(i) + 0], W((i) + 0)); \
  ROUND(h, a, b, c, d, e, f, g, K[(i) + 1], W((i) + 1)); \
  ROUND(g, h, a, b, c, d, e, f, K[(i) + 2], W((i) + 2)); \
  ROUND(f, g, h, a, b, c, d, e, K[(i) + 3], W((i) + 3)); \
  ROUND(e, f, g, h, a, b, c, d, K[(i) + 4], W((i) + 4)); \
  ROUND(d, e, f, g, h, a, b, c, K[(i) + 5], W((i) + 5)); \
  ROUND(c, d, e, f, g, h, a, b, K[(i) + 6], W((i) + 6)); \
  ROUND(b, c, d, e, f, g, h, a, K[(i) + 7], W((i) + 7))
#define FIRST(i) (w[i] = LOAD(i))

/** Runs SHA-256's block function over `blocks` blocks of 64 bytes at the start of the input. */
__attribute__((export_name("sha256_blocks"))) void sha256_blocks(uint32_t blocks) {
  uint32_t h0 = state[0], h1 = state[1], h2 = state[2], h3 = state[3], h4 = state[4], h5 = state[5],
           h6 = state[6], h7 = state[7];
  const uint8_t* p = buffer;
  for (uint32_t n = 0; n < blocks; n++, p += 64) {
    uint32_t w[16];
    uint32_t a = h0, b = h1, c = h2, d = h3, e = h4, f = h5, g = h6, h = h7;
    EIGHT(0, FIRST);
    EIGHT(8, FIRST);
    EIGHT(16, NEXT);
    EIGHT(24, NEXT);
    EIGHT(32, NEXT);
    EIGHT(40, NEXT);
    EIGHT(48, NEXT);
    EIGHT(56, NEXT);
    h0 += a;
    h1 += b;
    h2 += c;
    h3 += d;
    h4 += e;
    h5 += f;
    h6 += g;
    h7 += h;
  }
  state[0] = h0;
  state[1] = h1;
  state[2] = h2;
  state[3] = h3;
  state[4] = h4;
  state[5] = h5;
  state[6] = h6;
  state[7] = h7;
}

/**
 * The text digest's mixing (../digest.ts, `Hash64.text`) over `length`
 * characters of 8-bit text at the start of the input, each byte one UTF-16
 * unit, taken two at a time; `length` is even. The two hashes are read from
 * and written back to `mixed()`.
 */
__attribute__((export_name("mix_pairs"))) void mix_pairs(uint32_t length) {
  uint32_t a = mixed[0], b = mixed[1];
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    uint32_t c = (uint32_t)buffer[i] | ((uint32_t)buffer[i + 1] << 16);
    a = (a ^ c) * 2654435761u;
    b = (b ^ c) * 1597334677u;
  }
  mixed[0] = a;
  mixed[1] = b;
}
