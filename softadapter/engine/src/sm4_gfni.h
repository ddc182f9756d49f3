// SM4 without any lookup table, on x86-64 processors with GFNI and AVX-512: the S-box is computed
// by GF(2^8) affine transforms around the inversion of the AES field, so no secret-dependent
// address ever reaches the cache. sm4_core.cpp picks this code when the processor has it.
//
// The round keys these functions take and make are not the standard's words but their image in
// the transformed domain the rounds work in (see sm4_gfni.cpp); they come from sm4GfniExpandKey
// only and are never mixed with the portable code's keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace smengine {

// Whether this processor (and its operating system) runs the functions below.
bool sm4GfniSupported();

void sm4GfniExpandKey(const uint8_t key[16], uint32_t rk[32]);
void sm4GfniBlock(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]);
void sm4GfniBlocks(const uint32_t rk[32], const uint8_t *in, uint8_t *out, size_t blocks);
void sm4GfniCbcEncrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                       size_t blocks);
void sm4GfniCbcDecrypt(const uint32_t rk[32], uint8_t iv[16], const uint8_t *in, uint8_t *out,
                       size_t blocks);

// The S-box as these instructions compute it, for all 256 inputs (for tests).
void sm4GfniSboxTable(uint8_t out[256]);

} // namespace smengine
