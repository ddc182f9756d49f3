// Speed of the software adapter's engines against OpenSSL 3's SM2, SM3 and SM4 (EVP), measured
// side by side in one run, and the ratios against the targets.
//
//   bench_crypto [seconds per case, default 1] [text: only the cases whose name holds it]
//
// Build it in a Release build without sanitizers (-DCMAKE_BUILD_TYPE=Release -DVEL_SANITIZE=OFF).
// Each case alternates short batches of ours and OpenSSL's, timed in this thread's CPU time, and
// compares the best batch of each side, so that the load of other processes on a shared machine
// does not decide a ratio. Both sides do the same work per call: SM4 calls re-key for each 1 KiB
// (our interface takes the key with the data), and the ratio is also shown against OpenSSL with
// the key set once. SM2 sign and verify include Z and SM3 of the message on both sides.
//
// SM4 runs on the best code the processor has (GFNI with AVX-512 or AVX2, no tables; else the
// portable byte-wise S-box); the header says which. VEL_SM4_CODE=avx2 or VEL_SM4_CODE=portable in
// the environment measures the slower versions.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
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

struct Result {
    double ours = 0, peer = 0;  // best calls per second seen
    double ratio = 0;           // ours / peer from those best rates
};

// The machine is shared and its speed drifts within seconds, so ours and the peer run in short
// alternating batches (ABBA order) for the whole measuring time, and each side is judged by its
// best batch: the one least disturbed by other processes.
Result compare(const std::function<void()> &ours, const std::function<void()> &peer) {
    long oursCalls = batchFor(ours), peerCalls = batchFor(peer);
    Result r;
    auto start = Clock::now();
    for (int pair = 0;
         pair < 8 || std::chrono::duration<double>(Clock::now() - start).count() < secondsPerMeasurement;
         ++pair) {
        double to, tp;
        if (pair % 2 == 0) {
            to = timeBatch(ours, oursCalls);
            tp = timeBatch(peer, peerCalls);
        } else {
            tp = timeBatch(peer, peerCalls);
            to = timeBatch(ours, oursCalls);
        }
        r.ours = std::max(r.ours, oursCalls / to);
        r.peer = std::max(r.peer, peerCalls / tp);
    }
    r.ratio = r.ours / r.peer;
    return r;
}

void row(const char *name, double unit, const char *unitName, const Result &r, double target,
         const Result *keyedOnce = nullptr) {
    double ratio = r.ratio;
    std::printf("%-28s %12.1f %12.1f %-6s %6.2f", name, r.ours * unit, r.peer * unit, unitName, ratio);
    if (keyedOnce) std::printf("  (%.2f vs OpenSSL keyed once)", keyedOnce->ratio);
    std::printf("   target %.1f %s\n", target, ratio >= target ? "met" : "NOT MET");
}

void die(const char *what) {
    std::fprintf(stderr, "bench_crypto: %s failed\n", what);
    std::exit(1);
}

using smpeer::randomBytes;

void benchSm3() {
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) die("SM3 fetch");
    for (size_t len : {16u, 1024u, 8192u}) {
        std::string name = "SM3 " + std::to_string(len) + " B";
        if (!wanted(name)) continue;
        std::vector<uint8_t> msg = randomBytes(len);
        uint8_t out[32];
        unsigned outLen = 0;
        uint32_t ourLen = 0;
        Result r = compare(
            [&] { cal_sm3(nullptr, nullptr, 0, msg.data(), static_cast<int32_t>(len), out, &ourLen); },
            [&] {
                EVP_DigestInit_ex2(ctx, md, nullptr);
                EVP_DigestUpdate(ctx, msg.data(), len);
                EVP_DigestFinal_ex(ctx, out, &outLen);
            });
        row(name.c_str(), len / 1e6, "MB/s", r, 1.0);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

void benchSm4() {
    std::vector<uint8_t> key = randomBytes(16), iv = randomBytes(16), in = randomBytes(1024);
    std::vector<uint8_t> out(1024 + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) die("cipher context");
    struct Case {
        const char *name;
        const EVP_CIPHER *cipher;
        int enc;
        std::function<void()> ours;
    } cases[] = {
        {"SM4-ECB encrypt 1 KiB", EVP_sm4_ecb(), 1,
         [&] { SM4_ECB(key.data(), in.data(), 1024, out.data(), 1); }},
        {"SM4-ECB decrypt 1 KiB", EVP_sm4_ecb(), 0,
         [&] { SM4_ECB(key.data(), in.data(), 1024, out.data(), 0); }},
        {"SM4-CBC encrypt 1 KiB", EVP_sm4_cbc(), 1,
         [&] {
             uint8_t chain[16];
             std::memcpy(chain, iv.data(), 16);
             SM4_CBC(1, key.data(), chain, in.data(), 1024, out.data());
         }},
        {"SM4-CBC decrypt 1 KiB", EVP_sm4_cbc(), 0,
         [&] {
             uint8_t chain[16];
             std::memcpy(chain, iv.data(), 16);
             SM4_CBC(0, key.data(), chain, in.data(), 1024, out.data());
         }},
    };
    for (Case &c : cases) {
        if (!wanted(c.name)) continue;
        int n = 0;
        auto rekeyed = [&] {
            EVP_CipherInit_ex2(ctx, c.cipher, key.data(), iv.data(), c.enc, nullptr);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), 1024);
        };
        Result r = compare(c.ours, rekeyed);
        EVP_CipherInit_ex2(ctx, c.cipher, key.data(), iv.data(), c.enc, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        Result once = compare(c.ours, [&] {
            EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv.data(), c.enc, nullptr);
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), 1024);
        });
        row(c.name, 1024 / 1e6, "MB/s", r, 1.0, &once);
    }
    EVP_CIPHER_CTX_free(ctx);
}

smpeer::PkeyPtr opensslKey(const uint8_t d[32], const uint8_t x[32], const uint8_t y[32]) {
    smpeer::Bytes point{0x04};
    point.insert(point.end(), x, x + 32);
    point.insert(point.end(), y, y + 32);
    const smpeer::Bytes priv(d, d + 32);
    smpeer::PkeyPtr key = smpeer::sm2Key(point, &priv);
    if (!key) die("OpenSSL SM2 key");
    return key;
}

void benchSm2() {
    uint8_t d[32], x[32], y[32];
    if (sm2_gen_keypair(d, x, y) != 0) die("sm2_gen_keypair");
    const smpeer::PkeyPtr pkey = opensslKey(d, x, y);
    EVP_PKEY *key = pkey.get();
    sm2_public_key pub{256, {}, {}};
    std::memcpy(pub.x, x, 32);
    std::memcpy(pub.y, y, 32);
    std::vector<uint8_t> msg = randomBytes(64);
    static const char id[] = SM2_DEFAULT_ID;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    if (md == nullptr) die("digest context");

    uint8_t e[32], r[32], s[32];
    std::vector<uint8_t> der(80);
    size_t derLen = 0;
    auto oursSign = [&] {
        cal_sm3(&pub, id, SM2_DEFAULT_ID_LENGTH, msg.data(), 64, e, nullptr);
        if (QP_SM2Sign(e, 32, d, r, s) != 0) die("QP_SM2Sign");
    };
    auto peerSign = [&] {
        EVP_PKEY_CTX *pctx = nullptr;
        derLen = der.size();
        if (EVP_DigestSignInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr) != 1 ||
            EVP_PKEY_CTX_set1_id(pctx, id, SM2_DEFAULT_ID_LENGTH) != 1 ||
            EVP_DigestSign(md, der.data(), &derLen, msg.data(), msg.size()) != 1)
            die("OpenSSL sign");
    };
    if (wanted("SM2 sign")) row("SM2 sign (Z, SM3, sign)", 1, "op/s", compare(oursSign, peerSign), 3.0);

    oursSign();
    peerSign();
    auto oursVerify = [&] {
        cal_sm3(&pub, id, SM2_DEFAULT_ID_LENGTH, msg.data(), 64, e, nullptr);
        if (QP_SM2Verify(e, 32, r, s, x, y) != 0) die("QP_SM2Verify");
    };
    auto peerVerify = [&] {
        EVP_PKEY_CTX *pctx = nullptr;
        if (EVP_DigestVerifyInit_ex(md, &pctx, "SM3", nullptr, nullptr, key, nullptr) != 1 ||
            EVP_PKEY_CTX_set1_id(pctx, id, SM2_DEFAULT_ID_LENGTH) != 1 ||
            EVP_DigestVerify(md, der.data(), derLen, msg.data(), msg.size()) != 1)
            die("OpenSSL verify");
    };
    if (wanted("SM2 verify"))
        row("SM2 verify (Z, SM3, verify)", 1, "op/s", compare(oursVerify, peerVerify), 1.5);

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
    // Half a second of work first, so that the first case does not meet a core still leaving idle.
    {
        std::vector<uint8_t> buf = randomBytes(4096);
        uint8_t out[32];
        auto until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until) cal_sm3(nullptr, nullptr, 0, buf.data(), 4096, out, nullptr);
    }
    std::printf("%s\n", OpenSSL_version(OPENSSL_VERSION));
    std::printf("SM4 code: %s\n", smengine::sm4CodeName());
    std::printf("%-28s %12s %12s %-6s %6s\n", "case", "ours", "OpenSSL", "unit", "ratio");
    benchSm3();
    benchSm4();
    benchSm2();
    return 0;
}
