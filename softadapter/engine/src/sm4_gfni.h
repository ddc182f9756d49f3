// SM4 without any lookup table, on x86-64 processors with GFNI: the S-box is computed by GF(2^8)
// affine transforms around the inversion of the AES field, so no secret-dependent address ever
// reaches the cache. There is one version for AVX-512 and one for AVX2 (processors with GFNI but
// without AVX-512); sm4_core.cpp picks one when the processor has it.
//
// The round keys these functions take and make are not the standard's words but their image in
// the transformed domain the rounds work in (see sm4_gfni.cpp); they come from expandKey only and
// are never mixed with the portable code's keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace smengine {

struct Sm4GfniCode {
    const char *name;
    void (*expandKey)(const uint8_t key[16], uint32_t rk[32]);
    void (*block)(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]);
    void (*blocks)(const uint32_t rk[32], const uint8_t *in, uint8_t *out, size_t blocks);
    void (*cbcEncrypt)(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out, size_t blocks);
    void (*cbcDecrypt)(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out, size_t blocks);
    // The S-box as these instructions compute it, for all 256 inputs (for tests).
    void (*sboxTable)(uint8_t out[256]);
};

// Each version, or null where this processor (or its operating system) lacks its instructions.
const Sm4GfniCode *sm4GfniAvx512();
const Sm4GfniCode *sm4GfniAvx2();

}  // namespace smengine
