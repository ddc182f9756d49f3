#include "ossl_peer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace ossl {

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using PctxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

}  // namespace

Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string toHex(const uint8_t *p, size_t n, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

Bytes randomBytes(size_t n) {
    Bytes b(n);
    if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
    return b;
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes sm3(const Bytes &data) {
    Bytes out(32);
    unsigned len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sm3(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest");
    return out;
}

Bytes sm4(bool cbc, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &data, bool pkcs5) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 32);
    int n = 0, fin = 0;
    if (EVP_CipherInit_ex(ctx.get(), cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, key.data(),
                          iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs5 ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &fin) != 1)
        throw std::runtime_error("EVP_Cipher");
    out.resize(static_cast<size_t>(n + fin));
    return out;
}

Bytes masterKey(std::string_view passphrase) {
    const Bytes h = sm3(bytesOf(passphrase));
    Bytes key(16);
    for (size_t i = 0; i < 16; ++i) key[i] = h[i] ^ h[16 + i];
    return key;
}

std::string base64(const Bytes &data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool unbase64(std::string_view text, Bytes &out) {
    if (text.size() % 4 != 0) return false;
    out.assign(3 * text.size() / 4, 0);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as octets.
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

PkeyPtr publicKeyFromText(std::string_view text) {
    const Bytes der = fromHex(text);
    if (der.size() != 68 || der[0] != 0x03 || der[1] != 0x42 || der[2] != 0x00 || der[3] != 0x04)
        throw std::runtime_error("not a public-key text");
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, der.data() + 3, 65);
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                  OSSL_PARAM_free);
    PctxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw std::runtime_error("OpenSSL rejected the key");
    return PkeyPtr(key);
}

Bytes publicPointOf(const Bytes &d) {
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> g(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> k(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr), BN_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(g.get()), EC_POINT_free);
    if (!g || !k || !p || EC_POINT_mul(g.get(), p.get(), k.get(), nullptr, nullptr, nullptr) != 1)
        throw std::runtime_error("EC_POINT_mul");
    Bytes out(65);
    if (EC_POINT_point2oct(g.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) != 65)
        throw std::runtime_error("EC_POINT_point2oct");
    return out;
}

bool verify(EVP_PKEY *key, const Bytes &msg, const Bytes &derSignature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX *pctx = nullptr;
    static const char id[] = "1234567812345678";
    // OpenSSL's own default identity is empty; the system signs with the SM2 default user ID.
    return md && EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr) == 1 &&
           EVP_PKEY_CTX_set1_id(pctx, id, sizeof id - 1) == 1 &&
           EVP_DigestVerify(md.get(), derSignature.data(), derSignature.size(), msg.data(), msg.size()) == 1;
}

Bytes encryptDer(EVP_PKEY *key, const Bytes &msg) {
    PctxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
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

}  // namespace ossl
