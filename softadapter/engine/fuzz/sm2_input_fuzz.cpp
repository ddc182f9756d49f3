// The engine's functions that take bytes from outside: SM2 ciphertexts and signatures with their
// public keys, identities for Z, and padded blocks. The first octet picks the function; whatever
// the rest holds, a call must fail cleanly or succeed within its output, and padding must be
// judged exactly as PKCS #5 has it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "smengine/smengine.h"

namespace {

// A fixed key pair, so that seeds made for it (a valid ciphertext, a valid signature) reach the
// deep paths; d = 0x5A repeated, (x, y) = [d]G.
const uint8_t kD[32] = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                        0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                        0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};

// Copies up to n octets from the input, zero-filling what is missing.
void take(const uint8_t *&p, size_t &left, uint8_t *out, size_t n) {
    size_t k = left < n ? left : n;
    std::memcpy(out, p, k);
    std::memset(out + k, 0, n - k);
    p += k;
    left -= k;
}

// PKCS #5 padding: a last octet n of 1 to 16, no more than there are octets, and the last n
// octets all equal to n.
bool wellPadded(const uint8_t *b, size_t len) {
    if (len == 0) return false;
    const size_t n = b[len - 1];
    if (n < 1 || n > 16 || n > len) return false;
    for (size_t i = len - n; i < len; ++i)
        if (b[i] != n) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const uint8_t *p = data + 1;
    size_t left = size - 1;
    switch (data[0] % 4) {
        case 0: {  // C1 || C3 || C2 under the fixed key
            std::vector<uint8_t> out(left > 96 ? left - 96 : 1, 0xcc);
            int32_t len = -1;
            int32_t rc = QP_SM2Decrypt(p, static_cast<int32_t>(left), kD, out.data(), &len);
            if (rc == 0 && static_cast<size_t>(len) != left - 96) __builtin_trap();
            if (rc != 0 && len != 0) __builtin_trap();
            break;
        }
        case 1: {  // e, r, s, x, y
            uint8_t e[32], r[32], s[32], x[32], y[32];
            for (uint8_t *v : {e, r, s, x, y}) take(p, left, v, 32);
            QP_SM2Verify(e, 32, r, s, x, y);
            break;
        }
        case 2: {  // identity length, identity, x, y
            sm2_public_key pub{256, {}, {}};
            uint8_t n = 0;
            take(p, left, &n, 1);
            size_t idLen = n < left ? n : left;
            std::vector<char> id(p, p + idLen);
            p += idLen;
            left -= idLen;
            take(p, left, pub.x, 32);
            take(p, left, pub.y, 32);
            uint8_t digest[32];
            uint32_t dlen = 0;
            if (cal_sm3(&pub, id.data(), static_cast<int32_t>(idLen), p, static_cast<int32_t>(left), digest,
                        &dlen) != 0 ||
                dlen != 32)
                __builtin_trap();
            break;
        }
        default: {  // a decrypted block's padding, judged against the rule written out plainly
            uint32_t plain = 0;
            const int32_t rc = pkcs5_unpad(p, static_cast<uint32_t>(left), &plain);
            if ((rc == 0) != wellPadded(p, left)) __builtin_trap();
            if (rc == 0 && plain != left - p[left - 1]) __builtin_trap();
            // Whatever is padded unpads to itself.
            std::vector<uint8_t> padded(p, p + left);
            padded.resize(left + 16);
            uint32_t paddedLen = 0;
            if (pkcs5_pad(padded.data(), static_cast<uint32_t>(left), static_cast<uint32_t>(padded.size()),
                          &paddedLen) != 0 ||
                paddedLen % 16 != 0 || !wellPadded(padded.data(), paddedLen) ||
                pkcs5_unpad(padded.data(), paddedLen, &plain) != 0 || plain != left)
                __builtin_trap();
            break;
        }
    }
    return 0;
}
