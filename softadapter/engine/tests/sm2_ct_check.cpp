// Run under valgrind's memcheck by the test "smengine_constant_time": signs and decrypts with the
// private key and the nonces marked undefined, so that memcheck reports any conditional jump or
// memory index that depends on them (the ctgrind technique). The engine itself declares defined
// only what its callers receive anyway (r, s, whether a check value matched, rejected draws).
// Exits non-zero on a wrong result; memcheck's own errors make valgrind exit with 1.
#include <openssl/rand.h>
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "sm2_mul.h"
#include "sm2_scalar.h"
#include "sm2_sign.h"
#include "smengine/sm2.h"

namespace {

bool secretNonce(uint8_t k[32], void *) {
    if (!smengine::randomBelow(smengine::kModN.m, k)) return false;
    VALGRIND_MAKE_MEM_UNDEFINED(k, 32);
    return true;
}

int fail(const char *what) {
    std::fprintf(stderr, "smengine_ct_check: %s\n", what);
    return 2;
}

}  // namespace

int main() {
    if (!RUNNING_ON_VALGRIND)
        std::fprintf(stderr, "smengine_ct_check: not under valgrind, nothing is checked\n");
    std::printf("field code: %s\n", smengine::fieldCodeName());
    uint8_t d[32], x[32], y[32];
    if (sm2_gen_keypair(d, x, y) != 0) return fail("key generation");

    // Several rounds, so that different keys' and nonces' digits are all seen.
    for (int round = 0; round < 4; ++round) {
        uint8_t e[32], r[32], s[32];
        if (RAND_bytes(e, sizeof e) != 1) return fail("random digest");
        VALGRIND_MAKE_MEM_UNDEFINED(d, 32);
        bool signedOk = smengine::signDigestWith(e, 32, d, secretNonce, nullptr, r, s);
        VALGRIND_MAKE_MEM_DEFINED(d, 32);
        if (!signedOk) return fail("sign");
        if (QP_SM2Verify(e, 32, r, s, x, y) != 0) return fail("our signature does not verify");

        uint8_t msg[48], ct[48 + SM2_CIPHER_OVERHEAD], back[48];
        int32_t ctLen = 0, backLen = 0;
        if (RAND_bytes(msg, sizeof msg) != 1) return fail("random message");
        if (QP_SM2Encrypt(msg, sizeof msg, x, y, ct, &ctLen) != 0) return fail("encrypt");
        VALGRIND_MAKE_MEM_UNDEFINED(d, 32);
        int32_t rc = QP_SM2Decrypt(ct, ctLen, d, back, &backLen);
        VALGRIND_MAKE_MEM_DEFINED(d, 32);
        VALGRIND_MAKE_MEM_DEFINED(back, sizeof back);  // the plaintext is the caller's to read
        if (rc != 0 || backLen != static_cast<int32_t>(sizeof msg) || std::memcmp(back, msg, sizeof msg) != 0)
            return fail("decrypt");
    }
    return 0;
}
