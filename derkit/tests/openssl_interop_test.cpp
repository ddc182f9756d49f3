// derkit against OpenSSL 3 on this machine: what derkit writes OpenSSL reads as the same key, and
// what OpenSSL writes (keys, SM2 signatures, SM2 ciphertexts) derkit reads as the same numbers.
#include "test_util.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace derkit_test;

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Generates a fresh key with OpenSSL's one-call keygen, passing the curve name only when one is
// given, so generate("SM2") and generate("EC", "P-256") share one path; a failed keygen yields an
// empty pointer that the tests catch with ASSERT_TRUE.
PkeyPtr generate(const char *type, const char *curve = nullptr) {
    EVP_PKEY *k =
        curve ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, curve) : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    return PkeyPtr(k, EVP_PKEY_free);
}
// The RSA keygen takes the modulus size in bits as a size_t argument, so the width must reach it
// as size_t rather than int.
PkeyPtr generateRsa(size_t bits) {
    return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits), EVP_PKEY_free);
}

// A key parameter as big-endian octets, left-padded to width (0: minimal).
Bytes param(const EVP_PKEY *k, const char *name, size_t width = 0) {
    // Reads the parameter as a BIGNUM owned here, then writes it big-endian; with width 0 the
    // length is BN_num_bytes, so e = 65537 comes out as the 3 octets 01 00 01, while width 32
    // left-pads a 31-octet coordinate with one 00.
    BIGNUM *bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(k, name, &bn), 1) << name;
    BnPtr owned(bn, BN_free);
    const size_t n = width ? width : static_cast<size_t>(BN_num_bytes(bn));
    Bytes out(n);
    BN_bn2binpad(bn, out.data(), static_cast<int>(n));
    return out;
}

// Runs an OpenSSL i2d function with a null output pointer so that OpenSSL allocates the DER
// itself; a zero or negative length is reported as a test failure and gives empty bytes, and the
// allocation is released with OPENSSL_free either way.
template <class F>
Bytes i2d(F f, const EVP_PKEY *k) {
    unsigned char *der = nullptr;
    const int n = f(k, &der);
    EXPECT_GT(n, 0);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}
// Wraps the key in PKCS8_PRIV_KEY_INFO before encoding it; unlike i2d above, an encoding failure
// here just gives empty bytes with no test failure of its own.
Bytes pkcs8Of(const EVP_PKEY *k) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(EVP_PKEY2PKCS8(k),
                                                                                 PKCS8_PRIV_KEY_INFO_free);
    unsigned char *der = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// Parses a SubjectPublicKeyInfo; d2i advances p, so a local copy of the data pointer is used and
// the vector itself is left alone.
PkeyPtr readPublic(const Bytes &spki) {
    const unsigned char *p = spki.data();
    return PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), EVP_PKEY_free);
}
// Reads the type-specific private key form for the given type, such as the EC private key
// structure for EVP_PKEY_EC or PKCS #1 for EVP_PKEY_RSA.
PkeyPtr readPrivate(int type, const Bytes &der) {
    const unsigned char *p = der.data();
    return PkeyPtr(d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}
// d2i_AutoPrivateKey works out the key type from the DER itself, which is why PKCS #8 input from
// derkit goes through here instead of readPrivate.
PkeyPtr readPkcs8(const Bytes &der) {
    const unsigned char *p = der.data();
    return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
}

// Curve identifiers handed to derkit's ECC encoders, each with its own length, paired below with
// the OpenSSL curve of the same name.
const Bytes kP256Oid = hex("2A 86 48 CE 3D 03 01 07");
const Bytes kP384Oid = hex("2B 81 04 00 22");

}  // namespace

// The key's coordinates are fetched at a fixed width of 32 octets, so derkit always receives
// full-size X and Y even when a leading octet is zero.
TEST(OpenSslInterop, Sm2PublicKeyInfoReadsAsTheSameKey) {
    PkeyPtr key = generate("SM2");
    ASSERT_TRUE(key);
    const Bytes x = param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32),
                y = param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32);
    // 200 octets is only a working capacity; the vector is cut down to the length derkit reports.
    Bytes spki(200);
    uint32_t len = 0;
    ASSERT_EQ(ASN1_SM2_P8PubkeyEncode(x.data(), 32, y.data(), 32, spki.data(), &len), 0);
    spki.resize(len);

    PkeyPtr parsed = readPublic(spki);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(EVP_PKEY_eq(parsed.get(), key.get()), 1);
    EXPECT_EQ(toHex(spki), toHex(i2d(i2d_PUBKEY, key.get())));  // byte for byte what OpenSSL writes

    // The bare BIT STRING inside it is the public-key form of the adapters.
    unsigned char bx[32], by[32];
    uint32_t bxl, byl;
    // The last 68 octets of the key info are the BIT STRING: tag, length, unused-bits octet, then
    // the 65-octet uncompressed point (04, X, Y), so 3 + 65 = 68.
    ASSERT_EQ(ASN1_SM2_PubkeyDecode(bx, &bxl, by, &byl, spki.data() + spki.size() - 68, 68), 0);
    EXPECT_EQ(Bytes(bx, bx + bxl), x);
    EXPECT_EQ(Bytes(by, by + byl), y);
}

TEST(OpenSslInterop, Sm2PrivateKeyStructuresReadAsTheSameKey) {
    PkeyPtr key = generate("SM2");
    ASSERT_TRUE(key);
    const Bytes k = param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, 32);
    // Builds the uncompressed public point as 04 followed by X and Y, giving the 1 + 32 + 32 = 65
    // octets passed as the public key length below.
    const Bytes pub = cat(hex("04"), cat(param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32),
                                         param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32)));
    Bytes der(300);
    uint32_t len = 0;
    ASSERT_EQ(ASN1_SM2_X962PrikeyEncode(k.data(), 32, pub.data(), 65, der.data(), &len), 0);
    der.resize(len);
    // derkit's SM2 private key is read as an EC private key, and EVP_PKEY_eq then confirms it
    // matches the SM2 key generated above.
    PkeyPtr parsed = readPrivate(EVP_PKEY_EC, der);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(EVP_PKEY_eq(parsed.get(), key.get()), 1);
    EXPECT_EQ(param(parsed.get(), OSSL_PKEY_PARAM_PRIV_KEY, 32), k);

    // A PKCS #8 key that OpenSSL writes gives back the same scalar.
    const Bytes p8 = pkcs8Of(key.get());
    unsigned char scalar[32];
    uint32_t sl = 0;
    ASSERT_EQ(ASN1_SM2_P8PrikeyDecode(scalar, &sl, p8.data(), u32(p8.size())), 0);
    EXPECT_EQ(Bytes(scalar, scalar + sl), k);
    // The record is zero-initialized so that any field the decoder leaves unset stays predictable;
    // only the first 32 octets of rec.k are compared.
    EccPrivateKeyRecord rec{};
    ASSERT_EQ(ASN1_Der2EccPrikey(p8.data(), u32(p8.size()), &rec), 0);
    EXPECT_EQ(Bytes(rec.k, rec.k + 32), k);

    // derkit's own PKCS #8 carries the same scalar in the P1 form.
    Bytes ours(300);
    ASSERT_EQ(ASN1_SM2_P8PrikeyEncode(k.data(), 32, ours.data(), &len), 0);
    ours.resize(len);
    // The first 26 octets of derkit's PKCS #8 output are fixed for any 32-octet scalar, so they
    // are checked as a literal.
    EXPECT_EQ(toHex(Bytes(ours.begin(), ours.begin() + 26)),
              norm("30 3E 02 01 00 30 0C 06 08 2A 81 1C CF 55 01 82 2D 05 00 04 2B 30 29 02 01 01"));
    // The two octets right before the scalar are checked separately, followed by the 32-octet
    // scalar itself at offsets 28 through 59.
    EXPECT_EQ(toHex(Bytes(ours.begin() + 26, ours.begin() + 28)), "04 20");
    EXPECT_EQ(Bytes(ours.begin() + 28, ours.begin() + 60), k);
    // The same decoder that read OpenSSL's PKCS #8 must also read derkit's own, and the full 32
    // octets are compared.
    ASSERT_EQ(ASN1_SM2_P8PrikeyDecode(scalar, &sl, ours.data(), len), 0);
    EXPECT_EQ(Bytes(scalar, scalar + 32), k);
}

TEST(OpenSslInterop, EcKeysBothWays) {
    // size is the coordinate and scalar width per curve, 32 for P-256 and 48 for P-384, and it
    // sets both the padding of OpenSSL's numbers and the lengths passed to derkit.
    const struct {
        const char *curve;
        Bytes oid;
        size_t size;
    } curves[] = {{"P-256", kP256Oid, 32}, {"P-384", kP384Oid, 48}};
    for (const auto &c : curves) {
        SCOPED_TRACE(c.curve);
        PkeyPtr key = generate("EC", c.curve);
        ASSERT_TRUE(key);
        const Bytes k = param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, c.size);
        const Bytes x = param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, c.size);
        const Bytes y = param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, c.size);
        // Output buffers of 66 octets leave room above the widest coordinate tested here, which is
        // 48.
        unsigned char ok[66], ox[66], oy[66];
        uint32_t kl, xl, yl;

        // OpenSSL's forms decode to the numbers OpenSSL reports.
        const Bytes ecpk = i2d(i2d_PrivateKey, key.get());
        ASSERT_EQ(ASN1_ECC_X962PrikeyDecode(ok, &kl, ox, &xl, oy, &yl, ecpk.data(), u32(ecpk.size())), 0);
        EXPECT_EQ(Bytes(ok, ok + kl), k);
        EXPECT_EQ(Bytes(ox, ox + xl), x);
        EXPECT_EQ(Bytes(oy, oy + yl), y);
        const Bytes p8 = pkcs8Of(key.get());  // its inner key leaves the curve to the identifier
        ASSERT_EQ(ASN1_ECC_P8PrikeyDecode(ok, &kl, ox, &xl, oy, &yl, p8.data(), u32(p8.size())), 0);
        EXPECT_EQ(Bytes(ok, ok + kl), k);
        EXPECT_EQ(Bytes(oy, oy + yl), y);
        const Bytes spki = i2d(i2d_PUBKEY, key.get());
        ASSERT_EQ(ASN1_ECC_P8PubkeyDecode(ox, &xl, oy, &yl, spki.data(), u32(spki.size())), 0);
        // The decoded X length must equal the full curve width, so coordinates come back at full
        // size and are not shortened.
        EXPECT_EQ(xl, c.size);
        EXPECT_EQ(Bytes(ox, ox + xl), x);
        EXPECT_EQ(Bytes(oy, oy + yl), y);

        // derkit's forms read in OpenSSL as the same key.
        Bytes der(600);
        uint32_t len = 0;
        const uint32_t n = u32(c.size);
        const uint32_t ol = u32(c.oid.size());
        // derkit's X9.62 key is first compared with OpenSSL's encoding byte for byte and only
        // afterwards parsed, so both the exact form and the key's meaning are checked.
        ASSERT_EQ(ASN1_ECC_X962PrikeyEncode(c.oid.data(), ol, k.data(), n, x.data(), n, y.data(), n,
                                            der.data(), &len),
                  0);
        EXPECT_EQ(toHex(Bytes(der.begin(), der.begin() + len)), toHex(ecpk));
        PkeyPtr a = readPrivate(EVP_PKEY_EC, Bytes(der.begin(), der.begin() + len));
        ASSERT_TRUE(a);
        EXPECT_EQ(EVP_PKEY_eq(a.get(), key.get()), 1);
        // The der buffer and len are reused for each encoding, and each check reads only the first
        // len octets of the latest output.
        ASSERT_EQ(ASN1_ECC_P8PrikeyEncode(c.oid.data(), ol, k.data(), n, x.data(), n, y.data(), n, der.data(),
                                          &len),
                  0);
        PkeyPtr b = readPkcs8(Bytes(der.begin(), der.begin() + len));
        ASSERT_TRUE(b);
        EXPECT_EQ(EVP_PKEY_eq(b.get(), key.get()), 1);
        // The private scalar is checked on its own as well, because EVP_PKEY_eq on a key pair may
        // compare only the public parts.
        EXPECT_EQ(param(b.get(), OSSL_PKEY_PARAM_PRIV_KEY, c.size), k);
        ASSERT_EQ(ASN1_ECC_P8PubkeyEncode(c.oid.data(), ol, x.data(), n, y.data(), n, der.data(), &len), 0);
        EXPECT_EQ(toHex(Bytes(der.begin(), der.begin() + len)), toHex(spki));
    }
}

TEST(OpenSslInterop, RsaKeysDecodeToOpenSslsNumbers) {
    PkeyPtr key = generateRsa(2048);
    ASSERT_TRUE(key);
    // n and e are taken at their minimal widths; for the default exponent 65537, e is 3 octets.
    const Bytes n = param(key.get(), OSSL_PKEY_PARAM_RSA_N), e = param(key.get(), OSSL_PKEY_PARAM_RSA_E);
    const Bytes spki = i2d(i2d_PUBKEY, key.get());
    const Bytes pkcs1Pub = i2d(i2d_PublicKey, key.get());
    const Bytes pkcs1 = i2d(i2d_PrivateKey, key.get());
    const Bytes p8 = pkcs8Of(key.get());

    RsaPublicKeyRecord pub{};
    ASSERT_EQ(ASN1_RSA_PubkeyDecode(spki.data(), u32(spki.size()), &pub), 0);
    EXPECT_EQ(Bytes(pub.n, pub.n + n.size()), n);
    // Only the first e.size() octets of pub.e are compared, which shows this decoder stores e
    // left-aligned.
    EXPECT_EQ(Bytes(pub.e, pub.e + e.size()), e);  // left-aligned in this form
    ASSERT_EQ(QPDecodePublicKey(&pub, pkcs1Pub.data(), u32(pkcs1Pub.size())), 0);
    EXPECT_EQ(Bytes(pub.n, pub.n + n.size()), n);
    // After QPDecodePublicKey the same exponent sits right-aligned in 4 octets, 00 01 00 01, so
    // the two decoders fill pub.e differently.
    EXPECT_EQ(toHex(pub.e, 4), "00 01 00 01");

    // One 5000-octet buffer serves every conversion below; each result is compared against
    // OpenSSL's own form of the same key, with SPKI and PKCS #1 public form in both directions,
    // and PKCS #1 and PKCS #8 private forms in both directions.
    Bytes out(5000);
    uint32_t len = 0;
    ASSERT_EQ(QPEncodePublicKey(&pub, out.data(), &len), 0);
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + len)), toHex(pkcs1Pub));
    ASSERT_EQ(ASN1_RSA_PubkeyDecode_Card(spki.data(), u32(spki.size()), out.data(), &len), 0);
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + len)), toHex(pkcs1Pub));
    ASSERT_EQ(ASN1_RSA_PubkeyEncode(pkcs1Pub.data(), u32(pkcs1Pub.size()), out.data(), &len), 0);
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + len)), toHex(spki));
    ASSERT_EQ(ASN1_RSA_PrikeyEncode(pkcs1.data(), u32(pkcs1.size()), out.data(), &len), 0);
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + len)), toHex(p8));
    ASSERT_EQ(ASN1_RSA_PrikeyDecode(p8.data(), u32(p8.size()), out.data(), &len), 0);
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + len)), toHex(pkcs1));

    // Maps each OpenSSL RSA parameter to the offset of its field in derkit's record, so a single
    // loop can check all seven numbers.
    const struct {
        const char *name;
        size_t offset;
    } fields[] = {
        {OSSL_PKEY_PARAM_RSA_N, offsetof(RsaPrivateKeyRecord, n)},
        {OSSL_PKEY_PARAM_RSA_D, offsetof(RsaPrivateKeyRecord, d)},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, offsetof(RsaPrivateKeyRecord, p)},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, offsetof(RsaPrivateKeyRecord, q)},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, offsetof(RsaPrivateKeyRecord, dp)},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, offsetof(RsaPrivateKeyRecord, dq)},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, offsetof(RsaPrivateKeyRecord, qinv)},
    };
    // Both the PKCS #1 and the PKCS #8 private forms must decode into the same record.
    for (const Bytes *form : {&pkcs1, &p8}) {
        // make_unique value-initializes the record, so octets the decoder does not write stay
        // zero.
        auto rec = std::make_unique<RsaPrivateKeyRecord>();
        ASSERT_EQ(QPDecodePrivateKey(rec.get(), form->data(), u32(form->size())), 0);
        const auto *base = reinterpret_cast<const unsigned char *>(rec.get());
        for (const auto &f : fields) {
            const Bytes v = param(key.get(), f.name);
            // Each field is compared over the minimal length of OpenSSL's number starting at its
            // offset, which requires the values to be stored left-aligned.
            EXPECT_EQ(Bytes(base + f.offset, base + f.offset + v.size()), v) << f.name;
        }
        EXPECT_EQ(toHex(rec->e, 4), "00 01 00 01");

        // And the record written back is a key OpenSSL reads as the same.
        ASSERT_EQ(QPEncodePrivateKey(rec.get(), out.data(), &len), 0);
        const Bytes back(out.begin(), out.begin() + len);
        EXPECT_EQ(toHex(back), toHex(pkcs1));
        PkeyPtr parsed = readPrivate(EVP_PKEY_RSA, back);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(EVP_PKEY_eq(parsed.get(), key.get()), 1);
        // The record holds private key numbers, so it is wiped before unique_ptr frees it.
        OPENSSL_cleanse(rec.get(), sizeof *rec);
    }
}

namespace {

// An RSA key whose CRT coefficient ends in a zero octet: the value that a record without lengths
// would lose its last octet of. Found among pairs of small random primes.
PkeyPtr rsaKeyWithZeroEndingQinv() {
    // Makes one 256-bit prime per round and tries it against every earlier prime, so 400 rounds
    // give up to 400 × 399 / 2 = 79,800 pairs before giving up.
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    std::vector<BnPtr> primes;
    auto bn = [] { return BnPtr(BN_new(), BN_free); };
    for (int round = 0; round < 400; ++round) {
        BnPtr p = bn();
        if (!BN_generate_prime_ex2(p.get(), 256, 0, nullptr, nullptr, nullptr, ctx.get()))
            return {nullptr, EVP_PKEY_free};
        primes.push_back(std::move(p));
        const BIGNUM *q = primes.back().get();
        for (size_t i = 0; i + 1 < primes.size(); ++i) {
            const BIGNUM *p2 = primes[i].get();
            BnPtr qinv = bn();
            // BN_mod_word(qinv, 256) == 0 means the last octet of q^-1 mod p is 00; pairs without
            // an inverse or with any other last octet are skipped.
            if (!BN_mod_inverse(qinv.get(), q, p2, ctx.get()) || BN_mod_word(qinv.get(), 256) != 0) continue;
            // p = primes[i], q = the new prime, qinv = q^-1 mod p ends in 00.
            BnPtr n = bn(), e = bn(), d = bn(), phi = bn(), pm1 = bn(), qm1 = bn(), dp = bn(), dq = bn();
            BN_set_word(e.get(), 65537);
            BN_mul(n.get(), p2, q, ctx.get());
            BN_sub(pm1.get(), p2, BN_value_one());
            BN_sub(qm1.get(), q, BN_value_one());
            BN_mul(phi.get(), pm1.get(), qm1.get(), ctx.get());
            // When e shares a factor with φ there is no d, so the pair is dropped and the search
            // goes on.
            if (!BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get())) continue;
            BN_mod(dp.get(), d.get(), pm1.get(), ctx.get());
            BN_mod(dq.get(), d.get(), qm1.get(), ctx.get());
            std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                                OSSL_PARAM_BLD_free);
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get());
            // The earlier prime is FACTOR1 and the new one FACTOR2, which matches qinv = q^-1 mod
            // p as the coefficient.
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p2);
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q);
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
            // The parameter array is freed right after fromdata whether or not the import worked,
            // and the first key OpenSSL accepts is returned.
            OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld.get());
            CtxPtr pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
            EVP_PKEY *key = nullptr;
            const bool ok = EVP_PKEY_fromdata_init(pctx.get()) == 1 &&
                            EVP_PKEY_fromdata(pctx.get(), &key, EVP_PKEY_KEYPAIR, params) == 1;
            OSSL_PARAM_free(params);
            if (ok) return PkeyPtr(key, EVP_PKEY_free);
        }
    }
    // An empty pointer here means no matching pair was found, and the caller's ASSERT_TRUE then
    // fails the test.
    return {nullptr, EVP_PKEY_free};
}

}  // namespace

// PKCS #1 to record and back to PKCS #1 must come out identical, which holds only if the record
// keeps qinv's trailing 00 octet.
TEST(OpenSslInterop, RsaRecordKeepsACoefficientThatEndsInZero) {
    PkeyPtr key = rsaKeyWithZeroEndingQinv();
    ASSERT_TRUE(key);
    const Bytes pkcs1 = i2d(i2d_PrivateKey, key.get());
    auto rec = std::make_unique<RsaPrivateKeyRecord>();
    ASSERT_EQ(QPDecodePrivateKey(rec.get(), pkcs1.data(), u32(pkcs1.size())), 0);
    Bytes out(2000);
    uint32_t len = 0;
    ASSERT_EQ(QPEncodePrivateKey(rec.get(), out.data(), &len), 0);
    EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + len)), toHex(pkcs1));
}

TEST(OpenSslInterop, Sm2SignatureFromOpenSsl) {
    PkeyPtr key = generate("SM2");
    ASSERT_TRUE(key);
    const unsigned char msg[] = "message digest";
    // SM2 signatures are randomized, so eight signatures give r and s values of different minimal
    // lengths, such as 31 octets when the top octet is zero.
    for (int round = 0; round < 8; ++round) {  // r and s of varying lengths
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        ASSERT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key.get()), 1);
        size_t sigLen = 0;
        // The first call with a null buffer only reports the maximum length; the second call
        // signs, and its actual length can be shorter.
        ASSERT_EQ(EVP_DigestSign(md.get(), nullptr, &sigLen, msg, sizeof msg - 1), 1);
        Bytes sig(sigLen);
        ASSERT_EQ(EVP_DigestSign(md.get(), sig.data(), &sigLen, msg, sizeof msg - 1), 1);
        sig.resize(sigLen);

        unsigned char r[32], s[32];
        uint32_t rl = 0, sl = 0;
        // derkit's r and s lengths must equal BN_num_bytes of OpenSSL's own parse, so the decoder
        // returns minimal big-endian values with no padding.
        ASSERT_EQ(ASN1_SM2_SM2SignatureDecode(r, &rl, s, &sl, sig.data(), u32(sig.size())), 0);
        const unsigned char *p = sig.data();
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> es(
            d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())), ECDSA_SIG_free);
        ASSERT_TRUE(es);
        Bytes wantR(BN_num_bytes(ECDSA_SIG_get0_r(es.get()))),
            wantS(BN_num_bytes(ECDSA_SIG_get0_s(es.get())));
        BN_bn2bin(ECDSA_SIG_get0_r(es.get()), wantR.data());
        BN_bn2bin(ECDSA_SIG_get0_s(es.get()), wantS.data());
        EXPECT_EQ(Bytes(r, r + rl), wantR);
        EXPECT_EQ(Bytes(s, s + sl), wantS);

        // Right-aligned in 32 octets, as the adapters hold them, r and s encode to the same DER.
        Bytes r32(32, 0), s32(32, 0);
        // Right-alignment puts a 31-octet r at offset 1 of r32, leaving a leading 00.
        std::memcpy(r32.data() + 32 - rl, r, rl);
        std::memcpy(s32.data() + 32 - sl, s, sl);
        Bytes again(80);
        uint32_t len = 0;
        ASSERT_EQ(ASN1_SM2_SM2SignatureEncode(r32.data(), 32, s32.data(), 32, again.data(), &len), 0);
        again.resize(len);
        // Re-encoding the padded values must reproduce OpenSSL's DER exactly, so the encoder has
        // to drop the 00 padding and write minimal INTEGERs.
        EXPECT_EQ(toHex(again), toHex(sig));
    }
}

TEST(OpenSslInterop, Sm2CiphertextFromOpenSslAndBack) {
    PkeyPtr key = generate("SM2");
    ASSERT_TRUE(key);
    const Bytes plain = hex("00112233445566778899AABBCCDDEEFF0123456789");
    CtxPtr enc(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_encrypt_init(enc.get()), 1);
    size_t cl = 0;
    // The encryption is sized first and then performed; the final ciphertext length replaces the
    // estimate.
    ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), nullptr, &cl, plain.data(), plain.size()), 1);
    Bytes ct(cl);
    ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), ct.data(), &cl, plain.data(), plain.size()), 1);
    ct.resize(cl);

    unsigned char x[32], y[32], h[32];
    // No part of the ciphertext can be longer than the whole of it, so ct.size() is enough room
    // for C2.
    Bytes c(ct.size());
    uint32_t xl, yl, hl, cLen;
    ASSERT_EQ(ASN1_SM2_SM2CipherDecode(x, &xl, y, &yl, h, &hl, c.data(), &cLen, ct.data(), u32(ct.size())),
              0);
    EXPECT_EQ(hl, 32u);
    // C2 must be exactly as long as the 21-octet plaintext, and the hash part must be 32 octets.
    EXPECT_EQ(cLen, plain.size());

    // C1 is a point of the SM2 curve.
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_sm2),
                                                              EC_GROUP_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> c1(EC_POINT_new(group.get()), EC_POINT_free);
    BnPtr bx(BN_bin2bn(x, static_cast<int>(xl), nullptr), BN_free),
        by(BN_bin2bn(y, static_cast<int>(yl), nullptr), BN_free);
    // Rebuilding C1 from the decoded coordinates on the SM2 group and checking it lies on the
    // curve confirms X and Y were split correctly.
    ASSERT_EQ(EC_POINT_set_affine_coordinates(group.get(), c1.get(), bx.get(), by.get(), nullptr), 1);
    EXPECT_EQ(EC_POINT_is_on_curve(group.get(), c1.get(), nullptr), 1);

    // Written again by derkit from 32-octet coordinates, OpenSSL decrypts it to the plaintext.
    Bytes x32(32, 0), y32(32, 0);
    // Coordinates shorter than 32 octets are right-aligned with leading zeros, in the same way as
    // r and s in the signature test.
    std::memcpy(x32.data() + 32 - xl, x, xl);
    std::memcpy(y32.data() + 32 - yl, y, yl);
    // Sixteen spare octets above OpenSSL's length keep room in case derkit's encoding comes out
    // longer.
    Bytes again(ct.size() + 16);
    uint32_t len = 0;
    ASSERT_EQ(
        ASN1_SM2_SM2CipherEncode(x32.data(), 32, y32.data(), 32, h, hl, c.data(), cLen, again.data(), &len),
        0);
    again.resize(len);
    // The re-encoding must match OpenSSL's ciphertext byte for byte before OpenSSL is asked to
    // decrypt it.
    EXPECT_EQ(toHex(again), toHex(ct));
    CtxPtr dec(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
    size_t pl = 0;
    ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), nullptr, &pl, again.data(), again.size()), 1);
    Bytes out(pl);
    ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), out.data(), &pl, again.data(), again.size()), 1);
    out.resize(pl);
    EXPECT_EQ(out, plain);
}

TEST(OpenSslInterop, ExplicitCurveParametersAreAConsistentCurve) {
    // The example curve written by ASN1_EccPubkey2Der: G lies on it and has order n.
    EccPublicKeyRecord rec{};
    unsigned char der[400];
    uint32_t len = 0;
    ASSERT_EQ(ASN1_EccPubkey2Der(&rec, der, &len), 0);
    Anybuf *outer = nullptr, *alg = nullptr, *params = nullptr, *field = nullptr, *ab = nullptr;
    ASSERT_EQ(ASN1_WriteSequenceFromDERBytes(der, len, &outer), 0);
    ASSERT_EQ(ASN1_ReadSequence(outer, &alg), 0);
    // The parameters are located purely by position through ->next hops, so any change in the
    // element order written by ASN1_EccPubkey2Der moves every lookup below.
    ASSERT_EQ(ASN1_ReadSequence(alg->next, &params), 0);
    ASSERT_EQ(ASN1_ReadSequence(params->next, &field), 0);
    ASSERT_EQ(ASN1_ReadSequence(params->next->next, &ab), 0);
    // Reads an INTEGER's octets into an 80-octet buffer and turns them into a BIGNUM, so a
    // minimal-length or zero-padded value gives the same number.
    auto content = [](const Anybuf *e) {
        unsigned char buf[80];
        uint32_t n = 0;
        EXPECT_EQ(ASN1_ReadIntegerArrayToBytes(e, buf, &n), 0);
        return BnPtr(BN_bin2bn(buf, static_cast<int>(n), nullptr), BN_free);
    };
    BnPtr p = content(field->next), a = content(ab), b = content(ab->next),
          n = content(params->next->next->next->next);
    unsigned char g[80];
    uint32_t gl = 0;
    ASSERT_EQ(ASN1_ReadOctetStringToBytes(params->next->next->next, g, &gl), 0);
    // The base point must be uncompressed, 04 followed by 32-octet X and Y, which is why gx is
    // read from g+1 and gy from g+33.
    ASSERT_EQ(gl, 65u);
    BnPtr gx(BN_bin2bn(g + 1, 32, nullptr), BN_free), gy(BN_bin2bn(g + 33, 32, nullptr), BN_free);

    // OpenSSL builds a prime-field curve from p, a and b; a null result means OpenSSL rejected
    // those values.
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
        EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr), EC_GROUP_free);
    ASSERT_TRUE(group);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> G(EC_POINT_new(group.get()), EC_POINT_free),
        nG(EC_POINT_new(group.get()), EC_POINT_free);
    ASSERT_EQ(EC_POINT_set_affine_coordinates(group.get(), G.get(), gx.get(), gy.get(), nullptr), 1);
    EXPECT_EQ(EC_POINT_is_on_curve(group.get(), G.get(), nullptr), 1);
    // n·G coming out as the point at infinity shows that the written order n is a multiple of G's
    // order.
    ASSERT_EQ(EC_POINT_mul(group.get(), nG.get(), nullptr, G.get(), n.get(), nullptr), 1);
    EXPECT_EQ(EC_POINT_is_at_infinity(group.get(), nG.get()), 1);
    for (Anybuf *l : {outer, alg, params, field, ab}) ASN1_FreeAnybuf(l);
}
