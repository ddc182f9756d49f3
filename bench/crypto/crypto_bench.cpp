// Speed of the software adapter's engines against OpenSSL 3 (EVP), Botan 2 and libgcrypt, measured
// side by side in one run: for each case the rate of ours and of every peer that implements the
// operation, ours / OpenSSL, ours / best peer, and the target.
//
//   bench_crypto [seconds per case, default 1] [text: only the cases whose name holds it]
//
// Build it in a Release build without sanitizers (-DCMAKE_BUILD_TYPE=Release -DVEL_SANITIZE=OFF).
// Each case runs short batches of ours and of every peer in turn (the order rotating from round to
// round), timed in this thread's CPU time, and compares the best batch of each, so that the load of
// other processes on a shared machine does not decide a ratio. Every output is checked against
// OpenSSL before anything is timed.
//
// All sides do the same work per call: our SM4 interface takes the key with the data, so every
// peer sets its key on every call too. SM2 sign and verify include Z and SM3 of the message on
// every side (libgcrypt has no Z of its own: its calls hash Z || M with libgcrypt's SM3).
//
// SM4 runs on the best code the processor has (GFNI with AVX-512 or AVX2, no tables; else the
// portable byte-wise S-box); the header says which. VEL_SM4_CODE=avx2 or VEL_SM4_CODE=portable in
// the environment measures the slower versions.
#include <botan/auto_rng.h>
#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/ec_group.h>
#include <botan/hash.h>
#include <botan/pubkey.h>
#include <botan/sm2.h>
#include <botan/version.h>
#include <gcrypt.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sm4_core.h"
#include "smengine/smengine.h"
#include "testsupport/sm_peer.h"

namespace {

double secondsPerMeasurement = 1.0;
std::string only;  // run only the cases whose name contains this text

bool wanted(const std::string &name) {
    return only.empty() || name.find(only) != std::string::npos;
}

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using smpeer::randomBytes;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "bench_crypto: %s failed\n", what.c_str());
    std::exit(1);
}

void check(bool ok, const std::string &what) {
    if (!ok) die(what);
}

// CPU time of this thread: time the scheduler gives to other processes is not counted.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double timeBatch(const std::function<void()> &fn, long calls) {
    double start = threadSeconds();
    for (long i = 0; i < calls; ++i) fn();
    return threadSeconds() - start;
}

// Calls that take about two milliseconds.
long batchFor(const std::function<void()> &fn) {
    long calls = 1;
    while (timeBatch(fn, calls) < 0.002 && calls < (1L << 30)) calls *= 2;
    return calls;
}

enum Peer { kOpenSsl, kBotan, kGcrypt, kPeers };
const char *const kPeerNames[kPeers] = {"OpenSSL", "Botan", "gcrypt"};

struct Side {
    std::function<void()> fn;  // empty: the library does not implement the operation
    long calls = 0;
    double best = 0;  // best calls per second seen
};

// The machine is shared and its speed drifts within seconds, so every side runs in short batches in
// turn for the whole measuring time, the order rotating each round, and each side is judged by its
// best batch: the one least disturbed by other processes. sides[0] is ours.
void measure(std::vector<Side *> &sides) {
    std::vector<Side *> live;
    for (Side *s : sides)
        if (s->fn) {
            s->calls = batchFor(s->fn);
            live.push_back(s);
        }
    auto start = Clock::now();
    for (size_t round = 0;
         round < 8 || std::chrono::duration<double>(Clock::now() - start).count() < secondsPerMeasurement;
         ++round) {
        for (size_t i = 0; i < live.size(); ++i) {
            Side *s = live[(i + round) % live.size()];
            s->best = std::max(s->best, s->calls / timeBatch(s->fn, s->calls));
        }
    }
}

// One case: ours against whichever peers are given; prints the rates (per `unit`), ours / OpenSSL
// and ours / best peer, and whether the targets hold (a target of 0 is none).
struct Case {
    std::string name;
    double unit;  // rate multiplier: octets per call / 1e6 for MB/s, 1 for op/s
    const char *unitName;
    std::function<void()> ours;
    std::function<void()> peers[kPeers];
    double targetOpenSsl = 0, targetBest = 0;
};

void run(const Case &c) {
    if (!wanted(c.name)) return;
    Side ours{c.ours}, peers[kPeers];
    std::vector<Side *> sides{&ours};
    for (int p = 0; p < kPeers; ++p) {
        peers[p].fn = c.peers[p];
        sides.push_back(&peers[p]);
    }
    measure(sides);
    std::printf("%-26s %-5s %10.1f", c.name.c_str(), c.unitName, ours.best * c.unit);
    double bestPeer = 0;
    for (Side &p : peers) {
        if (p.fn)
            std::printf(" %10.1f", p.best * c.unit);
        else
            std::printf(" %10s", "-");
        bestPeer = std::max(bestPeer, p.best);
    }
    double vsOpenSsl = ours.best / peers[kOpenSsl].best, vsBest = ours.best / bestPeer;
    std::printf(" %7.2f %7.2f", vsOpenSsl, vsBest);
    bool met = vsOpenSsl >= c.targetOpenSsl && vsBest >= c.targetBest;
    std::string target;
    if (c.targetOpenSsl > 0) target += ">=" + std::to_string(c.targetOpenSsl).substr(0, 4) + " OpenSSL ";
    if (c.targetBest > 0) target += ">=" + std::to_string(c.targetBest).substr(0, 4) + " best ";
    if (!target.empty()) std::printf("  %s%s", target.c_str(), met ? "met" : "NOT MET");
    std::printf("\n");
    std::fflush(stdout);
}

// ---- SM3 ----

Bytes opensslSm3(const Bytes &msg) {
    Bytes out(32);
    unsigned len = 0;
    check(EVP_Digest(msg.data(), msg.size(), out.data(), &len, EVP_sm3(), nullptr) == 1, "OpenSSL SM3");
    return out;
}

void benchSm3() {
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    check(md != nullptr && ctx != nullptr, "SM3 fetch");
    std::unique_ptr<Botan::HashFunction> botan = Botan::HashFunction::create_or_throw("SM3");
    for (size_t len : {size_t{64}, size_t{1024}, size_t{1} << 20}) {
        std::string name =
            "SM3 " + (len >= 1024 ? std::to_string(len >> 10) + " KiB" : std::to_string(len) + " B");
        if (len == size_t{1} << 20) name = "SM3 1 MiB";
        if (!wanted(name)) continue;
        Bytes msg = randomBytes(len), want = opensslSm3(msg), out(32);
        uint8_t ours[32], bo[32], go[32];
        uint32_t ourLen = 0;
        unsigned outLen = 0;
        auto oursFn = [&] {
            cal_sm3(nullptr, nullptr, 0, msg.data(), static_cast<int32_t>(len), ours, &ourLen);
        };
        auto botanFn = [&] {
            botan->update(msg.data(), len);
            botan->final(bo);
        };
        auto gcryptFn = [&] { gcry_md_hash_buffer(GCRY_MD_SM3, go, msg.data(), len); };
        oursFn();
        botanFn();
        gcryptFn();
        check(std::memcmp(ours, want.data(), 32) == 0 && std::memcmp(bo, want.data(), 32) == 0 &&
                  std::memcmp(go, want.data(), 32) == 0,
              name + " output check");
        run({name,
             len / 1e6,
             "MB/s",
             oursFn,
             {[&] {
                  EVP_DigestInit_ex2(ctx, md, nullptr);
                  EVP_DigestUpdate(ctx, msg.data(), len);
                  EVP_DigestFinal_ex(ctx, out.data(), &outLen);
              },
              botanFn, gcryptFn},
             0,
             1.0});
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

// ---- SM4 ----

std::string sizeName(size_t len) {
    if (len >= (size_t{1} << 20)) return std::to_string(len >> 20) + " MiB";
    if (len >= 1024) return std::to_string(len >> 10) + " KiB";
    return std::to_string(len) + " B";
}

void benchSm4() {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    gcry_cipher_hd_t gecb = nullptr, gcbc = nullptr;
    check(ctx != nullptr && gcry_cipher_open(&gecb, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_ECB, 0) == 0 &&
              gcry_cipher_open(&gcbc, GCRY_CIPHER_SM4, GCRY_CIPHER_MODE_CBC, 0) == 0,
          "cipher contexts");
    std::unique_ptr<Botan::BlockCipher> bsm4 = Botan::BlockCipher::create_or_throw("SM4");
    std::unique_ptr<Botan::Cipher_Mode> bcbc =
        Botan::Cipher_Mode::create_or_throw("SM4/CBC/NoPadding", Botan::ENCRYPTION);
    const Bytes key = randomBytes(16), iv = randomBytes(16);

    struct Sm4Case {
        bool cbc;
        int enc;
        size_t len;
    };
    std::vector<Sm4Case> cases;
    for (size_t len :
         {size_t{16}, size_t{64}, size_t{1024}, size_t{64} << 10, size_t{1} << 20, size_t{16} << 20})
        cases.push_back({false, 1, len});
    cases.push_back({false, 0, 1024});
    cases.push_back({true, 1, 1024});
    cases.push_back({true, 0, 1024});

    for (const Sm4Case &sc : cases) {
        std::string name =
            std::string(sc.cbc ? "SM4-CBC " : "SM4-ECB ") + (sc.enc ? "enc " : "dec ") + sizeName(sc.len);
        if (!wanted(name)) continue;
        const size_t len = sc.len;
        const Bytes in = randomBytes(len);
        const Bytes want = smpeer::sm4(sc.cbc, sc.enc == 1, key, sc.cbc ? iv : Bytes{}, in);
        Bytes out(len + 16), bo(len), go(len);
        Botan::secure_vector<uint8_t> bbuf;
        int n = 0;
        const EVP_CIPHER *cipher = sc.cbc ? EVP_sm4_cbc() : EVP_sm4_ecb();
        std::function<void()> ours, openssl, botan, gcrypt;
        if (!sc.cbc) {
            ours = [&] { SM4_ECB(key.data(), in.data(), static_cast<int32_t>(len), out.data(), sc.enc); };
            botan = [&] {
                bsm4->set_key(key.data(), 16);
                if (sc.enc)
                    bsm4->encrypt_n(in.data(), bo.data(), len / 16);
                else
                    bsm4->decrypt_n(in.data(), bo.data(), len / 16);
            };
            gcrypt = [&] {
                gcry_cipher_setkey(gecb, key.data(), 16);
                if (sc.enc)
                    gcry_cipher_encrypt(gecb, go.data(), len, in.data(), len);
                else
                    gcry_cipher_decrypt(gecb, go.data(), len, in.data(), len);
            };
        } else {
            ours = [&] {
                uint8_t chain[16];
                std::memcpy(chain, iv.data(), 16);
                SM4_CBC(sc.enc, key.data(), chain, in.data(), static_cast<int32_t>(len), out.data());
            };
            gcrypt = [&] {
                gcry_cipher_setkey(gcbc, key.data(), 16);
                gcry_cipher_setiv(gcbc, iv.data(), 16);
                if (sc.enc)
                    gcry_cipher_encrypt(gcbc, go.data(), len, in.data(), len);
                else
                    gcry_cipher_decrypt(gcbc, go.data(), len, in.data(), len);
            };
            // Botan's CBC object has one direction; only encryption is compared with it.
            if (sc.enc)
                botan = [&] {
                    bcbc->set_key(key.data(), 16);
                    bcbc->start(iv.data(), 16);
                    bbuf.assign(in.begin(), in.end());
                    bcbc->finish(bbuf);
                };
        }
        openssl = [&] {
            EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), sc.enc, nullptr);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_CipherUpdate(ctx, out.data() + 0, &n, in.data(), static_cast<int>(len));
        };
        ours();
        check(std::equal(want.begin(), want.end(), out.begin()), name + " ours output check");
        gcrypt();
        check(go == want, name + " libgcrypt output check");
        if (botan) {
            botan();
            check(sc.cbc ? Bytes(bbuf.begin(), bbuf.end()) == want : bo == want,
                  name + " Botan output check");
        }
        run({name,
             len / 1e6,
             "MB/s",
             ours,
             {openssl, botan, gcrypt},
             sc.cbc && sc.enc ? 1.5 : 0,
             sc.cbc ? 0 : 1.0});
    }
    gcry_cipher_close(gecb);
    gcry_cipher_close(gcbc);
    EVP_CIPHER_CTX_free(ctx);
}

// ---- SM2 ----

smpeer::PkeyPtr opensslKey(const uint8_t d[32], const uint8_t x[32], const uint8_t y[32]) {
    Bytes point{0x04};
    point.insert(point.end(), x, x + 32);
    point.insert(point.end(), y, y + 32);
    const Bytes priv(d, d + 32);
    smpeer::PkeyPtr key = smpeer::sm2Key(point, &priv);
    check(key != nullptr, "OpenSSL SM2 key");
    return key;
}

// r || s of a DER signature, or empty when it does not parse.
Bytes rsOfDer(const Bytes &der) {
    const uint8_t *p = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr) return {};
    Bytes rs(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return rs;
}

Bytes derOfRs(const uint8_t *r, const uint8_t *s) {
    ECDSA_SIG *sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(r, 32, nullptr), BN_bin2bn(s, 32, nullptr));
    unsigned char *der = nullptr;
    int len = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + std::max(len, 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// C1 || C3 || C2 of OpenSSL's DER ciphertext SEQUENCE { x, y, C3, C2 }, and back.
struct RawCipher {
    static Bytes fromDer(const Bytes &der) {
        // Small fixed parser: lengths below 65536 and INTEGERs of at most 33 octets.
        size_t i = 0;
        auto len = [&]() -> size_t {
            size_t l = der.at(i++);
            if (l < 0x80) return l;
            size_t n = l & 0x7f, v = 0;
            while (n--) v = v << 8 | der.at(i++);
            return v;
        };
        check(der.at(i++) == 0x30, "ciphertext DER");
        len();
        Bytes out;
        for (int f = 0; f < 4; ++f) {
            uint8_t tag = der.at(i++);
            size_t l = len();
            Bytes v(der.begin() + static_cast<long>(i), der.begin() + static_cast<long>(i + l));
            i += l;
            if (tag == 0x02) {
                while (v.size() > 32) v.erase(v.begin());
                v.insert(v.begin(), 32 - v.size(), 0);
            }
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
};

// A digest e = SM3(Z || M) for the default user ID, with libgcrypt's own SM3.
void gcryptDigest(const Bytes &zInput, const Bytes &msg, uint8_t e[32]) {
    uint8_t z[32];
    gcry_md_hash_buffer(GCRY_MD_SM3, z, zInput.data(), zInput.size());
    gcry_md_hd_t h;
    gcry_md_open(&h, GCRY_MD_SM3, 0);
    gcry_md_write(h, z, 32);
    gcry_md_write(h, msg.data(), msg.size());
    std::memcpy(e, gcry_md_read(h, GCRY_MD_SM3), 32);
    gcry_md_close(h);
}

struct GcryptKey {
    gcry_sexp_t pub = nullptr, priv = nullptr;
    GcryptKey(const uint8_t d[32], const uint8_t x[32], const uint8_t y[32]) {
        uint8_t q[65] = {0x04};
        std::memcpy(q + 1, x, 32);
        std::memcpy(q + 33, y, 32);
        check(gcry_sexp_build(&pub, nullptr, "(public-key (ecc (curve sm2p256v1) (q %b)))", 65, q) == 0 &&
                  gcry_sexp_build(&priv, nullptr, "(private-key (ecc (curve sm2p256v1) (q %b) (d %b)))", 65,
                                  q, 32, d) == 0,
              "libgcrypt key");
    }
    ~GcryptKey() {
        gcry_sexp_release(pub);
        gcry_sexp_release(priv);
    }
};

Bytes sexpBytes(gcry_sexp_t s, const char *token) {
    gcry_sexp_t l = gcry_sexp_find_token(s, token, 0);
    if (l == nullptr) return {};
    size_t n = 0;
    const char *p = gcry_sexp_nth_data(l, 1, &n);
    Bytes out(p, p + n);
    gcry_sexp_release(l);
    return out;
}

Bytes pad32(Bytes v) {
    while (v.size() > 32 && v[0] == 0) v.erase(v.begin());
    v.insert(v.begin(), 32 - std::min<size_t>(32, v.size()), 0);
    return v;
}

void benchSm2() {
    bool any = false;
    for (const char *name : {"SM2 sign (Z, SM3, sign)", "SM2 verify (Z, SM3, verify)", "SM2 encrypt 32 B",
                             "SM2 decrypt 32 B", "SM2 key generation"})
        any = any || wanted(name);
    if (!any) return;
    uint8_t d[32], x[32], y[32];
    check(sm2_gen_keypair(d, x, y) == 0, "sm2_gen_keypair");
    const smpeer::PkeyPtr pkey = opensslKey(d, x, y);
    EVP_PKEY *key = pkey.get();
    sm2_public_key pub{256, {}, {}};
    std::memcpy(pub.x, x, 32);
    std::memcpy(pub.y, y, 32);
    const Bytes msg = randomBytes(64);
    static const char id[] = SM2_DEFAULT_ID;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    check(md != nullptr, "digest context");

    Botan::AutoSeeded_RNG rng;
    const Botan::EC_Group group("sm2p256v1");
    Botan::SM2_PrivateKey bkey(rng, group, Botan::BigInt(d, 32));
    Botan::PK_Signer bsigner(bkey, rng, std::string(id) + ",SM3", Botan::IEEE_1363);
    Botan::PK_Verifier bverifier(bkey, std::string(id) + ",SM3", Botan::IEEE_1363);
    GcryptKey gkey(d, x, y);
    // What Z hashes: ENTL || ID || a || b || Gx || Gy || x || y.
    Bytes zInput{0x00, 0x80};
    zInput.insert(zInput.end(), id, id + 16);
    for (const char *hex : {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
                            "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
                            "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
                            "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"}) {
        Bytes v = smpeer::fromHex(hex);
        zInput.insert(zInput.end(), v.begin(), v.end());
    }
    zInput.insert(zInput.end(), x, x + 32);
    zInput.insert(zInput.end(), y, y + 32);

    // Signing.
    uint8_t e[32], r[32], s[32];
    Bytes der(80), botanSig, gr, gs;
    size_t derLen = 0;
    auto oursSign = [&] {
        cal_sm3(&pub, id, SM2_DEFAULT_ID_LENGTH, msg.data(), 64, e, nullptr);
        check(QP_SM2Sign(e, 32, d, r, s) == 0, "QP_SM2Sign");
    };
    auto opensslSign = [&] {
        EVP_PKEY_CTX *pctx = nullptr;
        derLen = der.size();
        check(EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr) == 1 &&
                  EVP_PKEY_CTX_set1_id(pctx, id, SM2_DEFAULT_ID_LENGTH) == 1 &&
                  EVP_DigestSign(md, der.data(), &derLen, msg.data(), msg.size()) == 1,
              "OpenSSL sign");
    };
    auto botanSign = [&] { botanSig = bsigner.sign_message(msg, rng); };
    auto gcryptSign = [&] {
        uint8_t ge[32];
        gcryptDigest(zInput, msg, ge);
        gcry_sexp_t data = nullptr, sig = nullptr;
        check(gcry_sexp_build(&data, nullptr, "(data (flags sm2) (hash sm3 %b))", 32, ge) == 0 &&
                  gcry_pk_sign(&sig, data, gkey.priv) == 0,
              "libgcrypt sign");
        gr = pad32(sexpBytes(sig, "r"));
        gs = pad32(sexpBytes(sig, "s"));
        gcry_sexp_release(data);
        gcry_sexp_release(sig);
    };
    oursSign();
    botanSign();
    gcryptSign();
    check(smpeer::verify(key, msg, derOfRs(r, s)), "OpenSSL's check of our signature");
    check(botanSig.size() == 64 && smpeer::verify(key, msg, derOfRs(botanSig.data(), botanSig.data() + 32)),
          "OpenSSL's check of Botan's signature");
    check(smpeer::verify(key, msg, derOfRs(gr.data(), gs.data())),
          "OpenSSL's check of libgcrypt's signature");
    run({"SM2 sign (Z, SM3, sign)", 1, "op/s", oursSign, {opensslSign, botanSign, gcryptSign}, 10.0, 1.0});

    // Verification of one OpenSSL signature by every side.
    opensslSign();
    der.resize(derLen);
    const Bytes rs = rsOfDer(der);
    std::memcpy(r, rs.data(), 32);
    std::memcpy(s, rs.data() + 32, 32);
    auto oursVerify = [&] {
        cal_sm3(&pub, id, SM2_DEFAULT_ID_LENGTH, msg.data(), 64, e, nullptr);
        check(QP_SM2Verify(e, 32, r, s, x, y) == 0, "QP_SM2Verify");
    };
    auto opensslVerify = [&] {
        EVP_PKEY_CTX *pctx = nullptr;
        check(EVP_DigestVerifyInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr) == 1 &&
                  EVP_PKEY_CTX_set1_id(pctx, id, SM2_DEFAULT_ID_LENGTH) == 1 &&
                  EVP_DigestVerify(md, der.data(), der.size(), msg.data(), msg.size()) == 1,
              "OpenSSL verify");
    };
    auto botanVerify = [&] { check(bverifier.verify_message(msg, rs), "Botan verify"); };
    auto gcryptVerify = [&] {
        uint8_t ge[32];
        gcryptDigest(zInput, msg, ge);
        gcry_sexp_t data = nullptr, sig = nullptr;
        check(gcry_sexp_build(&data, nullptr, "(data (flags sm2) (hash sm3 %b))", 32, ge) == 0 &&
                  gcry_sexp_build(&sig, nullptr, "(sig-val (sm2 (r %b) (s %b)))", 32, r, 32, s) == 0 &&
                  gcry_pk_verify(sig, data, gkey.pub) == 0,
              "libgcrypt verify");
        gcry_sexp_release(data);
        gcry_sexp_release(sig);
    };
    run({"SM2 verify (Z, SM3, verify)",
         1,
         "op/s",
         oursVerify,
         {opensslVerify, botanVerify, gcryptVerify},
         4.0,
         1.0});

    // Encryption of 32 octets (a session key's size); each output is decrypted by OpenSSL.
    Bytes plain = randomBytes(32);
    // libgcrypt takes the message as a number and gives it back as one: no leading zero octet, and
    // no top bit that would make it come back with a sign octet in front.
    plain[0] = static_cast<uint8_t>((plain[0] & 0x7f) | 1);
    Bytes ours(32 + SM2_CIPHER_OVERHEAD), osslCt(256), botanCt, gcryptCt;
    size_t osslLen = 0;
    int32_t oursLen = 0;
    EVP_PKEY_CTX *ectx = EVP_PKEY_CTX_new(key, nullptr);
    check(ectx != nullptr && EVP_PKEY_encrypt_init(ectx) == 1 && EVP_PKEY_decrypt_init(ectx) == 1,
          "OpenSSL cipher context");
    Botan::PK_Encryptor_EME bencryptor(bkey, rng, "SM3");
    Botan::PK_Decryptor_EME bdecryptor(bkey, rng, "SM3");
    auto oursEncrypt = [&] {
        check(QP_SM2Encrypt(plain.data(), 32, x, y, ours.data(), &oursLen) == 0, "QP_SM2Encrypt");
    };
    auto opensslEncrypt = [&] {
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(key, nullptr);
        osslLen = osslCt.size();
        check(c != nullptr && EVP_PKEY_encrypt_init(c) == 1 &&
                  EVP_PKEY_encrypt(c, osslCt.data(), &osslLen, plain.data(), plain.size()) == 1,
              "OpenSSL encrypt");
        EVP_PKEY_CTX_free(c);
    };
    auto botanEncrypt = [&] { botanCt = bencryptor.encrypt(plain, rng); };
    auto gcryptEncrypt = [&] {
        gcry_sexp_t data = nullptr, ct = nullptr;
        check(gcry_sexp_build(&data, nullptr, "(data (flags sm2) (value %b))", static_cast<int>(plain.size()),
                              plain.data()) == 0 &&
                  gcry_pk_encrypt(&ct, data, gkey.pub) == 0,
              "libgcrypt encrypt");
        Bytes a = sexpBytes(ct, "a"), b = sexpBytes(ct, "b"), c2 = sexpBytes(ct, "c");
        gcryptCt.assign(a.begin() + 1, a.end());  // 04 || x || y
        gcryptCt.insert(gcryptCt.end(), b.begin(), b.end());
        gcryptCt.insert(gcryptCt.end(), c2.begin(), c2.end());
        gcry_sexp_release(data);
        gcry_sexp_release(ct);
    };
    auto opensslOpens = [&](const Bytes &raw, const std::string &who) {
        // Raw C1 || C3 || C2 to OpenSSL's DER and through its decryption.
        Bytes derCt;
        auto integer = [&](const uint8_t *v) {
            size_t skip = 0;
            while (skip < 31 && v[skip] == 0) ++skip;
            bool pad = v[skip] & 0x80;
            derCt.push_back(0x02);
            derCt.push_back(static_cast<uint8_t>(32 - skip + (pad ? 1 : 0)));
            if (pad) derCt.push_back(0);
            derCt.insert(derCt.end(), v + skip, v + 32);
        };
        integer(raw.data());
        integer(raw.data() + 32);
        derCt.push_back(0x04);
        derCt.push_back(32);
        derCt.insert(derCt.end(), raw.begin() + 64, raw.begin() + 96);
        derCt.push_back(0x04);
        derCt.push_back(static_cast<uint8_t>(raw.size() - 96));
        derCt.insert(derCt.end(), raw.begin() + 96, raw.end());
        if (derCt.size() < 0x80)
            derCt.insert(derCt.begin(), {0x30, static_cast<uint8_t>(derCt.size())});
        else
            derCt.insert(derCt.begin(), {0x30, 0x81, static_cast<uint8_t>(derCt.size())});
        Bytes back(256);
        size_t backLen = back.size();
        check(EVP_PKEY_decrypt(ectx, back.data(), &backLen, derCt.data(), derCt.size()) == 1 &&
                  Bytes(back.begin(), back.begin() + static_cast<long>(backLen)) == plain,
              "OpenSSL's decryption of " + who + " ciphertext");
    };
    oursEncrypt();
    botanEncrypt();
    gcryptEncrypt();
    opensslOpens(ours, "our");
    opensslOpens(RawCipher::fromDer(botanCt), "Botan's");
    opensslOpens(gcryptCt, "libgcrypt's");
    run({"SM2 encrypt 32 B",
         1,
         "op/s",
         oursEncrypt,
         {opensslEncrypt, botanEncrypt, gcryptEncrypt},
         4.0,
         1.0});

    // Decryption of one OpenSSL ciphertext by every side.
    opensslEncrypt();
    const Bytes osslDer(osslCt.begin(), osslCt.begin() + static_cast<long>(osslLen));
    const Bytes raw = RawCipher::fromDer(osslDer);
    Bytes back(256);
    Botan::secure_vector<uint8_t> botanBack;
    Bytes gcryptBack;
    auto oursDecrypt = [&] {
        check(QP_SM2Decrypt(raw.data(), static_cast<int32_t>(raw.size()), d, back.data(), &oursLen) == 0,
              "QP_SM2Decrypt");
    };
    auto opensslDecrypt = [&] {
        size_t backLen = back.size();
        check(EVP_PKEY_decrypt(ectx, back.data(), &backLen, osslDer.data(), osslDer.size()) == 1,
              "OpenSSL decrypt");
    };
    auto botanDecrypt = [&] { botanBack = bdecryptor.decrypt(osslDer); };
    auto gcryptDecrypt = [&] {
        gcry_sexp_t ct = nullptr, pt = nullptr;
        Bytes a{0x04};
        a.insert(a.end(), raw.begin(), raw.begin() + 64);
        check(gcry_sexp_build(&ct, nullptr, "(enc-val (flags sm2) (sm2 (a %b) (b %b) (c %b)))", 65, a.data(),
                              32, raw.data() + 64, static_cast<int>(raw.size() - 96), raw.data() + 96) == 0 &&
                  gcry_pk_decrypt(&pt, ct, gkey.priv) == 0,
              "libgcrypt decrypt");
        gcryptBack = sexpBytes(pt, "value");
        gcry_sexp_release(ct);
        gcry_sexp_release(pt);
    };
    oursDecrypt();
    check(oursLen == 32 && std::equal(plain.begin(), plain.end(), back.begin()), "our decryption");
    botanDecrypt();
    check(Bytes(botanBack.begin(), botanBack.end()) == plain, "Botan's decryption");
    gcryptDecrypt();
    check(gcryptBack == plain, "libgcrypt's decryption");
    run({"SM2 decrypt 32 B",
         1,
         "op/s",
         oursDecrypt,
         {opensslDecrypt, botanDecrypt, gcryptDecrypt},
         4.0,
         1.0});
    EVP_PKEY_CTX_free(ectx);

    // Key generation: ours is checked against OpenSSL's [d]G first.
    {
        uint8_t kd[32], kx[32], ky[32];
        check(sm2_gen_keypair(kd, kx, ky) == 0, "sm2_gen_keypair");
        EC_GROUP *g = EC_GROUP_new_by_curve_name(NID_sm2);
        EC_POINT *p = EC_POINT_new(g);
        BIGNUM *bd = BN_bin2bn(kd, 32, nullptr), *bx = BN_new(), *by = BN_new();
        uint8_t ox[32], oy[32];
        check(EC_POINT_mul(g, p, bd, nullptr, nullptr, nullptr) == 1 &&
                  EC_POINT_get_affine_coordinates(g, p, bx, by, nullptr) == 1 &&
                  BN_bn2binpad(bx, ox, 32) == 32 && BN_bn2binpad(by, oy, 32) == 32 &&
                  std::memcmp(ox, kx, 32) == 0 && std::memcmp(oy, ky, 32) == 0,
              "OpenSSL's check of our key pair");
        BN_free(bd);
        BN_free(bx);
        BN_free(by);
        EC_POINT_free(p);
        EC_GROUP_free(g);
    }
    auto oursKeygen = [&] {
        uint8_t kd[32], kx[32], ky[32];
        check(sm2_gen_keypair(kd, kx, ky) == 0, "sm2_gen_keypair");
    };
    auto opensslKeygen = [&] {
        EVP_PKEY *k = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        check(k != nullptr, "OpenSSL keygen");
        EVP_PKEY_free(k);
    };
    auto botanKeygen = [&] { Botan::SM2_PrivateKey k(rng, group); };
    auto gcryptKeygen = [&] {
        gcry_sexp_t params = nullptr, k = nullptr;
        check(gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve sm2p256v1)))") == 0 &&
                  gcry_pk_genkey(&k, params) == 0,
              "libgcrypt keygen");
        gcry_sexp_release(params);
        gcry_sexp_release(k);
    };
    run({"SM2 key generation", 1, "op/s", oursKeygen, {opensslKeygen, botanKeygen, gcryptKeygen}, 0, 1.0});

    EVP_MD_CTX_free(md);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) secondsPerMeasurement = std::atof(argv[1]);
    if (argc > 2) only = argv[2];
    if (secondsPerMeasurement <= 0) {
        std::fprintf(stderr, "usage: bench_crypto [seconds per case] [case name text]\n");
        return 2;
    }
    check(gcry_check_version(nullptr) != nullptr, "libgcrypt initialisation");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // Half a second of work first, so that the first case does not meet a core still leaving idle.
    {
        Bytes buf = randomBytes(4096);
        uint8_t out[32];
        auto until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until) cal_sm3(nullptr, nullptr, 0, buf.data(), 4096, out, nullptr);
    }
    std::printf("%s; Botan %s; libgcrypt %s\n", OpenSSL_version(OPENSSL_VERSION), Botan::short_version_cstr(),
                gcry_check_version(nullptr));
    std::printf("SM4 code: %s\n", smengine::sm4CodeName());
    std::printf("%-26s %-5s %10s %10s %10s %10s %7s %7s\n", "case", "unit", "ours", "OpenSSL", "Botan",
                "gcrypt", "/OpenSSL", "/best");
    benchSm3();
    benchSm4();
    benchSm2();
    return 0;
}
