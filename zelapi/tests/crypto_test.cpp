// The library against the emulator, with every result checked by OpenSSL itself: signatures,
// session-key import, SM4 with 80 00 padding, CBC-MAC, SM3 and SM2 encryption.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "script_peer.h"
#include "testsupport/sm_peer.h"
#include "zelapi/zel_api.h"

using namespace zeltest;

namespace {

template <typename T>
using Ptr = smpeer::Ossl<T>;

// The identity both sides use for SM2 signatures here; opensslSign hands it to OpenSSL as 16
// octets.
const char *const kUserId = smpeer::kDefaultUserId;

using smpeer::encryptDer;
using smpeer::fromHex;
using smpeer::publicKeyFromText;
using smpeer::toHex;

// Builds the same 136-character text the machine returns for a public key: the fixed six-character
// prefix, then the 65-octet point as 130 hex digits. This lets an OpenSSL key be handed to
// ZEL_SM2_Verify.
std::string textFromKey(EVP_PKEY *key) {
    uint8_t pub[65];
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &n);
    return "034200" + toHex(Bytes(pub, pub + 65));
}

// OpenSSL's verdict on an SM2 signature over the message, used as the independent check of what
// the machine signed.
bool opensslVerify(EVP_PKEY *key, const std::string &msg, const Bytes &sig) {
    return smpeer::verify(key, smpeer::bytesOf(msg), sig);
}

// Signs with OpenSSL under the same 16-octet identity, so the machine's verification works from
// the digest it expects. The first EVP_DigestSign call only reports the largest size; the second
// writes the signature and sets n to its real length.
Bytes opensslSign(EVP_PKEY *key, const std::string &msg) {
    Ptr<EVP_MD_CTX> md(EVP_MD_CTX_new());
    Ptr<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new(key, nullptr));
    EVP_PKEY_CTX_set1_id(pctx.get(), kUserId, 16);
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    size_t n = 0;
    EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key);
    EVP_DigestSign(md.get(), nullptr, &n, reinterpret_cast<const uint8_t *>(msg.data()), msg.size());
    Bytes sig(n);
    EVP_DigestSign(md.get(), sig.data(), &n, reinterpret_cast<const uint8_t *>(msg.data()), msg.size());
    sig.resize(n);
    return sig;
}

// Uses the same two-call pattern: a size query, then the decryption, whose result must be 1. A
// ciphertext that OpenSSL cannot open fails the test here.
Bytes opensslDecrypt(EVP_PKEY *key, const Bytes &cipher) {
    Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t n = 0;
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_decrypt(ctx.get(), nullptr, &n, cipher.data(), cipher.size());
    Bytes out(n);
    EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), out.data(), &n, cipher.data(), cipher.size()), 1);
    out.resize(n);
    return out;
}

// CBC or ECB is chosen from the cipher passed in, and it always encrypts. With no IV, an empty one
// is passed on.
Bytes sm4(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &in, const uint8_t *iv = nullptr) {
    const bool cbc = EVP_CIPHER_get_mode(cipher) == EVP_CIPH_CBC_MODE;
    return smpeer::sm4(cbc, true, key, iv ? Bytes(iv, iv + 16) : Bytes{}, in);
}

using smpeer::pad8000;

// DER SEQUENCE { x, y, hash, ciphertext } to C1 (with 04) ‖ C3 ‖ C2, for the raw form.
Bytes derToRaw(const Bytes &der) {
    // i walks the DER bytes. length reads a short form directly. If the first octet has the top
    // bit set, its low bits give a count of following octets, read big-endian: 0x81 0x9A gives
    // 154.
    size_t i = 0;
    auto length = [&]() {
        size_t n = der[i++];
        if (n & 0x80) {
            const size_t k = n & 0x7F;
            n = 0;
            for (size_t j = 0; j < k; ++j) n = (n << 8) | der[i++];
        }
        return n;
    };
    // element steps over the tag octet, reads the length and copies out the contents.
    auto element = [&]() {
        ++i;
        const size_t n = length();
        Bytes v(der.begin() + static_cast<long>(i), der.begin() + static_cast<long>(i + n));
        i += n;
        return v;
    };
    // DER integers are minimal and signed, so a coordinate may arrive as 33 octets with a leading
    // 00, or as 31 octets. Both become exactly 32.
    auto coordinate = [](Bytes v) {
        while (v.size() > 32) v.erase(v.begin());
        while (v.size() < 32) v.insert(v.begin(), 0);
        return v;
    };
    // Steps over the outer SEQUENCE tag and its length before the four elements.
    ++i;
    length();
    Bytes x = coordinate(element()), y = coordinate(element()), h = element(), c = element();
    // For a 16-octet session key and a 32-octet hash: 1 + 32 + 32 + 32 + 16 = 113 octets, which is
    // the 226 hex characters checked in the session-key test.
    Bytes raw{0x04};
    for (const Bytes *part : {&x, &y, &h, &c}) raw.insert(raw.end(), part->begin(), part->end());
    return raw;
}

// Each test gets its own emulator and one connection to it, opened in SetUp and closed in
// TearDown.
class AgainstEmulator : public ::testing::Test {
  protected:
    void SetUp() override {
        sock = connectTo(sim.port());
        ASSERT_GE(sock, 0);
    }
    void TearDown() override { ZEL_Disconnect(sock); }
    // Fetches a label's public key as text; selectors 0 and 1 give different keys. The buffer has
    // room for a terminator, but exactly 136 characters are expected. n goes in as the capacity
    // and comes back as the length.
    std::string publicKey(const char *label, int selector) {
        char pub[137] = {};
        int32_t n = 136;
        EXPECT_EQ(ZEL_SM2_Get_PublicKey_C(sock, label, selector, pub, &n), 0);
        EXPECT_EQ(n, 136);
        return std::string(pub, 136);
    }
    Sim sim;
    int32_t sock = -1;
};

}  // namespace

TEST_F(AgainstEmulator, SignaturesVerifyWithOpenSsl) {
    const std::string pubText = publicKey("1001", 0);
    EXPECT_EQ(pubText.substr(0, 8), "03420004");
    EXPECT_NE(pubText, publicKey("1001", 1));  // signing and encryption keys differ
    EXPECT_EQ(pubText, publicKey("1001", 0));  // and stay the same
    auto key = publicKeyFromText(pubText);
    ASSERT_TRUE(key);

    const std::string msg = "order 600000 buy 100 at 10.00";
    // A DER SM2 signature is at most 72 octets: a 2-octet SEQUENCE header and two INTEGERs of up
    // to 2 + 33 octets each.
    unsigned char sig[72];
    int32_t n = sizeof sig;
    // Mode 1 gives the machine the message and the public key text, so it computes the digest
    // itself.
    ASSERT_EQ(ZEL_SM2_Sign_C(sock, "1001", 1, pubText.c_str(), 136,
                             reinterpret_cast<const unsigned char *>(msg.data()),
                             static_cast<int32_t>(msg.size()), sig, &n),
              0);
    const Bytes signature(sig, sig + n);
    EXPECT_TRUE(opensslVerify(key.get(), msg, signature));
    EXPECT_FALSE(opensslVerify(key.get(), msg + ".", signature));

    // Mode 0 signs a digest the machine computed with the identity prefix: the same message verifies.
    unsigned char e[32];
    ASSERT_EQ(ZEL_SM3_Hash(sock, pubText.c_str(), 136, reinterpret_cast<const unsigned char *>(msg.data()),
                           static_cast<int32_t>(msg.size()), e),
              0);
    n = sizeof sig;
    // No public key text is passed in mode 0; the machine signs e as given.
    ASSERT_EQ(ZEL_SM2_Sign_C(sock, "1001", 0, nullptr, 0, e, 32, sig, &n), 0);
    EXPECT_TRUE(opensslVerify(key.get(), msg, Bytes(sig, sig + n)));

    // The machine verifies its own and OpenSSL's signatures, and refuses a wrong one with 2.
    EXPECT_EQ(ZEL_SM2_Verify(
                  sock, pubText.c_str(), 136, 1, reinterpret_cast<const unsigned char *>(msg.data()),
                  static_cast<int32_t>(msg.size()), signature.data(), static_cast<int32_t>(signature.size())),
              0);
    EXPECT_EQ(ZEL_SM2_Verify(sock, pubText.c_str(), 136, 0, e, 32, sig, n), 0);
    // Makes a key the machine has never seen. OpenSSL signs with it, and the machine must accept
    // that signature under this key's text and reject it under label 1001's key.
    Ptr<EVP_PKEY_CTX> gen(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY *raw = nullptr;
    EVP_PKEY_keygen_init(gen.get());
    EVP_PKEY_generate(gen.get(), &raw);
    Ptr<EVP_PKEY> other(raw);
    const Bytes theirs = opensslSign(other.get(), msg);
    const std::string otherText = textFromKey(other.get());
    EXPECT_EQ(
        ZEL_SM2_Verify(sock, otherText.c_str(), 136, 1, reinterpret_cast<const unsigned char *>(msg.data()),
                       static_cast<int32_t>(msg.size()), theirs.data(), static_cast<int32_t>(theirs.size())),
        0);
    EXPECT_EQ(
        ZEL_SM2_Verify(sock, pubText.c_str(), 136, 1, reinterpret_cast<const unsigned char *>(msg.data()),
                       static_cast<int32_t>(msg.size()), theirs.data(), static_cast<int32_t>(theirs.size())),
        2);
}

TEST_F(AgainstEmulator, ImportedSessionKeyEncryptsAsOpenSslDoes) {
    auto encKey = publicKeyFromText(publicKey("2002", 1));
    ASSERT_TRUE(encKey);
    // A random session key is encrypted by OpenSSL to the label's encryption key (selector 1) in
    // DER form, then sent as hex.
    Bytes sessionKey(16);
    RAND_bytes(sessionKey.data(), 16);
    const Bytes der = encryptDer(encKey.get(), sessionKey);
    const std::string derHex = toHex(der);

    char token[128];
    int32_t tokenLen = sizeof token;
    unsigned char kcv[32];
    ASSERT_EQ(ZEL_SM2_ConfirmSessionKey_C(sock, "2002", derHex.c_str(), static_cast<int32_t>(derHex.size()),
                                          token, &tokenLen, kcv),
              0);
    // The token written back is how every later SM4 call in this test names the imported key.
    EXPECT_EQ(tokenLen, 33);
    // The check value is SM4-ECB of one zero block under the session key, so a match shows the
    // machine recovered the same key.
    EXPECT_EQ(Bytes(kcv, kcv + 16), sm4(EVP_sm4_ecb(), sessionKey, Bytes(16, 0)));

    // The raw C1 ‖ C3 ‖ C2 form of the same ciphertext: 226 characters, the same key.
    const std::string rawHex = toHex(derToRaw(der));
    ASSERT_EQ(rawHex.size(), 226u);
    char token2[64];
    int32_t token2Len = sizeof token2;
    unsigned char kcv2[16];
    // Comparing kcv2 with the first import shows that the DER and raw forms open to the same key.
    ASSERT_EQ(ZEL_SM2_ConfirmSessionKey_C(sock, "2002", rawHex.c_str(), 226, token2, &token2Len, kcv2), 0);
    EXPECT_EQ(Bytes(kcv2, kcv2 + 16), Bytes(kcv, kcv + 16));

    // Lengths 1 and 15 pad within one block, and 16 needs a whole extra block. The larger sizes
    // are checked the same way.
    for (size_t len : {1u, 15u, 16u, 100u, 2048u, 5000u}) {
        Bytes data(len);
        RAND_bytes(data.data(), static_cast<int>(len));
        // 80 00 padding adds at least one octet and at most a block, so len + 16 is always enough:
        // 16 octets become 32, and 15 become 16.
        Bytes out(len + 16);
        int32_t n = static_cast<int32_t>(out.size());
        ASSERT_EQ(ZEL_SM4_Encrypt_Data(sock, token, data.data(), static_cast<int32_t>(len), out.data(), &n),
                  0)
            << len;
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(out, sm4(EVP_sm4_ecb(), sessionKey, pad8000(data))) << len;

        Bytes back(out.size());
        int32_t m = static_cast<int32_t>(back.size());
        // Decryption strips the padding, so m comes back as the original length.
        ASSERT_EQ(ZEL_SM4_Decrypt_Data(sock, token, out.data(), n, back.data(), &m), 0) << len;
        back.resize(static_cast<size_t>(m));
        EXPECT_EQ(back, data) << len;

        unsigned char mac[16];
        int32_t macLen = 16;
        ASSERT_EQ(ZEL_SM4_Data_MAC(sock, token, data.data(), static_cast<int32_t>(len), mac, &macLen), 0)
            << len;
        // The MAC must equal the last block of SM4-CBC with a zero IV over the same padded data.
        const uint8_t zeroIv[16] = {};
        const Bytes cbc = sm4(EVP_sm4_cbc(), sessionKey, pad8000(data), zeroIv);
        EXPECT_EQ(Bytes(mac, mac + 16), Bytes(cbc.end() - 16, cbc.end())) << len;
    }

    // A ciphertext for another label's key does not open.
    EXPECT_EQ(ZEL_SM2_ConfirmSessionKey_C(sock, "3003", derHex.c_str(), static_cast<int32_t>(derHex.size()),
                                          token, &tokenLen, kcv),
              19);
}

TEST_F(AgainstEmulator, Sm3MatchesOpenSsl) {
    // 55 octets is the longest input that still pads into a single 64-octet SM3 block (55 + 1 +
    // 8).
    for (size_t len : {1u, 55u, 2048u, 2049u, 6000u}) {
        Bytes data(len);
        RAND_bytes(data.data(), static_cast<int>(len));
        unsigned char digest[32];
        ASSERT_EQ(ZEL_SM3_Hash_Nopuk(sock, data.data(), static_cast<int32_t>(len), digest), 0) << len;
        uint8_t expected[32];
        unsigned n = 0;
        EVP_Digest(data.data(), data.size(), expected, &n, EVP_sm3(), nullptr);
        EXPECT_EQ(Bytes(digest, digest + 32), Bytes(expected, expected + 32)) << len;
    }
    // The standard's sample "abc".
    unsigned char digest[32];
    ASSERT_EQ(ZEL_SM3_Hash_Nopuk(sock, reinterpret_cast<const unsigned char *>("abc"), 3, digest), 0);
    EXPECT_EQ(toHex(Bytes(digest, digest + 32)),
              "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
}

TEST_F(AgainstEmulator, KeysPassedInWorkWithOpenSsl) {
    char pri[137] = {}, pub[137] = {};
    int32_t priLen = 136, pubLen = 136;
    // The emulator makes a key pair and returns both halves as 136-character texts.
    ASSERT_EQ(ZEL_SM2_GenKeyPair(sock, pri, &priLen, pub, &pubLen), 0);
    // The private text is read as an 8-character prefix, the 64 hex digits of d, then 64 zero
    // characters. The public point starts after the public text's first 6 characters.
    EXPECT_EQ(std::string(pri, 8), "00010000");
    EXPECT_EQ(std::string(pri + 72, 64), std::string(64, '0'));
    const Bytes d = fromHex(std::string(pri + 8, 64));
    auto key = smpeer::sm2Key(fromHex(std::string(pub + 6, 130)), &d);
    ASSERT_TRUE(key);

    // The machine encrypts, OpenSSL decrypts; and the other way round.
    const std::string secret = "session key material";
    unsigned char cipher[256];
    int32_t n = sizeof cipher;
    // The machine's ciphertext must be in a form that OpenSSL's default SM2 decryption accepts.
    ASSERT_EQ(ZEL_SM2_Encrypt(sock, pub, 136, reinterpret_cast<const unsigned char *>(secret.data()),
                              static_cast<int32_t>(secret.size()), cipher, &n),
              0);
    const Bytes plain = opensslDecrypt(key.get(), Bytes(cipher, cipher + n));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), secret);

    const Bytes theirs = encryptDer(key.get(), Bytes(secret.begin(), secret.end()));
    unsigned char back[64];
    n = sizeof back;
    // The reverse direction: OpenSSL encrypts to the public key, and the machine decrypts with the
    // private key text passed in.
    ASSERT_EQ(ZEL_SM2_Decrypt(sock, pri, 136, theirs.data(), static_cast<int32_t>(theirs.size()), back, &n),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), static_cast<size_t>(n)), secret);

    // A signature with the key passed in verifies with OpenSSL.
    unsigned char sig[72];
    n = sizeof sig;
    ASSERT_EQ(
        ZEL_SM2_Sign(sock, pri, 136, 1, pub, 136, reinterpret_cast<const unsigned char *>(secret.data()),
                     static_cast<int32_t>(secret.size()), sig, &n),
        0);
    EXPECT_TRUE(opensslVerify(key.get(), secret, Bytes(sig, sig + n)));

    // A session key made for the public key opens with the private key: the same check value.
    char cipherHex[300], token[64], token2[64];
    int32_t hexLen = sizeof cipherHex, tokenLen = sizeof token, token2Len = sizeof token2;
    unsigned char kcv[16], kcv2[16];
    // GenSessionKey encrypts a fresh session key to pub and returns the ciphertext as hex, with a
    // token and check value. ConfirmSessionKey opens that hex with pri. OpenSSL decrypting the
    // same hex yields the key behind the check value.
    ASSERT_EQ(ZEL_SM2_GenSessionKey(sock, pub, 136, cipherHex, &hexLen, token, &tokenLen, kcv), 0);
    ASSERT_EQ(ZEL_SM2_ConfirmSessionKey(sock, pri, 136, cipherHex, hexLen, token2, &token2Len, kcv2), 0);
    EXPECT_EQ(Bytes(kcv, kcv + 16), Bytes(kcv2, kcv2 + 16));
    const Bytes sessionKey =
        opensslDecrypt(key.get(), fromHex(std::string(cipherHex, static_cast<size_t>(hexLen))));
    EXPECT_EQ(Bytes(kcv, kcv + 16), sm4(EVP_sm4_ecb(), sessionKey, Bytes(16, 0)));
}

TEST_F(AgainstEmulator, LabelDecryptionAndOtherServices) {
    auto encKey = publicKeyFromText(publicKey("4004", 1));
    ASSERT_TRUE(encKey);
    const std::string secret = "for label 4004";
    const Bytes cipher = encryptDer(encKey.get(), Bytes(secret.begin(), secret.end()));
    unsigned char out[64];
    int32_t n = sizeof out;
    ASSERT_EQ(ZEL_SM2_Decrypt_C(sock, "4004", cipher.data(), static_cast<int32_t>(cipher.size()), out, &n),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(n)), secret);

    // 300 random octets come back as 600 hex characters. The '#' fill would show through anywhere
    // left unwritten, and only upper-case digits are allowed.
    std::string hex(600, '#');
    ASSERT_EQ(ZEL_GenerateRandom(sock, 300, hex.data()), 0);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    unsigned char bin[999];
    ASSERT_EQ(ZEL_GenerateRandom_Bin(sock, 999, bin), 0);

    unsigned char info[82];
    n = sizeof info;
    ASSERT_EQ(ZEL_Get_DevInfo(sock, info, &n), 0);
    EXPECT_EQ(n, 82);
    // n goes in as the buffer's capacity, here 24.
    n = 24;
    ASSERT_EQ(ZEL_Get_SysInfo(sock, info, &n), 0);

    // What the emulator does not implement fails with a machine status, and the connection goes on.
    n = sizeof out;
    // out serves as both the 4-octet input and the output. A positive result is a machine status,
    // and the heartbeat after it shows the replies are still in step.
    const int32_t rc = ZEL_Net_Sign(sock, "name", out, 4, out, &n);
    EXPECT_GT(rc, 0);
    EXPECT_EQ(ZEL_Heart_Beat(sock), 0);
}

TEST(Emulator, UnknownLabelWithoutGeneration) {
    zelsim::Options options;
    // With generation off, the emulator creates no key for a label it has not seen.
    options.autoGenerate = false;
    Sim sim(options);
    const int32_t sock = connectTo(sim.port());
    ASSERT_GE(sock, 0);
    char pub[136];
    int32_t n = 136;
    EXPECT_EQ(ZEL_SM2_Get_PublicKey_C(sock, "5005", 0, pub, &n), 33);
    char text[32];
    ZEL_Get_ErrMsg(33, text);
    EXPECT_STREQ(text, "\xD3\xC3\xBB\xA7\xC3\xDC\xD4\xBF\xB2\xBB\xB4\xE6\xD4\xDA!");
    ZEL_Disconnect(sock);
}
