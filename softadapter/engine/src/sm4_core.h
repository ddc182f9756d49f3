// The SM4 key schedule and block functions behind the ECB, CBC and MAC modes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace smengine {

// Round keys in the form the code chosen for this processor uses (the standard's words for the
// portable code, their transformed image for the accelerated one); only the functions below make
// and read them.
struct Sm4RoundKeys {
    uint32_t rk[32];
};

// Which code runs here ("GFNI/AVX-512", "GFNI/AVX2" or "portable"): fixed for the life of the
// process by the processor and the environment variable VEL_SM4_CODE (see sm4_core.cpp).
const char *sm4CodeName();

// Round keys for encryption; decryption uses the same keys in reverse order.
void sm4ExpandKey(const uint8_t key[16], Sm4RoundKeys &enc);
void sm4ReverseKeys(const Sm4RoundKeys &enc, Sm4RoundKeys &dec);

// One block, in and out may be the same.
void sm4Block(const Sm4RoundKeys &keys, const uint8_t in[16], uint8_t out[16]);

// `blocks` independent blocks, several at a time so that their rounds overlap; in and out may be
// the same buffer.
void sm4Blocks(const Sm4RoundKeys &keys, const uint8_t *in, uint8_t *out, size_t blocks);

// CBC chaining over `blocks` blocks; iv holds the last ciphertext block on return.
void sm4CbcEncrypt(const Sm4RoundKeys &enc, uint8_t iv[16], const uint8_t *in, uint8_t *out, size_t blocks);
void sm4CbcDecrypt(const Sm4RoundKeys &dec, uint8_t iv[16], const uint8_t *in, uint8_t *out, size_t blocks);

}  // namespace smengine
