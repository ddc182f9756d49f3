/*
 * Implements the test-side peer on OpenSSL 3's EVP interface: hexadecimal and base64 conversion,
 * random octets, SM3 digests, SM4 in ECB or CBC, and SM2 keys built from raw points, with
 * verification and DER encryption. Primitives that a test needs to succeed throw
 * std::runtime_error on failure, while sm2Key and publicKeyFromText return null and verify returns
 * false, so the calling test reports the refusal itself. sm2Key is the shared path for keys:
 * publicKeyFromText strips the public-key text's prefix and hands it the point, and verify and
 * encryptDer work on the EVP_PKEY it yields.
 */
#include "testsupport/sm_peer.h"

#include <openssl/core_names.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace smpeer {

// Reads two characters per step, so "ABC" gives the single octet 0xAB.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Writes the high nibble, then the low one, so the octet 0x0F gives "0F", or "0f" when upper is
// false.
std::string toHex(const uint8_t *p, size_t n, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// RAND_bytes takes an int length and is not called for zero, so n = 0 returns an empty vector.
Bytes randomBytes(size_t n) {
    Bytes b(n);
    if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
    return b;
}

Bytes sm3(const Bytes &data) {
    // An SM3 digest is always 32 octets, so the buffer needs no resize after EVP_Digest.
    Bytes out(32);
    unsigned len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest");
    return out;
}

// The iv is passed as null when empty, which is what ECB needs. Without PKCS#7 padding, data that
// is not whole 16-octet blocks makes EVP_CipherFinal_ex fail and this throws.
Bytes sm4(bool cbc, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &data, bool pkcs7) {
    Ossl<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    // The 32 spare octets leave room for the padding block that encryption with PKCS#7 adds; the
    // resize below keeps only the n + fin octets actually written.
    Bytes out(data.size() + 32);
    int n = 0, fin = 0;
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                          iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &fin) != 1)
        throw std::runtime_error("EVP_Cipher");
    out.resize(static_cast<size_t>(n + fin));
    return out;
}

// The 0x80 is always added, so 3 octets become 16, and 16 octets become 32.
Bytes pad8000(Bytes data) {
    data.push_back(0x80);
    while (data.size() % 16) data.push_back(0);
    return data;
}

std::string base64(const Bytes &data) {
    // EVP_EncodeBlock writes 4 characters per 3 octets, rounded up, plus a terminating NUL; for 3
    // octets the buffer is 5 and n is 4, so the resize drops the NUL.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool unbase64(std::string_view text, Bytes &out) {
    // Text whose length is not a multiple of 4 is refused before any decoding.
    if (text.size() % 4 != 0) return false;
    out.assign(3 * text.size() / 4, 0);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as octets.
    size_t pad = 0;
    // For example "YWI=" decodes to n = 3 with one "=", leaving 2 octets.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

// The parameters are the SM2 group, the public point and, only when d is given, the private key,
// which also selects EVP_PKEY_KEYPAIR over EVP_PKEY_PUBLIC_KEY.
PkeyPtr sm2Key(const Bytes &point, const Bytes *d) {
    Ossl<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    Ossl<BIGNUM> priv(d ? BN_bin2bn(d->data(), static_cast<int>(d->size()), nullptr) : nullptr);
    // A d that BN_bin2bn cannot convert gives null rather than a public-only key.
    if (!bld || (d && !priv)) return nullptr;
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    if (priv) OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
    Ossl<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Ossl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return PkeyPtr(key);
}

PkeyPtr publicKeyFromText(std::string_view text) {
    // The length and digits are checked first, so fromHex only sees 136 hexadecimal characters,
    // which is 68 octets: 03 42 00 04 followed by the 64 octets of x and y.
    if (text.size() != 136 || text.find_first_not_of("0123456789ABCDEFabcdef") != std::string_view::npos)
        return nullptr;
    const Bytes der = fromHex(text);
    if (der[0] != 0x03 || der[1] != 0x42 || der[2] != 0x00 || der[3] != 0x04) return nullptr;
    // Dropping the first three octets keeps 04 || x || y, the 65-octet point sm2Key expects.
    return sm2Key(Bytes(der.begin() + 3, der.end()));
}

bool verify(EVP_PKEY *key, const Bytes &msg, const Bytes &derSignature) {
    Ossl<EVP_MD_CTX> md(EVP_MD_CTX_new());
    // The identity is set on the signature context after the digest init: OpenSSL refuses one
    // passed as an init parameter.
    EVP_PKEY_CTX *pctx = nullptr;
    return md && EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr) == 1 &&
           EVP_PKEY_CTX_set1_id(pctx, kDefaultUserId, sizeof kDefaultUserId - 1) == 1 &&
           EVP_DigestVerify(md.get(), derSignature.data(), derSignature.size(), msg.data(), msg.size()) == 1;
}

// The first EVP_PKEY_encrypt call with a null output only sets len to an upper bound; the second
// call sets it to the length actually written, which is why the vector is resized.
Bytes encryptDer(EVP_PKEY *key, const Bytes &msg) {
    Ossl<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, msg.data(), msg.size()) != 1)
        throw std::runtime_error("EVP_PKEY_encrypt");
    Bytes der(len);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &len, msg.data(), msg.size()) != 1)
        throw std::runtime_error("EVP_PKEY_encrypt");
    der.resize(len);
    return der;
}

}  // namespace smpeer
