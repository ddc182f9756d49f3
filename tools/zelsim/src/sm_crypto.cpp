/*
 * Provides SM2 keys, signatures and encryption, SM3 hashing and SM4 block ciphering through
 * OpenSSL 3's EVP and parameter-builder interfaces. Keys built from raw scalars or points pass
 * through the OSSL_PARAM builder into fromParams. Decryption accepts DER or raw ciphertexts, and
 * converts the raw form to DER with a small local encoder before calling OpenSSL. Every function
 * creates and frees its own context through the owning pointer types, so no state is shared
 * between calls. Failures surface as null keys or nullopt rather than exceptions.
 */
#include "sm_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>

namespace zelsim {

namespace {

using PkeyCtx = common::PkeyCtxPtr;
using Bn = common::BnPtr;

// The recommended curve of GB/T 32918.5, as Z takes it.
constexpr uint8_t kCurveABGxGy[128] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0,
};

// The selection says which parts params carries: the key pair or only the public key. Any failure
// yields a null Pkey, and the wrappers free params and ctx either way.
Pkey fromParams(OSSL_PARAM_BLD *bld, int selection) {
    common::ParamPtr params(OSSL_PARAM_BLD_to_param(bld));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0)
        return nullptr;
    return Pkey(key);
}

// Checks a public point with OpenSSL's own key check, which includes the curve equation.
bool publicKeyValid(EVP_PKEY *key) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return ctx && EVP_PKEY_public_check(ctx.get()) == 1;
}

// Uses the short form below 128, then 81 n, then 82 followed by two octets. Example: 200 encodes
// as 81 C8, and 300 as 82 01 2C. The two-octet form holds lengths up to 65535.
void derLength(Bytes &out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
}

void derElement(Bytes &out, uint8_t tag, std::span<const uint8_t> content) {
    out.push_back(tag);
    derLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

// be must not be empty. Leading zeros are dropped but at least one octet is kept, and a 00 is
// prepended when the top bit is set so the INTEGER stays positive. Example: 00 00 9A 01 becomes 02
// 03 00 9A 01.
void derInteger(Bytes &out, std::span<const uint8_t> be) {
    size_t i = 0;
    while (i + 1 < be.size() && be[i] == 0) ++i;
    Bytes v;
    if (be[i] & 0x80) v.push_back(0);
    v.insert(v.end(), be.begin() + static_cast<long>(i), be.end());
    derElement(out, 0x02, v);
}

// C1 ‖ C3 ‖ C2 in the DER form OpenSSL decrypts.
Bytes rawToDer(std::span<const uint8_t> raw) {
    Bytes body;
    derInteger(body, raw.subspan(0, 32));
    derInteger(body, raw.subspan(32, 32));
    derElement(body, 0x04, raw.subspan(64, 32));
    derElement(body, 0x04, raw.subspan(96));
    Bytes out;
    derElement(out, 0x30, body);
    return out;
}

// The first decrypt call only reports a size, and the second fills the buffer. On failure the
// buffer is cleansed before it is dropped.
std::optional<Bytes> decryptDer(EVP_PKEY *key, std::span<const uint8_t> der) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &n, der.data(), der.size()) <= 0)
        return std::nullopt;
    Bytes out(n);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, der.data(), der.size()) <= 0) {
        wipe(out.data(), out.size());
        return std::nullopt;
    }
    out.resize(n);
    return out;
}

// Padding is switched off, so input must be whole 16-octet blocks. The output has 16 octets of
// headroom for CipherFinal, which adds nothing without padding. iv is null for ECB.
std::optional<Bytes> sm4Run(const EVP_CIPHER *cipher, const Block &key, const uint8_t *iv,
                            std::span<const uint8_t> in, bool encrypt) {
    if (in.size() % 16 != 0) return std::nullopt;
    common::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    Bytes out(in.size() + 16);
    int n1 = 0, n2 = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

}  // namespace

// Uses OPENSSL_cleanse so that the zeroing is not optimised away.
void wipe(void *p, size_t n) {
    OPENSSL_cleanse(p, n);
}

Pkey sm2Generate() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &key) <= 0)
        return nullptr;
    return Pkey(key);
}

// Rejects d = 0 and any d at or above the group order. The public point Q = d·G is computed here
// because the key-pair import is given both parts. Example: d = 1 gives the base point, as the
// tests check.
Pkey sm2FromPrivate(const Scalar &d) {
    common::EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    Bn priv(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
    if (!group || !priv || BN_is_zero(priv.get()) ||
        BN_cmp(priv.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return nullptr;
    common::EcPointPtr q(EC_POINT_new(group.get()));
    uint8_t pub[65];
    if (!q || EC_POINT_mul(group.get(), q.get(), priv.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, pub, sizeof pub, nullptr) !=
            65)
        return nullptr;
    common::ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub))
        return nullptr;
    return fromParams(bld.get(), EVP_PKEY_KEYPAIR);
}

// Normalises the point to the 65-octet 04 ‖ x ‖ y form. Other lengths, and 65-octet input not
// starting with 04, give null before OpenSSL is called.
Pkey sm2FromPublic(std::span<const uint8_t> point) {
    uint8_t pub[65];
    if (point.size() == 65 && point[0] == 0x04)
        std::memcpy(pub, point.data(), 65);
    else if (point.size() == 64) {
        pub[0] = 0x04;
        std::memcpy(pub + 1, point.data(), 64);
    } else {
        return nullptr;
    }
    common::ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub))
        return nullptr;
    Pkey key = fromParams(bld.get(), EVP_PKEY_PUBLIC_KEY);
    // The import alone is not relied on. The explicit public check turns an off-curve point into
    // null.
    if (key && !publicKeyValid(key.get())) return nullptr;
    return key;
}

std::optional<Scalar> sm2Private(EVP_PKEY *key) {
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return std::nullopt;
    Bn d(raw);
    Scalar out{};
    // BN_bn2binpad left-pads to 32 octets and fails on a value that needs more, so a short scalar
    // still fills the whole array.
    if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) != 32) return std::nullopt;
    return out;
}

std::optional<Point> sm2Public(EVP_PKEY *key) {
    uint8_t pub[65];
    size_t n = 0;
    // Only an uncompressed 65-octet encoding is accepted. The 04 prefix is stripped to give x ‖ y.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &n) != 1 || n != 65 ||
        pub[0] != 0x04)
        return std::nullopt;
    Point out;
    std::memcpy(out.data(), pub + 1, 64);
    return out;
}

// Hashes ENTL ‖ ID ‖ the curve table ‖ x ‖ y. ENTL is the ID length in bits as two big-endian
// octets: a 16-character ID gives 128 bits, or 00 80. If SM3 fails, the result is 32 zero octets.
std::array<uint8_t, 32> sm2Z(std::string_view id, const Point &pub) {
    const size_t bits = id.size() * 8;
    const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    MdCtx ctx = sm3Begin();
    sm3Update(ctx.get(), entl);
    sm3Update(ctx.get(), std::span(reinterpret_cast<const uint8_t *>(id.data()), id.size()));
    sm3Update(ctx.get(), kCurveABGxGy);
    sm3Update(ctx.get(), pub);
    return sm3Finish(ctx.get()).value_or(std::array<uint8_t, 32>{});
}

// e must already be the digest, since it is passed straight to EVP_PKEY_sign. The first call gives
// an upper bound, and the resize trims it to the actual DER length.
std::optional<Bytes> sm2SignDigest(EVP_PKEY *key, std::span<const uint8_t> e) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &n, e.data(), e.size()) <= 0)
        return std::nullopt;
    Bytes sig(n);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &n, e.data(), e.size()) <= 0) return std::nullopt;
    sig.resize(n);
    return sig;
}

// Only a result of exactly 1 counts as valid. Both a bad signature (0) and an error (negative)
// give false.
bool sm2VerifyDigest(EVP_PKEY *key, std::span<const uint8_t> e, std::span<const uint8_t> sig) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
           EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), e.data(), e.size()) == 1;
}

std::optional<Bytes> sm2Encrypt(EVP_PKEY *key, std::span<const uint8_t> plain) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) <= 0)
        return std::nullopt;
    Bytes out(n);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, plain.data(), plain.size()) <= 0) return std::nullopt;
    out.resize(n);
    return out;
}

// A leading 0x30 is tried as DER first. If that fails, the raw readings are still tried, since a
// raw x can also start with 0x30.
std::optional<Bytes> sm2Decrypt(EVP_PKEY *key, std::span<const uint8_t> cipher) {
    if (cipher.empty()) return std::nullopt;
    if (cipher[0] == 0x30)
        if (auto plain = decryptDer(key, cipher)) return plain;
    // C1 may come with or without its point-format octet; the C3 check tells which reading holds.
    if (cipher.size() > 97 && cipher[0] == 0x04)
        if (auto plain = decryptDer(key, rawToDer(cipher.subspan(1)))) return plain;
    // At most 96 octets cannot hold x, y, C3 and at least one octet of C2.
    if (cipher.size() <= 96) return std::nullopt;
    return decryptDer(key, rawToDer(cipher));
}

// If initialisation fails, a null context is returned. sm3Update and sm3Finish both reject null,
// so the failure surfaces at sm3Finish as nullopt.
MdCtx sm3Begin() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) != 1) ctx.reset();
    return ctx;
}

bool sm3Update(EVP_MD_CTX *ctx, std::span<const uint8_t> data) {
    return ctx && EVP_DigestUpdate(ctx, data.data(), data.size()) == 1;
}

std::optional<std::array<uint8_t, 32>> sm3Finish(EVP_MD_CTX *ctx) {
    std::array<uint8_t, 32> out{};
    unsigned n = 0;
    if (!ctx || EVP_DigestFinal_ex(ctx, out.data(), &n) != 1 || n != 32) return std::nullopt;
    return out;
}

std::optional<Bytes> sm4Ecb(const Block &key, std::span<const uint8_t> in, bool encrypt) {
    return sm4Run(EVP_sm4_ecb(), key, nullptr, in, encrypt);
}

// There is only an encrypting form, and it uses the same no-padding rule as sm4Ecb.
std::optional<Bytes> sm4CbcEncrypt(const Block &key, const Block &iv, std::span<const uint8_t> in) {
    return sm4Run(EVP_sm4_cbc(), key, iv.data(), in, true);
}

}  // namespace zelsim
