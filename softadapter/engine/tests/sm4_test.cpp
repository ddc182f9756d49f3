// SM4 ECB and CBC, PKCS #5 padding and the CBC-MAC, against the standard's example and OpenSSL.
//
// These tests run three times (see CMakeLists.txt): on the best code this processor has, with
// VEL_SM4_CODE=avx2 on the GFNI/AVX2 code (where the processor has GFNI) and with
// VEL_SM4_CODE=portable on the portable code.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "openssl_peer.h"
#include "sm4_core.h"
#include "sm4_gfni.h"
#include "sm4_tables.h"
#include "smengine/sm4.h"

namespace {

using peer::Bytes;

// The standard's example value as hexadecimal text; the two standard tests use it as both the key
// and the plaintext block.
const char kExample[] = "0123456789abcdeffedcba9876543210";

// SM4_ECB takes the length as a signed 32-bit value, and out is sized to match the input. Every
// caller of this helper passes whole blocks. A nonzero result fails the test, but out is still
// returned so later checks can run.
Bytes ecb(const Bytes &key, const Bytes &in, bool encrypt) {
    Bytes out(in.size());
    EXPECT_EQ(SM4_ECB(key.data(), in.data(), static_cast<int32_t>(in.size()), out.data(), encrypt), 0);
    return out;
}

// iv is taken by reference because SM4_CBC leaves the last ciphertext block in it. Each caller
// therefore copies its vector into a separate chain buffer and resets that buffer before any
// further call that must start from the original vector.
Bytes cbc(const Bytes &key, Bytes &iv, const Bytes &in, bool encrypt) {
    Bytes out(in.size());
    EXPECT_EQ(SM4_CBC(encrypt ? 1 : 0, key.data(), iv.data(), in.data(), static_cast<uint32_t>(in.size()),
                      out.data()),
              0);
    return out;
}

// A single block is encrypted under the same 16 octets used as key and plaintext. It must give the
// standard's ciphertext, and decrypting that ciphertext must give the plaintext back.
TEST(Sm4, StandardExample) {
    Bytes key = peer::fromHex(kExample), plain = key;
    Bytes cipher = ecb(key, plain, true);
    EXPECT_EQ(peer::toHex(cipher), "681edf34d206965e86b3e94f536e4246");
    EXPECT_EQ(ecb(key, cipher, false), plain);
}

// Calls the single-block core directly with an expanded schedule and encrypts the block in place a
// million times. Each output is the next input, so an error in any round for any intermediate
// value would change the final block.
TEST(Sm4, StandardExampleMillionEncryptions) {
    Bytes key = peer::fromHex(kExample), block = key;
    smengine::Sm4RoundKeys keys;
    smengine::sm4ExpandKey(key.data(), keys);
    for (int i = 0; i < 1000000; ++i) smengine::sm4Block(keys, block.data(), block.data());
    EXPECT_EQ(peer::toHex(block), "595298c7c6fd271f0402f804c33d3f66");
}

// Predicts the selection from the variable and the processor. "portable" forces the portable code.
// Otherwise GFNI/AVX-512 is chosen when present, unless "avx2" was asked for. After that comes
// GFNI/AVX2 when present, and portable last. Example: VEL_SM4_CODE=avx2 on a processor without
// GFNI gives "portable".
std::string expectedCode() {
    const char *v = std::getenv("VEL_SM4_CODE");
    std::string want = v != nullptr ? v : "";
    if (want == "portable") return "portable";
    if (want != "avx2" && smengine::sm4GfniAvx512() != nullptr) return "GFNI/AVX-512";
    return smengine::sm4GfniAvx2() != nullptr ? "GFNI/AVX2" : "portable";
}

TEST(Sm4, RunsTheCodeChosenForThisProcessor) {
    EXPECT_EQ(smengine::sm4CodeName(), expectedCode());
}

// The S-box computed by GF(2^8) instructions, against the standard's table, for every input.
TEST(Sm4, AcceleratedSboxIsTheStandardTable) {
    // A null entry means this processor lacks that version, and it is skipped. The test is
    // reported as skipped only when neither version ran.
    const smengine::Sm4GfniCode *versions[] = {smengine::sm4GfniAvx512(), smengine::sm4GfniAvx2()};
    int tested = 0;
    for (const smengine::Sm4GfniCode *code : versions) {
        if (code == nullptr) continue;
        uint8_t computed[256];
        code->sboxTable(computed);
        for (int x = 0; x < 256; ++x)
            EXPECT_EQ(computed[x], smengine::kSbox[x]) << code->name << " input " << x;
        ++tested;
    }
    if (tested == 0) GTEST_SKIP() << "no GFNI here";
}

// Block counts around every way the code splits its input: one block, the portable code's groups
// of four, the accelerated code's groups of eight (AVX2) and sixteen (AVX-512), partly filled
// ones too, and pairs of them.
const size_t kBlockCounts[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  12, 15, 16, 17,
                               21, 31, 32, 33, 35, 47, 48, 49, 63, 64, 65, 80, 100};

// Each count gets a fresh random key, vector and plaintext. ECB is compared with OpenSSL and
// decrypted back. CBC is compared with OpenSSL in both directions, with chain reset to iv before
// decrypting because encryption left the last ciphertext block in it.
TEST(Sm4, EcbAndCbcMatchOpenSsl) {
    for (size_t blocks : kBlockCounts) {
        Bytes key = peer::randomBytes(16), iv = peer::randomBytes(16);
        Bytes plain = peer::randomBytes(16 * blocks);
        SCOPED_TRACE(testing::Message() << blocks << " blocks");

        Bytes cipher = ecb(key, plain, true);
        EXPECT_EQ(cipher, peer::sm4("ECB", true, key, {}, plain));
        EXPECT_EQ(ecb(key, cipher, false), plain);

        Bytes chain = iv;
        Bytes cbcCipher = cbc(key, chain, plain, true);
        EXPECT_EQ(cbcCipher, peer::sm4("CBC", true, key, iv, plain));
        chain = iv;
        EXPECT_EQ(cbc(key, chain, cbcCipher, false), peer::sm4("CBC", false, key, iv, cbcCipher));
    }
}

// Each thread keeps the schedules of its last few keys: more keys than it keeps, taken in turn and
// in both directions, from several threads at once, and a key changed in place in the caller's
// buffer, must each give OpenSSL's result.
TEST(Sm4, RepeatedKeysReuseTheirScheduleWithoutMixingKeys) {
    // Each thread cycles through its own seven keys with stride 3, offset by its seed. For seed 1
    // the indices are 1, 4, 0, 3, 6, 2, 5 and then repeat, so every key returns every seven
    // rounds. The plaintext is one to three blocks long, depending on the seed.
    auto run = [](int seed, bool &ok) {
        std::vector<Bytes> keys;
        for (int i = 0; i < 7; ++i) keys.push_back(peer::randomBytes(16));
        const Bytes iv = peer::randomBytes(16), plain = peer::randomBytes(16 * (1 + seed % 3));
        ok = true;
        for (int round = 0; round < 40; ++round) {
            const Bytes &key = keys[(round * 3 + seed) % keys.size()];
            const Bytes want = peer::sm4("ECB", true, key, {}, plain);
            Bytes chain = iv;
            ok = ok && ecb(key, plain, true) == want && ecb(key, want, false) == plain &&
                 cbc(key, chain, plain, true) == peer::sm4("CBC", true, key, iv, plain);
        }
        Bytes key = keys[0];
        Bytes first = ecb(key, plain, true);
        // One flipped bit in the same buffer must give OpenSSL's result for the new key and a
        // different ciphertext from before. A schedule reused because the key pointer matched
        // would fail both checks.
        key[5] ^= 1;  // the same buffer, another key
        ok = ok && ecb(key, plain, true) == peer::sm4("ECB", true, key, {}, plain) &&
             first != ecb(key, plain, true);
    };
    // Each thread writes only its own element of this array, through std::ref. The results are
    // read only after every join.
    bool ok[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(run, t, std::ref(ok[t]));
    for (std::thread &th : threads) th.join();
    for (bool b : ok) EXPECT_TRUE(b);
}

// Input and output are the same buffer here. Neither 9 nor 37 is a multiple of four, so every
// grouped path ends with leftover blocks.
TEST(Sm4, WorksInPlace) {
    for (size_t blocks : {9u, 37u}) {
        SCOPED_TRACE(testing::Message() << blocks << " blocks");
        Bytes key = peer::randomBytes(16), iv = peer::randomBytes(16), plain = peer::randomBytes(16 * blocks);
        Bytes buf = plain;
        auto n = static_cast<uint32_t>(buf.size());
        ASSERT_EQ(SM4_ECB(key.data(), buf.data(), static_cast<int32_t>(n), buf.data(), 1), 0);
        EXPECT_EQ(buf, peer::sm4("ECB", true, key, {}, plain));

        Bytes chain = iv;
        buf = plain;
        ASSERT_EQ(SM4_CBC(1, key.data(), chain.data(), buf.data(), n, buf.data()), 0);
        Bytes cipher = peer::sm4("CBC", true, key, iv, plain);
        EXPECT_EQ(buf, cipher);
        chain = iv;
        ASSERT_EQ(SM4_CBC(0, key.data(), chain.data(), buf.data(), n, buf.data()), 0);
        EXPECT_EQ(buf, plain);
        // After an in-place decryption the vector must still hold the last ciphertext block, even
        // though that block's storage now holds plaintext. The block therefore has to be taken
        // before it is overwritten.
        EXPECT_EQ(chain, Bytes(cipher.end() - 16, cipher.end()));
    }
}

TEST(Sm4, CbcLeavesTheLastCipherBlockInTheVector) {
    for (size_t blocks : {4u, 16u, 35u}) {
        SCOPED_TRACE(testing::Message() << blocks << " blocks");
        Bytes key = peer::randomBytes(16), iv = peer::randomBytes(16), plain = peer::randomBytes(16 * blocks);
        Bytes chain = iv;
        Bytes cipher = cbc(key, chain, plain, true);
        EXPECT_EQ(chain, Bytes(cipher.end() - 16, cipher.end()));

        // Continuing the chain in a second call equals one call over everything.
        Bytes split = iv;
        // The first call covers two blocks and leaves block two's ciphertext in split, which then
        // serves as the vector of the second call.
        Bytes first = cbc(key, split, Bytes(plain.begin(), plain.begin() + 32), true);
        Bytes second = cbc(key, split, Bytes(plain.begin() + 32, plain.end()), true);
        first.insert(first.end(), second.begin(), second.end());
        EXPECT_EQ(first, cipher);

        chain = iv;
        // Decryption also leaves the last ciphertext block, here the last block of its input, in
        // the vector.
        cbc(key, chain, cipher, false);
        EXPECT_EQ(chain, Bytes(cipher.end() - 16, cipher.end()));
    }
}

// A trailing partial block is neither read into the result nor written: the octets after the
// last whole block keep their value, whichever way the blocks were grouped.
TEST(Sm4, WholeBlocksOnly) {
    for (size_t blocks : {1u, 5u, 17u, 35u}) {
        SCOPED_TRACE(testing::Message() << blocks << " blocks");
        // Four octets past the whole blocks make a trailing partial block.
        size_t len = 16 * blocks + 4;
        auto whole = static_cast<std::ptrdiff_t>(16 * blocks);
        Bytes key = peer::randomBytes(16), iv = peer::randomBytes(16), plain = peer::randomBytes(len);
        Bytes head(plain.begin(), plain.begin() + whole);
        struct Case {
            const char *name;
            Bytes expected;
            int32_t (*run)(const Bytes &key, Bytes &iv, const Bytes &in, Bytes &out);
        } cases[] = {
            {"ECB encrypt", peer::sm4("ECB", true, key, {}, head),
             [](const Bytes &k, Bytes &, const Bytes &in, Bytes &out) {
                 return SM4_ECB(k.data(), in.data(), static_cast<int32_t>(in.size()), out.data(), 1);
             }},
            {"ECB decrypt", peer::sm4("ECB", false, key, {}, head),
             [](const Bytes &k, Bytes &, const Bytes &in, Bytes &out) {
                 return SM4_ECB(k.data(), in.data(), static_cast<int32_t>(in.size()), out.data(), 0);
             }},
            {"CBC encrypt", peer::sm4("CBC", true, key, iv, head),
             [](const Bytes &k, Bytes &v, const Bytes &in, Bytes &out) {
                 auto n = static_cast<uint32_t>(in.size());
                 return SM4_CBC(1, k.data(), v.data(), in.data(), n, out.data());
             }},
            {"CBC decrypt", peer::sm4("CBC", false, key, iv, head),
             [](const Bytes &k, Bytes &v, const Bytes &in, Bytes &out) {
                 auto n = static_cast<uint32_t>(in.size());
                 return SM4_CBC(0, k.data(), v.data(), in.data(), n, out.data());
             }},
        };
        for (Case &c : cases) {
            // out is prefilled with 0xee, so the four octets after the last whole block show
            // whether anything was written there.
            Bytes out(len, 0xee), chain = iv;
            ASSERT_EQ(c.run(key, chain, plain, out), 0) << c.name;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + whole), c.expected) << c.name;
            EXPECT_EQ(Bytes(out.begin() + whole, out.end()), Bytes(4, 0xee)) << c.name;
        }
    }

    // Edge cases: a zero length is accepted and returns 0; a negative length, a null key or a null
    // vector each give -1.
    Bytes key = peer::randomBytes(16), plain = peer::randomBytes(20), out(20);
    EXPECT_EQ(SM4_ECB(key.data(), plain.data(), 0, out.data(), 1), 0);
    EXPECT_EQ(SM4_ECB(key.data(), plain.data(), -16, out.data(), 1), -1);
    EXPECT_EQ(SM4_ECB(nullptr, plain.data(), 16, out.data(), 1), -1);
    EXPECT_EQ(SM4_CBC(1, key.data(), nullptr, plain.data(), 16, out.data()), -1);
}

// 15 octets take one pad octet 0x01. Lengths 16 and 0 take a whole block of 0x10. Lengths 1 and 33
// take fifteen octets of 0x0f. The buffer has 16 spare octets for the pad, and unpadding must
// return the original length.
TEST(Pkcs5, PadsOneToSixteenOctets) {
    struct Case {
        uint32_t len, padded;
        uint8_t pad;
    } cases[] = {{15, 16, 0x01}, {16, 32, 0x10}, {0, 16, 0x10}, {1, 16, 0x0f}, {33, 48, 0x0f}};
    for (const Case &c : cases) {
        Bytes buf(c.len + 16, 0xaa);
        uint32_t padded = 0;
        ASSERT_EQ(pkcs5_pad(buf.data(), c.len, static_cast<uint32_t>(buf.size()), &padded), 0);
        EXPECT_EQ(padded, c.padded) << c.len;
        EXPECT_EQ(Bytes(buf.begin() + c.len, buf.begin() + padded), Bytes(padded - c.len, c.pad));
        uint32_t plain = 0;
        ASSERT_EQ(pkcs5_unpad(buf.data(), padded, &plain), 0);
        EXPECT_EQ(plain, c.len);
    }
}

// With capacity 31, padding 16 octets needs 32 and is refused; neither padded nor the buffer may
// change. A length of 40 already exceeds the capacity.
TEST(Pkcs5, RefusesTooSmallCapacityWithoutWriting) {
    Bytes buf(31, 0xaa);
    uint32_t padded = 99;
    EXPECT_EQ(pkcs5_pad(buf.data(), 16, 31, &padded), -1);
    EXPECT_EQ(padded, 99u);
    EXPECT_EQ(buf, Bytes(31, 0xaa));
    EXPECT_EQ(pkcs5_pad(buf.data(), 40, 31, &padded), -1);
}

// Each case overwrites the end of 32 octets of 0x5a. In "count only in the last", the final octet
// claims three pad octets but the two before it are 0x5a. In "fifteen of sixteen", the count is
// 0x10 but the first pad octet is 0x0f.
TEST(Pkcs5, UnpaddingChecksEveryPadOctet) {
    Bytes fifteenOfSixteen(16, 0x10);
    fifteenOfSixteen[0] = 0x0f;
    struct Case {
        const char *name;
        Bytes tail;  // the last octets of a 32-octet buffer of 0x5a
        int32_t result;
        uint32_t plain;
    } cases[] = {
        {"one octet", {0x01}, 0, 31},
        {"three", {0x03, 0x03, 0x03}, 0, 29},
        {"a whole block", Bytes(16, 0x10), 0, 16},
        {"zero count", {0x00}, -1, 0},
        {"above a block", Bytes(17, 0x11), -1, 0},
        {"0xff", {0xff}, -1, 0},
        {"first pad octet wrong", {0x02, 0x03, 0x03}, -1, 0},
        {"middle pad octet wrong", {0x04, 0x04, 0x05, 0x04}, -1, 0},
        {"count only in the last", {0x5a, 0x5a, 0x03}, -1, 0},
        {"fifteen of sixteen", fifteenOfSixteen, -1, 0},
    };
    for (const Case &c : cases) {
        Bytes buf(32, 0x5a);
        std::copy(c.tail.begin(), c.tail.end(), buf.end() - static_cast<ptrdiff_t>(c.tail.size()));
        // plain starts at 12345 so the test can check that a refused buffer leaves the output
        // length untouched.
        uint32_t plain = 12345;
        EXPECT_EQ(pkcs5_unpad(buf.data(), 32, &plain), c.result) << c.name;
        EXPECT_EQ(plain, c.result == 0 ? c.plain : 12345u) << c.name;
    }
    uint32_t plain = 0;
    const uint8_t eight[4] = {8, 8, 8, 8};
    // A count of 8 with only four octets present is refused, and so is a zero length.
    EXPECT_EQ(pkcs5_unpad(eight, 4, &plain), -1) << "more padding than octets";
    EXPECT_EQ(pkcs5_unpad(eight, 0, &plain), -1);
}

// Whether a decrypted block's padding is good is OpenSSL's verdict too: random ciphertexts and
// ciphertexts of padding spoiled in each position are refused exactly when OpenSSL refuses them,
// and give OpenSSL's plaintext when accepted.
TEST(Pkcs5, UnpaddingAgreesWithOpenSslOnEcbDecryption) {
    // 2000 random plaintexts of one to three blocks are added first; most are badly padded. Then,
    // for each pad length n from 1 to 16, come a correct block and n spoiled ones. Each spoiled
    // block has the pad octet at position spoil from the end flipped by 0x40; spoil 0 leaves the
    // block well padded.
    const Bytes key = peer::randomBytes(16);
    std::vector<Bytes> plains;  // decrypted blocks, padding included
    for (int i = 0; i < 2000; ++i) plains.push_back(peer::randomBytes(16 * (1 + i % 3)));
    for (uint8_t n = 1; n <= 16; ++n) {
        for (uint8_t spoil = 0; spoil <= n; ++spoil) {
            Bytes block = peer::randomBytes(32);
            std::fill(block.end() - n, block.end(), n);
            if (spoil > 0) block[block.size() - spoil] ^= 0x40;
            plains.push_back(block);
        }
    }
    int accepted = 0;
    for (const Bytes &plain : plains) {
        const Bytes cipher = peer::sm4("ECB", true, key, {}, plain);
        Bytes expected;
        bool opensslAccepts = true;
        try {
            // A throw from the OpenSSL decryption counts as OpenSSL refusing the padding.
            expected = smpeer::sm4(false, false, key, {}, cipher, true);
        } catch (const std::exception &) {
            opensslAccepts = false;
        }
        Bytes ours(cipher.size());
        ASSERT_EQ(SM4_ECB(key.data(), cipher.data(), static_cast<int32_t>(cipher.size()), ours.data(), 0), 0);
        uint32_t plainLen = 0;
        const bool weAccept = pkcs5_unpad(ours.data(), static_cast<uint32_t>(ours.size()), &plainLen) == 0;
        ASSERT_EQ(weAccept, opensslAccepts) << peer::toHex(plain);
        if (weAccept) {
            ++accepted;
            EXPECT_EQ(Bytes(ours.begin(), ours.begin() + plainLen), expected);
        }
    }
    // The sixteen unspoiled blocks must always be accepted; random blocks that happen to be well
    // padded can only add to the count.
    EXPECT_GE(accepted, 16) << "every well-padded block is accepted";
}

TEST(CbcMac, IsTheLastBlockOfThePaddedCbcEncryption) {
    for (uint32_t len : {0u, 1u, 15u, 16u, 17u, 100u}) {
        Bytes key = peer::randomBytes(16), msg = peer::randomBytes(len);
        Bytes padded = msg;
        // The pad always adds 16 - len % 16 octets of that value: 16 octets of 0x10 for len 0 or
        // 16, and 15 of 0x0f for len 17. The encryption uses a zero vector.
        padded.insert(padded.end(), 16 - len % 16, static_cast<uint8_t>(16 - len % 16));
        Bytes cipher = peer::sm4("CBC", true, key, Bytes(16, 0), padded);
        uint8_t mac[16];
        ASSERT_EQ(sm4_cbc_mac(key.data(), msg.data(), len, mac), 0);
        EXPECT_EQ(Bytes(mac, mac + 16), Bytes(cipher.end() - 16, cipher.end())) << len;
    }
}

}  // namespace
