// The SM2 engine's exported functions, cross-checked with OpenSSL 3's own SM2.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <cstring>
#include <thread>
#include <vector>

#include "openssl_peer.h"
#include "smengine/sm2.h"
#include "smengine/sm3.h"

namespace {

using peer::Bytes;
using peer::Octets32;

// Adds delta to n one octet at a time from the least significant end, stopping once no carry or
// borrow is left. For a negative delta, v can drop below zero: if the last octet were 0x00 and
// delta -1, v = -1, the octet becomes 0xff and carry becomes -1 for the next octet up. The tests
// call it with delta from -2 to 0, to get n - 2, n - 1 and n.
Octets32 nPlus(int delta) {
    // n + delta for small delta, big-endian.
    Octets32 n = peer::curveConstants().n;
    int carry = delta;
    for (int i = 31; i >= 0 && carry != 0; --i) {
        int v = n[i] + carry;
        n[i] = static_cast<uint8_t>(v & 0xff);
        carry = v >> 8;  // arithmetic shift keeps a borrow negative
    }
    return n;
}

// e = SM3(Z || msg) with the default user ID, as the adapter computes it.
Bytes digestFor(const Octets32 &x, const Octets32 &y, const Bytes &msg) {
    // A key filled with the given coordinates; the first field is set to 256.
    sm2_public_key pub{256, {}, {}};
    std::memcpy(pub.x, x.data(), 32);
    std::memcpy(pub.y, y.data(), 32);
    Bytes e(32);
    // Passing a key and the default identity makes cal_sm3 hash Z before msg, so e is the digest
    // that signing and verifying expect. A null length output is accepted, as the SM3 tests also
    // check.
    EXPECT_EQ(cal_sm3(&pub, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH, msg.data(),
                      static_cast<int32_t>(msg.size()), e.data(), nullptr),
              0);
    return e;
}

// r and s as 32 big-endian octets, zeroed first, so a failed sign leaves zeros rather than stale
// bytes.
struct Signature {
    Octets32 r{}, s{};
};

// EXPECT rather than ASSERT: a failed sign is reported and the caller's own checks then fail on
// the zero signature.
Signature signWith(const peer::Sm2Key &key, const Bytes &e) {
    Signature sig;
    EXPECT_EQ(QP_SM2Sign(e.data(), static_cast<int32_t>(e.size()), key.d.data(), sig.r.data(), sig.s.data()),
              0);
    return sig;
}

// Returns QP_SM2Verify's code unchanged: the tests take 0 as accept and -1 as reject. Note the
// order: digest, r, s, then the key coordinates x and y.
int verifyWith(const Octets32 &x, const Octets32 &y, const Bytes &e, const Octets32 &r, const Octets32 &s) {
    return QP_SM2Verify(e.data(), static_cast<int32_t>(e.size()), r.data(), s.data(), x.data(), y.data());
}

TEST(Sm2Sign, OurSignaturesVerifyWithOpenSsl) {
    for (int i = 0; i < 12; ++i) {
        peer::Sm2Key key = peer::generate();
        // Lengths run 0, 37, 74, … so the first round signs an empty message.
        Bytes msg = peer::randomBytes(static_cast<size_t>(i) * 37);
        Bytes e = digestFor(key.x, key.y, msg);
        Signature sig = signWith(key, e);
        // OpenSSL hashes Z || msg itself: this also checks our Z for the default user ID.
        EXPECT_TRUE(peer::verify(key.pkey.get(), msg, sig.r, sig.s)) << i;
        // Also hands OpenSSL the digest e itself, separating a Z mismatch from a signing fault.
        EXPECT_TRUE(peer::verifyDigest(key.pkey.get(), e, sig.r, sig.s)) << i;
        EXPECT_EQ(verifyWith(key.x, key.y, e, sig.r, sig.s), 0) << i;
    }
}

TEST(Sm2Sign, OpenSslSignaturesVerifyWithUs) {
    for (int i = 0; i < 12; ++i) {
        peer::Sm2Key key = peer::generate();
        // Lengths 1 to 452, none empty.
        Bytes msg = peer::randomBytes(static_cast<size_t>(i) * 41 + 1);
        Signature sig;
        ASSERT_TRUE(peer::sign(key.pkey.get(), msg, sig.r, sig.s));
        EXPECT_EQ(verifyWith(key.x, key.y, digestFor(key.x, key.y, msg), sig.r, sig.s), 0) << i;
    }
}

// About one signature in 128 has an r or an s below 2^248; both ways must still agree.
TEST(Sm2Sign, ShortSignatureValuesInteroperate) {
    peer::Sm2Key key = peer::generate();
    bool shortR = false, shortS = false;
    // A leading zero octet has odd 1/256 per value, so 4000 tries miss one kind with odds near
    // e^-15. The loop ends early once both kinds are seen.
    for (int i = 0; i < 4000 && !(shortR && shortS); ++i) {
        Bytes msg = peer::randomBytes(16);
        Bytes e = digestFor(key.x, key.y, msg);
        Signature sig = signWith(key, e);
        bool r0 = sig.r[0] == 0, s0 = sig.s[0] == 0;
        // Only signatures with a short r or s are checked; ordinary ones are skipped.
        if (!r0 && !s0) continue;
        shortR |= r0;
        shortS |= s0;
        EXPECT_TRUE(peer::verify(key.pkey.get(), msg, sig.r, sig.s));
        EXPECT_EQ(verifyWith(key.x, key.y, e, sig.r, sig.s), 0);
    }
    EXPECT_TRUE(shortR && shortS);
}

// A thread keeps (1 + d)^-1 for its last few keys: more keys than it keeps, in turn, must each sign
// with their own.
TEST(Sm2Sign, KeysTakenInTurnEachSignWithTheirOwn) {
    std::vector<peer::Sm2Key> keys;
    for (int i = 0; i < 6; ++i) keys.push_back(peer::generate());
    for (int round = 0; round < 18; ++round) {
        // Since 5 ≡ -1 mod 6, the keys are visited 0, 5, 4, 3, 2, 1, 0, … so each key signs three
        // times, with five other keys used in between.
        const peer::Sm2Key &key = keys[(round * 5) % keys.size()];
        Bytes msg = peer::randomBytes(24);
        Signature sig = signWith(key, digestFor(key.x, key.y, msg));
        EXPECT_TRUE(peer::verify(key.pkey.get(), msg, sig.r, sig.s)) << round;
    }
}

TEST(Sm2Verify, RejectsEveryAlteration) {
    peer::Sm2Key key = peer::generate();
    Bytes e = digestFor(key.x, key.y, {'h', 'i'});
    Signature sig = signWith(key, e);
    ASSERT_EQ(verifyWith(key.x, key.y, e, sig.r, sig.s), 0);

    // bit / 8 picks the octet and bit % 8 the bit inside it, in big-endian octets. Bit 0 flips the
    // low bit of octet 0, and bit 255 flips 0x80 of octet 31.
    for (int bit : {0, 7, 100, 255}) {
        Bytes e2 = e;
        e2[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        Signature r2 = sig, s2 = sig;
        r2.r[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        s2.s[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        // Each single-bit change, in the digest, in r or in s, must be refused.
        EXPECT_EQ(verifyWith(key.x, key.y, e2, sig.r, sig.s), -1) << bit;
        EXPECT_EQ(verifyWith(key.x, key.y, e, r2.r, r2.s), -1) << bit;
        EXPECT_EQ(verifyWith(key.x, key.y, e, s2.r, s2.s), -1) << bit;
    }

    // nPlus(0) is n itself, the first value out of range for r and s.
    Octets32 zero{}, n = nPlus(0), nMinusS{};
    // r = n - s makes t = r + s = 0 mod n.
    {
        // n - s with OpenSSL numbers; since 0 < s < n, the result fits 32 octets and BN_bn2binpad
        // pads it with leading zeros.
        BIGNUM *nb = BN_bin2bn(n.data(), 32, nullptr), *sb = BN_bin2bn(sig.s.data(), 32, nullptr);
        BN_sub(nb, nb, sb);
        BN_bn2binpad(nb, nMinusS.data(), 32);
        BN_free(nb);
        BN_free(sb);
    }
    Octets32 yPlus1 = key.y;
    // Flips y's lowest bit, so y changes parity and the point is expected to leave the curve.
    yPlus1[31] ^= 1;
    // p itself as x: a coordinate must be below p to be accepted.
    Octets32 p = peer::curveConstants().p;
    struct Case {
        const char *what;
        Octets32 r, s, x, y;
    } cases[] = {
        {"r = 0", zero, sig.s, key.x, key.y},
        {"s = 0", sig.r, zero, key.x, key.y},
        {"r = n", n, sig.s, key.x, key.y},
        {"s = n", sig.r, n, key.x, key.y},
        {"r + s = n", nMinusS, sig.s, key.x, key.y},
        {"public key off the curve", sig.r, sig.s, key.x, yPlus1},
        {"coordinate not below p", sig.r, sig.s, p, key.y},
        {"other key", sig.r, sig.s, peer::generate().x, peer::generate().y},
    };
    // Every case keeps the digest e the signature was made for; only the named part differs.
    for (const Case &c : cases) EXPECT_EQ(verifyWith(c.x, c.y, e, c.r, c.s), -1) << c.what;
}

TEST(Sm2Sign, RefusesPrivateKeysOutsideTheRange) {
    Bytes e = peer::randomBytes(32);
    Octets32 zero{}, ones;
    ones.fill(0xff);
    Octets32 r, s;
    // Zero, n - 1, n and all-ones are refused. With d = n - 1, 1 + d is 0 mod n and has no
    // inverse.
    for (const Octets32 &d : {zero, nPlus(-1), nPlus(0), ones}) {
        r.fill(0x77);
        EXPECT_EQ(QP_SM2Sign(e.data(), 32, d.data(), r.data(), s.data()), -1) << peer::toHex(d.data(), 32);
    }
    // n - 2 is the largest key accepted.
    Octets32 largest = nPlus(-2);
    EXPECT_EQ(QP_SM2Sign(e.data(), 32, largest.data(), r.data(), s.data()), 0);
    // A null digest is refused even with a valid key.
    EXPECT_EQ(QP_SM2Sign(nullptr, 32, largest.data(), r.data(), s.data()), -1);
}

TEST(Sm2KeyPair, HasTheStoredFormAndIsAValidPair) {
    for (int i = 0; i < 16; ++i) {
        Octets32 d, x, y;
        ASSERT_EQ(sm2_gen_keypair(d.data(), x.data(), y.data()), 0);
        // Every generated d has its top bit set and a nonzero last octet.
        EXPECT_GE(d[0], 0x80);
        EXPECT_NE(d[31], 0x00);
        // OpenSSL accepts the pair only if the public point is [d]G on the curve.
        peer::PkeyPtr pkey = peer::keyFrom(d, x, y);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        // A return of 1 means OpenSSL found the pair consistent.
        EXPECT_EQ(EVP_PKEY_pairwise_check(ctx.get()), 1);
    }
}

TEST(Sm2Encrypt, InteroperatesWithOpenSslBothWays) {
    for (size_t len : {1u, 15u, 16u, 32u, 33u, 100u, 1000u}) {
        SCOPED_TRACE(testing::Message() << len << " octets");
        peer::Sm2Key key = peer::generate();
        Bytes msg = peer::randomBytes(len);

        // The ciphertext is the message length plus 96 octets: C1's two 32-octet coordinates, then
        // a 32-octet check value C3, then C2 of the message's length. The decrypt test's byte
        // offsets rely on this layout.
        Bytes ours(len + SM2_CIPHER_OVERHEAD);
        int32_t outLen = 0;
        ASSERT_EQ(QP_SM2Encrypt(msg.data(), static_cast<int32_t>(len), key.x.data(), key.y.data(),
                                ours.data(), &outLen),
                  0);
        EXPECT_EQ(outLen, static_cast<int32_t>(len + 96));
        Bytes back;
        ASSERT_TRUE(peer::decryptRaw(key.pkey.get(), ours, back));
        EXPECT_EQ(back, msg);

        Bytes theirs;
        ASSERT_TRUE(peer::encryptRaw(key.pkey.get(), msg, theirs));
        // OpenSSL's ciphertext is converted to the same raw layout by the peer, so the plaintext
        // length is again size - 96.
        Bytes plain(theirs.size() - 96);
        ASSERT_EQ(QP_SM2Decrypt(theirs.data(), static_cast<int32_t>(theirs.size()), key.d.data(),
                                plain.data(), &outLen),
                  0);
        EXPECT_EQ(outLen, static_cast<int32_t>(len));
        EXPECT_EQ(plain, msg);
    }
}

TEST(Sm2Decrypt, FailsWithoutReleasingPlaintext) {
    peer::Sm2Key key = peer::generate();
    Bytes msg = peer::randomBytes(16);
    // 112 = 16 message octets + 96.
    Bytes ct(112);
    int32_t len = 0;
    ASSERT_EQ(QP_SM2Encrypt(msg.data(), 16, key.x.data(), key.y.data(), ct.data(), &len), 0);
    ASSERT_EQ(len, 112);

    Bytes badC3 = ct, badC2 = ct, offCurve = ct;
    // Octet 69 lies in C3 (octets 64 to 95), octet 100 in C2 (from 96), and octet 63 is C1's last
    // y octet.
    badC3[64 + 5] ^= 0x01;
    badC2[100] ^= 0x80;
    offCurve[63] ^= 0x01;
    peer::Sm2Key other = peer::generate();
    struct Case {
        const char *what;
        const Bytes &ct;
        const Octets32 &d;
    } cases[] = {
        {"altered check value", badC3, key.d},
        {"altered ciphertext", badC2, key.d},
        {"C1 off the curve", offCurve, key.d},
        {"another key", ct, other.d},
    };
    for (const Case &c : cases) {
        // Output is filled with 0xcc and the length set to 99, so a failure must zero the length
        // and must not leave the message behind.
        Bytes out(16, 0xcc);
        int32_t outLen = 99;
        EXPECT_EQ(QP_SM2Decrypt(c.ct.data(), 112, c.d.data(), out.data(), &outLen), -1) << c.what;
        EXPECT_EQ(outLen, 0) << c.what;
        EXPECT_NE(out, msg) << c.what;
    }
    Bytes out(16);
    // Exactly 96 octets carries no C2 and is refused.
    EXPECT_EQ(QP_SM2Decrypt(ct.data(), 96, key.d.data(), out.data(), &len), -1);
    Octets32 zero{};
    EXPECT_EQ(QP_SM2Decrypt(ct.data(), 112, zero.data(), out.data(), &len), -1);
    // The untouched ciphertext still decrypts after the failed attempts.
    EXPECT_EQ(QP_SM2Decrypt(ct.data(), 112, key.d.data(), out.data(), &len), 0);
    EXPECT_EQ(out, msg);
}

TEST(Sm2Encrypt, RefusesBadInput) {
    peer::Sm2Key key = peer::generate();
    Bytes msg(8, 1), out(8 + 96);
    int32_t len = 0;
    Octets32 yBad = key.y;
    yBad[0] ^= 0x40;
    // Zero and negative message lengths are refused.
    EXPECT_EQ(QP_SM2Encrypt(msg.data(), 0, key.x.data(), key.y.data(), out.data(), &len), -1);
    EXPECT_EQ(QP_SM2Encrypt(msg.data(), -5, key.x.data(), key.y.data(), out.data(), &len), -1);
    // Setting bit 0x40 of y's top octet moves the point off the curve.
    EXPECT_EQ(QP_SM2Encrypt(msg.data(), 8, key.x.data(), yBad.data(), out.data(), &len), -1);
    // A null output buffer is refused.
    EXPECT_EQ(QP_SM2Encrypt(msg.data(), 8, key.x.data(), key.y.data(), nullptr, &len), -1);
}

TEST(Sm2Kdf, MatchesOpenSslX963KdfWithSm3) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "X963KDF", nullptr),
                                                          EVP_KDF_free);
    ASSERT_TRUE(kdf);
    Bytes z = peer::randomBytes(64);
    for (size_t octets : {1u, 16u, 31u, 32u, 33u, 64u, 100u}) {
        std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                      EVP_KDF_CTX_free);
        // A writable array because OSSL_PARAM_utf8_string takes a non-const pointer. With size 0
        // the length is taken from the string.
        char digest[] = "SM3";
        OSSL_PARAM params[] = {OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_octet_string(OSSL_KDF_PARAM_KEY, z.data(), z.size()),
                               OSSL_PARAM_END};
        Bytes expect(octets), got(octets);
        // X9.63 KDF with SM3 and no shared info; sm2_kdf takes its output length in bits, hence
        // octets * 8.
        ASSERT_EQ(EVP_KDF_derive(ctx.get(), expect.data(), octets, params), 1);
        ASSERT_EQ(sm2_kdf(z.data(), 64, static_cast<int32_t>(octets * 8), got.data()), 0);
        EXPECT_EQ(got, expect) << octets;
    }
    // A bit length that is not whole octets keeps only the leading bits of the last octet.
    Bytes whole(2), cut(2);
    ASSERT_EQ(sm2_kdf(z.data(), 64, 16, whole.data()), 0);
    // 12 bits gives one whole octet plus the top four bits of the second; mask 0xf0 keeps them.
    ASSERT_EQ(sm2_kdf(z.data(), 64, 12, cut.data()), 0);
    EXPECT_EQ(cut[0], whole[0]);
    EXPECT_EQ(cut[1], whole[1] & 0xf0);
    // A negative bit length is refused.
    EXPECT_EQ(sm2_kdf(z.data(), 64, -8, cut.data()), -1);
}

// The shared curve is built on first use; several threads arriving at once must all get it and
// may then sign and verify side by side.
TEST(Sm2Threads, FirstUseAndConcurrentCalls) {
    peer::Sm2Key key = peer::generate();
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                uint8_t e[32], r[32], s[32];
                // memset stores the low octet of t * 16 + i, so digests vary by thread and round.
                std::memset(e, t * 16 + i, sizeof e);
                if (QP_SM2Sign(e, 32, key.d.data(), r, s) != 0 ||
                    QP_SM2Verify(e, 32, r, s, key.x.data(), key.y.data()) != 0)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    // All threads are joined before failures is read.
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
