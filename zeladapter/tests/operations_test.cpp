// Every operation against the emulator, each result judged by OpenSSL rather than by our own code.
#include <openssl/rand.h>

#include <cstring>

#include "adapter_fixture.h"
#include "zel_adapter_internal.h"

using namespace zat;

namespace {

// Each test gets one connected handle. The helpers sign with a trader's key and import a session
// key, so each test judges one operation.
class AdapterOperations : public AdapterTest {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        h = connect();
        ASSERT_NE(h, nullptr);
    }

    Bytes sign(const char *index, const Bytes &msg) {
        // When no record comes back, an empty signature is returned, and the caller's ASSERT_FALSE
        // stops the test.
        keypair *record = nullptr;
        EXPECT_EQ(cb_get_sign_keypair_(h, index, &record), 0);
        if (!record) return {};
        Bytes sig(128);
        // cap goes in as 128 and comes back as the signature's length, which the resize then
        // keeps.
        uint32_t cap = static_cast<uint32_t>(sig.size());
        EXPECT_EQ(cb_sign_(h, record, msg.data(), static_cast<uint32_t>(msg.size()), sig.data(), &cap), 0);
        EXPECT_EQ(cb_free_sign_keypair_(h, record), 0);
        sig.resize(cap);
        return sig;
    }

    // Imports a fresh session key encrypted to the index's encryption key; returns the token.
    std::string importSessionKey(const char *index, Bytes &sessionKey) {
        // The 16 random octets become the session key. They are SM2-encrypted by OpenSSL to the
        // index's encryption key (false selects it) and sent as hex text. The machine's
        // 33-character token must also be terminated within the buffer.
        sessionKey.assign(16, 0);
        RAND_bytes(sessionKey.data(), 16);
        auto encKey = keyFromText(publicKey(h, index, false));
        const std::string cipherHex = toHex(opensslSm2Encrypt(encKey.get(), sessionKey));
        char token[128];
        uint32_t cap = sizeof token;
        EXPECT_EQ(
            cb_get_skey_(h, index, cipherHex.c_str(), static_cast<uint32_t>(cipherHex.size()), token, &cap),
            0);
        EXPECT_EQ(cap, 33u);
        EXPECT_EQ(std::strlen(token), 33u);  // usable as text
        return std::string(token, cap);
    }

    void *h = nullptr;
};

}  // namespace

TEST_F(AdapterOperations, SignaturesVerifyWithOpenSslAndOnTheMachine) {
    const std::string signPub = publicKey(h, "T001", true);
    // A public key is 136 characters of text, and it must differ between key uses and between
    // traders.
    ASSERT_EQ(signPub.size(), 136u);
    EXPECT_EQ(signPub.substr(0, 8), "03420004");
    EXPECT_NE(signPub, publicKey(h, "T001", false));  // signing and encryption keys differ
    EXPECT_NE(signPub, publicKey(h, "T002", true));   // and so do the traders'

    const Bytes msg = bytesOf("{\"orderId\":\"20240501-000123\",\"price\":\"10.25\"}");
    const Bytes sig = sign("T001", msg);
    ASSERT_FALSE(sig.empty());
    // 72 octets is the largest DER encoding of a 256-bit r and s. Checking the first octet as well
    // shows that the machine returns DER, which OpenSSL then verifies.
    EXPECT_LE(sig.size(), 72u);
    EXPECT_EQ(sig[0], 0x30);  // DER SEQUENCE of r and s
    auto key = keyFromText(signPub);
    ASSERT_TRUE(key);
    EXPECT_TRUE(opensslVerify(key.get(), msg, sig));

    EXPECT_EQ(cb_verify_sign_(h, msg.data(), static_cast<uint32_t>(msg.size()), sig.data(),
                              static_cast<uint32_t>(sig.size()), signPub.c_str(), 136),
              0);
    Bytes tampered = msg;
    // Flipping one bit of octet 5 must fail under OpenSSL and on the machine, where the failure
    // arrives as a status (1599).
    tampered[5] ^= 1;
    EXPECT_FALSE(opensslVerify(key.get(), tampered, sig));
    EXPECT_EQ(cb_verify_sign_(h, tampered.data(), static_cast<uint32_t>(tampered.size()), sig.data(),
                              static_cast<uint32_t>(sig.size()), signPub.c_str(), 136),
              ZEL_ADAPTER_ERR_MACHINE);
}

TEST_F(AdapterOperations, TheKeyPairRecordPointsAtTheCallersIndex) {
    char index[] = "T001";
    keypair *record = nullptr;
    ASSERT_EQ(cb_get_sign_keypair_(h, index, &record), 0);
    // The record holds the caller's own array, not a copy. Freeing it with a null handle must
    // succeed and leave the caller's string intact.
    EXPECT_EQ(record->index, index);  // the string itself, not a copy
    EXPECT_EQ(record->pub_key_len, 136u);
    EXPECT_EQ(cb_free_sign_keypair_(nullptr, record), 0);  // the handle plays no part
    EXPECT_STREQ(index, "T001");
}

TEST_F(AdapterOperations, HashIsPlainSm3) {
    Bytes big(5000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    // Inputs of 3, 2048 and 5000 octets are used; the 5000 hold i*7 truncated to a byte. A
    // capacity of 64 goes in and 32 comes back.
    const Bytes inputs[] = {bytesOf("abc"), Bytes(2048, 'x'), big};
    for (const Bytes &in : inputs) {
        uint8_t digest[64] = {};
        uint32_t cap = sizeof digest;
        ASSERT_EQ(cb_hash_(h, in.data(), static_cast<uint32_t>(in.size()), digest, &cap), 0) << in.size();
        EXPECT_EQ(cap, 32u);
        EXPECT_EQ(Bytes(digest, digest + 32), opensslSm3(in)) << in.size();
    }
    // The standard's own example for "abc".
    uint8_t digest[32];
    uint32_t cap = 32;
    ASSERT_EQ(cb_hash_(h, reinterpret_cast<const uint8_t *>("abc"), 3, digest, &cap), 0);
    EXPECT_EQ(toHex(Bytes(digest, digest + 32)),
              "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
}

TEST_F(AdapterOperations, RandomNumbersAreHexTextOfTheAskedLength) {
    for (uint32_t len : {8u, 600u}) {
        // len counts hex characters, not octets. The buffer of 2*len '?' shows that output stops
        // at len characters and is terminated there. Two 32-character draws must differ.
        std::string out(2 * len, '?');
        ASSERT_EQ(cb_gen_random_(h, len, out.data()), 0) << len;
        EXPECT_EQ(std::strlen(out.c_str()), len);
        EXPECT_EQ(out.find_first_not_of("0123456789ABCDEFabcdef"), len);
    }
    char a[33], b[33];
    ASSERT_EQ(cb_gen_random_(h, 32, a), 0);
    ASSERT_EQ(cb_gen_random_(h, 32, b), 0);
    EXPECT_STRNE(a, b);
}

// The session key's check value reaches the debug log as upper-case hexadecimal text.
TEST_F(AdapterOperations, TheCheckValueIsLoggedAsHex) {
    Bytes sessionKey;
    importSessionKey("T001", sessionKey);
    // The check value is SM4-ECB of one zero block under the session key, giving 32 upper-case hex
    // characters. It must appear exactly once in the log.
    const Bytes kcv = opensslSm4(EVP_sm4_ecb(), sessionKey, Bytes(16, 0), true);
    const std::string text = toHex(kcv);
    ASSERT_EQ(text.size(), 32u);
    ASSERT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(countLines(", kcv: " + text), 1u);
}

TEST_F(AdapterOperations, SessionKeyEncryptDecryptAndMacMatchOpenSsl) {
    Bytes sessionKey;
    const std::string token = importSessionKey("T001", sessionKey);
    ASSERT_EQ(token.size(), 33u);

    Bytes long5000(5000);
    for (size_t i = 0; i < long5000.size(); ++i) long5000[i] = static_cast<uint8_t>(i);
    for (const Bytes &plain : {bytesOf("{\"qty\":100}"), Bytes(16, 'a'), long5000}) {
        // 2048 spare octets leave room for padding, and cap returns the actual length. The
        // expected cipher is SM4-ECB over pad8000(plain). Decrypting must give back exactly plain,
        // so the padding is removed.
        Bytes cipher(plain.size() + 2048);
        uint32_t cap = static_cast<uint32_t>(cipher.size());
        ASSERT_EQ(cb_encrypt_(h, token.c_str(), 33, plain.data(), static_cast<uint32_t>(plain.size()),
                              cipher.data(), &cap),
                  0);
        cipher.resize(cap);
        EXPECT_EQ(cipher, opensslSm4(EVP_sm4_ecb(), sessionKey, pad8000(plain), true)) << plain.size();

        Bytes back(cipher.size());
        cap = static_cast<uint32_t>(back.size());
        ASSERT_EQ(cb_decrypt_(h, token.c_str(), 33, cipher.data(), static_cast<uint32_t>(cipher.size()),
                              back.data(), &cap),
                  0);
        back.resize(cap);
        EXPECT_EQ(back, plain);
    }

    const Bytes data = bytesOf("message to authenticate");
    uint8_t mac[16];
    uint32_t macLen = sizeof mac;
    ASSERT_EQ(cb_mac_(h, token.c_str(), 33, data.data(), static_cast<uint32_t>(data.size()), mac, &macLen),
              0);
    EXPECT_EQ(macLen, 16u);
    const uint8_t zeroIv[16] = {};
    // The MAC must equal the last 16-octet block of SM4-CBC with a zero IV over the padded data.
    const Bytes cbc = opensslSm4(EVP_sm4_cbc(), sessionKey, pad8000(data), true, zeroIv);
    EXPECT_EQ(Bytes(mac, mac + 16), Bytes(cbc.end() - 16, cbc.end()));

    // The token opens the session key on the machine: the log names its size, never its text.
    EXPECT_EQ(countLines(token), 0u);
    EXPECT_EQ(countLines("skey: <33 chars>"), 1u);
}
