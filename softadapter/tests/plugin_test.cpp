// The installed software adapter, loaded by path as the key service loads it, and checked
// against OpenSSL: signatures, session keys, SM4, SM3, the key store on disk, the index rule and
// the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter/adapter.h"
#include "ossl_peer.h"
#include "platform/dynlib.h"
#include "testsupport/testsupport.h"
#include "work_dir.h"

namespace fs = std::filesystem;
using ossl::Bytes;

namespace {

// The tokens are checked against the master key of this pass phrase whenever
// VEL_SOFTKEY_PASSPHRASE is not set.
constexpr char kDefaultPassphrase[] = "plumvaultx@6814";

// Made absolute while the current directory is still the build's: the tests move into temporary
// directories, and under Wine those are on another drive than a path without one would mean.
const fs::path kPlugin = fs::absolute(VEL_API_PLUGIN);

// Loads the plug-in on first use and binds each adapter entry point by its exported name into one
// AdapterFunctions. A missing export throws before any test uses the table. The static
// initialisation runs once even when the monitor thread calls in. The library handle is kept open,
// so the pointers stay usable for the whole run.
const AdapterFunctions &api() {
    static const AdapterFunctions fns = [] {
        std::string error;
        void *lib = platform::openLibrary(kPlugin.string().c_str(), &error);
        if (!lib) throw std::runtime_error("cannot load the plug-in: " + error);
        AdapterFunctions f{};
        auto bind = [lib](auto &slot, const char *name) {
            // The slot's own function-pointer type is recovered from the reference, so one lambda
            // fills every member.
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(platform::findSymbol(lib, name));
            if (!slot) throw std::runtime_error(std::string("missing export ") + name);
        };
// Keeps the member name and the symbol name identical: BIND(cb_sign_) binds f.cb_sign_ to the
// export named cb_sign_.
#define BIND(name) bind(f.name, #name)
        BIND(cb_connect_);
        BIND(cb_disconnect_);
        BIND(cb_reconnect_);
        BIND(cb_reset_connect_);
        BIND(cb_is_connected_);
        BIND(cb_encrypt_);
        BIND(cb_decrypt_);
        BIND(cb_mac_);
        BIND(cb_hash_);
        BIND(cb_sign_);
        BIND(cb_verify_sign_);
        BIND(cb_get_skey_);
        BIND(cb_gen_random_);
        BIND(cb_get_enc_keypair_);
        BIND(cb_free_enc_keypair_);
        BIND(cb_get_sign_keypair_);
        BIND(cb_free_sign_keypair_);
        BIND(cb_generate_keypair_);
        BIND(cb_get_pubkey_);
#undef BIND
        return f;
    }();
    return fns;
}

// The adapter's words for its last failure on this thread, taken as the key service takes them.
std::string takenReason() {
    // The reason taker is looked up apart from api(). If it is missing, the result is a marker
    // text rather than an exception, so only the reason checks fail.
    static const auto take = [] {
        std::string error;
        void *lib = platform::openLibrary(kPlugin.string().c_str(), &error);
        if (!lib) throw std::runtime_error("cannot load the plug-in: " + error);
        return reinterpret_cast<cb_take_reason_fn>(platform::findSymbol(lib, VEL_ADAPTER_TAKE_REASON_NAME));
    }();
    if (!take) return "<no " VEL_ADAPTER_TAKE_REASON_NAME ">";
    char text[200];
    // The returned length is taken as the count of characters written into the 200-octet buffer.
    // The text is copied by that count, not up to a NUL.
    const uint32_t length = take(text, sizeof text);
    return std::string(text, length);
}

// A zeroed context is enough to connect; cb_connect_ with no context at all returns null.
void *connectDevice() {
    cdev_ctx ctx{};
    return api().cb_connect_(&ctx);
}

// The two public-key texts of one index, for signing and for encryption, as cb_get_pubkey_ writes
// them.
struct PublicKeys {
    std::string sign, enc;
};

// Works in a fresh directory with the adapter connected.
class VelApi : public ::testing::Test {
  protected:
    // The fixture's WorkDir already exists when this runs, so the adapter connects with the fresh
    // directory current and creates its softkey store there.
    void SetUp() override {
        handle = connectDevice();
        ASSERT_NE(handle, nullptr);
    }
    // Runs before the members are destroyed, so the connection is released while the directory is
    // still in place. A failed SetUp leaves handle null and nothing to release.
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(api().cb_disconnect_(handle), 0);
        }
    }

    // Each length goes in as the buffer's capacity and comes back as the number of characters
    // written. Both keys are asked for in one call, and no NUL is expected after them.
    PublicKeys publicKeys(const char *index) {
        char sign[256], enc[256];
        uint32_t signLen = sizeof sign, encLen = sizeof enc;
        EXPECT_EQ(api().cb_get_pubkey_(handle, index, sign, &signLen, enc, &encLen), 0);
        return {std::string(sign, signLen), std::string(enc, encLen)};
    }

    // Makes or replaces both pairs of the index, then reads their public texts back from the
    // store.
    PublicKeys generate(const char *index) {
        EXPECT_EQ(api().cb_generate_keypair_(handle, index), 0);
        return publicKeys(index);
    }

    // Borrows the index's signing pair for one signature and frees it again. cap goes in as 128
    // and comes back as the DER signature's length.
    Bytes sign(const char *index, const Bytes &msg) {
        keypair *pair = nullptr;
        EXPECT_EQ(api().cb_get_sign_keypair_(handle, index, &pair), 0);
        uint8_t sig[128];
        uint32_t cap = sizeof sig;
        EXPECT_EQ(api().cb_sign_(handle, pair, msg.data(), static_cast<uint32_t>(msg.size()), sig, &cap), 0);
        EXPECT_EQ(api().cb_free_sign_keypair_(handle, pair), 0);
        return Bytes(sig, sig + cap);
    }

    // Returns the adapter's code unchanged: 0 for a signature that verifies, other values for
    // refusals.
    int32_t verify(const Bytes &msg, const Bytes &sig, const std::string &pub) {
        return api().cb_verify_sign_(handle, msg.data(), static_cast<uint32_t>(msg.size()), sig.data(),
                                     static_cast<uint32_t>(sig.size()), pub.data(),
                                     static_cast<uint32_t>(pub.size()));
    }

    // Imports a session key that OpenSSL SM2-encrypted to the index's encryption key.
    int32_t importSessionKey(const char *index, const std::string &encPub, const Bytes &sessionKey,
                             std::string &token) {
        // The ciphertext is the DER form OpenSSL produces, passed as hexadecimal text. token is
        // assigned only on success, so a refusal leaves the caller's old value.
        const auto key = ossl::publicKeyFromText(encPub);
        const std::string cipher = ossl::toHex(ossl::encryptDer(key.get(), sessionKey), false);
        char out[128];
        uint32_t cap = sizeof out;
        const int32_t rc =
            api().cb_get_skey_(handle, index, cipher.data(), static_cast<uint32_t>(cipher.size()), out, &cap);
        if (rc == 0) token.assign(out, cap);
        return rc;
    }

    int32_t encrypt(const std::string &token, const Bytes &data, Bytes &out, uint32_t cap) {
        // Fills out with 0xEE up to one octet past the stated capacity, so a refusal that wrote
        // anything shows in out[0]. On success out is cut to the length the adapter reports.
        out.assign(cap + 1, 0xEE);
        const int32_t rc =
            api().cb_encrypt_(handle, token.data(), static_cast<uint32_t>(token.size()), data.data(),
                              static_cast<uint32_t>(data.size()), out.data(), &cap);
        if (rc == 0) out.resize(cap);
        return rc;
    }

    // Mirrors encrypt. The capacity is compared with the unpadded plaintext, so a 12-octet message
    // fits in 12.
    int32_t decrypt(const std::string &token, const Bytes &data, Bytes &out, uint32_t cap) {
        out.assign(cap + 1, 0xEE);
        const int32_t rc =
            api().cb_decrypt_(handle, token.data(), static_cast<uint32_t>(token.size()), data.data(),
                              static_cast<uint32_t>(data.size()), out.data(), &cap);
        if (rc == 0) out.resize(cap);
        return rc;
    }

    // The adapter's softkey store and api.log appear directly under this directory's home().
    WorkDir dir;
    // Each connect in the process yields this same shared handle, as VelApiConnect shows.
    void *handle = nullptr;
};

// The content length of the INTEGER at sig[at], without a sign octet.
size_t integerLength(const Bytes &sig, size_t at) {
    const size_t len = sig[at + 1];
    return len > 0 && sig[at + 2] == 0x00 ? len - 1 : len;
}

}  // namespace

// Collects every exported name except toolchain ones. The set must be exactly the adapter
// functions, the reason taker and the seven engine names, so both an extra and a missing export
// fail.
TEST(VelApiExports, AreExactlyTheAdapterFunctionsAndTheEngineNames) {
    std::set<std::string> names;
    for (const std::string &name : vt::exportedNames(kPlugin))
        // Names starting with '_' are reserved to the toolchain (sanitizer and init hooks).
        if (name[0] != '_') names.insert(name);
    std::set<std::string> expected = VEL_ADAPTER_FUNCTION_NAMES;
    expected.insert(VEL_ADAPTER_TAKE_REASON_NAME);
    expected.insert(
        {"QP_SM2Sign", "QP_SM2Verify", "QP_SM2Encrypt", "QP_SM2Decrypt", "SM4_ECB", "SM4_CBC", "cal_sm3"});
    EXPECT_EQ(names, expected);
}

TEST(VelApiConnect, ConnectsShareOneHandleThatSurvivesOneDisconnect) {
    WorkDir dir;
    // Without a context there is no connection.
    EXPECT_EQ(api().cb_connect_(nullptr), nullptr);

    void *first = connectDevice();
    void *second = connectDevice();
    ASSERT_NE(first, nullptr);
    // Both connects return one shared handle, and connecting creates the softkey directory in the
    // current directory.
    EXPECT_EQ(first, second);
    EXPECT_TRUE(fs::is_directory("softkey"));
    ASSERT_EQ(api().cb_generate_keypair_(first, "0001"), 0);
    char before[256];
    uint32_t beforeLen = sizeof before;
    ASSERT_EQ(api().cb_get_pubkey_(first, "0001", before, &beforeLen, nullptr, nullptr), 0);

    // This disconnect only undoes one of the two connects. The handle stays live for reconnect and
    // reset, and only the second disconnect releases it.
    EXPECT_EQ(api().cb_disconnect_(first), 0);
    EXPECT_EQ(api().cb_is_connected_(second), 1);
    EXPECT_EQ(api().cb_reconnect_(second), 0);
    EXPECT_EQ(api().cb_reset_connect_(second), 0);
    EXPECT_EQ(api().cb_disconnect_(second), 0);
    EXPECT_NE(api().cb_is_connected_(second), 1);
    // A released handle is no longer recognised; 5 is the code these tests see for any rejected
    // argument.
    EXPECT_EQ(api().cb_disconnect_(second), 5) << "a released handle is no longer the adapter's";

    // A new connection derives the same master key: the stored pair still signs.
    void *third = connectDevice();
    ASSERT_NE(third, nullptr);
    char after[256];
    uint32_t afterLen = sizeof after;
    ASSERT_EQ(api().cb_get_pubkey_(third, "0001", after, &afterLen, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(after, afterLen), std::string(before, beforeLen));
    keypair *pair = nullptr;
    ASSERT_EQ(api().cb_get_sign_keypair_(third, "0001", &pair), 0);
    const Bytes msg = ossl::bytesOf("after reconnect");
    // 80 octets hold any SM2 DER signature, which is at most 72.
    uint8_t sig[80];
    uint32_t cap = sizeof sig;
    ASSERT_EQ(api().cb_sign_(third, pair, msg.data(), static_cast<uint32_t>(msg.size()), sig, &cap), 0);
    EXPECT_EQ(api().cb_free_sign_keypair_(third, pair), 0);
    // OpenSSL verifies with the public text read back after reconnecting, so the stored private
    // pair was read correctly under the re-derived master key.
    const auto key = ossl::publicKeyFromText(std::string(after, afterLen));
    EXPECT_TRUE(ossl::verify(key.get(), msg, Bytes(sig, sig + cap)));
    EXPECT_EQ(api().cb_disconnect_(third), 0);
}

// Calls each handle-taking entry point with null and with the address of a local int the adapter
// never handed out. Each call must be refused, no key pair may appear, and the fixture's own
// handle must stay connected.
TEST_F(VelApi, NullAndForeignHandlesAreRefused) {
    int foreign = 0;
    uint8_t buf[256];
    char text[256];
    uint32_t cap = sizeof buf;
    keypair *pair = nullptr;
    for (void *bad : {static_cast<void *>(nullptr), static_cast<void *>(&foreign)}) {
        EXPECT_NE(api().cb_disconnect_(bad), 0);
        EXPECT_NE(api().cb_reconnect_(bad), 0);
        EXPECT_NE(api().cb_reset_connect_(bad), 0);
        EXPECT_NE(api().cb_is_connected_(bad), 1);
        EXPECT_NE(api().cb_hash_(bad, buf, 1, buf, &cap), 0);
        EXPECT_NE(api().cb_gen_random_(bad, 8, text), 0);
        EXPECT_NE(api().cb_generate_keypair_(bad, "0001"), 0);
        EXPECT_NE(api().cb_get_sign_keypair_(bad, "0001", &pair), 0);
        EXPECT_NE(api().cb_get_pubkey_(bad, "0001", text, &cap, nullptr, nullptr), 0);
        EXPECT_NE(api().cb_encrypt_(bad, "00", 2, buf, 1, buf, &cap), 0);
    }
    EXPECT_EQ(pair, nullptr);
    // No generation reached the store under either bad handle.
    EXPECT_FALSE(fs::exists("softkey/0001"));
    EXPECT_EQ(api().cb_is_connected_(handle), 1) << "refusals leave the real handle alone";
}

TEST_F(VelApi, HashIsPlainSm3WithoutIdentity) {
    // Covers empty, 3-octet and 1000-octet input. Each digest must equal plain SM3 of the data
    // with no identity prefix, at a reported length of 32.
    for (const Bytes &data : {Bytes{}, ossl::bytesOf("abc"), ossl::randomBytes(1000)}) {
        uint8_t out[64];
        uint32_t cap = sizeof out;
        ASSERT_EQ(api().cb_hash_(handle, data.data(), static_cast<uint32_t>(data.size()), out, &cap), 0);
        EXPECT_EQ(cap, 32u);
        EXPECT_EQ(Bytes(out, out + 32), ossl::sm3(data));
    }
    uint8_t small[32] = {};
    // One octet short of the 32-octet digest: the call returns 5 and leaves cap at 31. The zeroed
    // buffer stays untouched, including its 32nd octet beyond the stated capacity.
    uint32_t cap = 31;
    EXPECT_EQ(api().cb_hash_(handle, reinterpret_cast<const uint8_t *>("abc"), 3, small, &cap), 5);
    EXPECT_EQ(cap, 31u);
    EXPECT_EQ(Bytes(small, small + 32), Bytes(32, 0)) << "nothing written into a buffer that is too small";
}

TEST_F(VelApi, GeneratedPublicKeysAreUpperCaseTextOfTheStoredPoints) {
    const PublicKeys keys = generate("0001");
    for (const std::string &text : {keys.sign, keys.enc}) {
        // Each text is the 8-character prefix followed by 128 upper-case hex digits, the 64 octets
        // of x and y.
        EXPECT_EQ(text.size(), 136u);
        EXPECT_EQ(text.substr(0, 8), "03420004");
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
        EXPECT_NO_THROW(ossl::publicKeyFromText(text)) << "a point OpenSSL accepts";
    }
    EXPECT_NE(keys.sign, keys.enc);
    for (const char *file : {"softkey/0001/signkeys", "softkey/0001/enckeys"}) {
        const std::string content = readFile(file);
        // Each key file is exactly 140 characters with no line break.
        EXPECT_EQ(content.size(), 140u) << file;
        EXPECT_EQ(content.find('\n'), std::string::npos) << file;
    }

    // Only the asked-for key is written, without NUL, and a buffer that is too small is refused.
    char sign[256];
    std::memset(sign, 'Z', sizeof sign);
    uint32_t signLen = sizeof sign;
    ASSERT_EQ(api().cb_get_pubkey_(handle, "0001", sign, &signLen, nullptr, nullptr), 0);
    EXPECT_EQ(signLen, 136u);
    // sign[136] keeps its 'Z', so exactly 136 characters are written and no NUL follows.
    EXPECT_EQ(sign[136], 'Z');
    char enc[256];
    std::memset(enc, 'Z', sizeof enc);
    // One short of the 136 characters: the whole call returns 5. The enc buffer and its length
    // stay as given, even though the sign buffer was large enough.
    uint32_t encLen = 135;
    signLen = sizeof sign;
    EXPECT_EQ(api().cb_get_pubkey_(handle, "0001", sign, &signLen, enc, &encLen), 5);
    EXPECT_EQ(enc[0], 'Z');
    EXPECT_EQ(encLen, 135u);

    // Generating again for the same index replaces both stored pairs with fresh ones.
    const PublicKeys again = generate("0001");
    EXPECT_NE(again.sign, keys.sign) << "a second generation replaces the pairs";
    EXPECT_NE(again.enc, keys.enc);
}

TEST_F(VelApi, SignaturesVerifyHereAndWithOpenSslIncludingShortRAndS) {
    const PublicKeys keys = generate("0001");
    const auto opensslKey = ossl::publicKeyFromText(keys.sign);
    keypair *pair = nullptr;
    ASSERT_EQ(api().cb_get_sign_keypair_(handle, "0001", &pair), 0);

    bool shortR = false, shortS = false;
    int count = 0;
    // About one r and one s in 256 is shorter than 32 octets; sign until both were seen.
    for (; count < 4000 && (count < 64 || !shortR || !shortS); ++count) {
        const Bytes msg = ossl::randomBytes(1 + count % 200);
        uint8_t out[72];
        uint32_t cap = sizeof out;
        ASSERT_EQ(api().cb_sign_(handle, pair, msg.data(), static_cast<uint32_t>(msg.size()), out, &cap), 0);
        const Bytes sig(out, out + cap);
        // The signature is a SEQUENCE starting at octet 0, with r's INTEGER at octet 2.
        ASSERT_EQ(sig[0], 0x30);
        ASSERT_EQ(sig[2], 0x02);
        shortR |= integerLength(sig, 2) < 32;
        // s's INTEGER follows r's tag, length and content, at 4 + sig[3]. A 33-octet r puts it at
        // 37.
        shortS |= integerLength(sig, 4 + sig[3]) < 32;

        ASSERT_EQ(verify(msg, sig, keys.sign), 0) << count;
        ASSERT_TRUE(ossl::verify(opensslKey.get(), msg, sig)) << count;
        Bytes changed = msg;
        // Flipping one bit in the middle of the message must make the adapter refuse the same
        // signature.
        changed[changed.size() / 2] ^= 0x01;
        ASSERT_NE(verify(changed, sig, keys.sign), 0) << count;
    }
    EXPECT_TRUE(shortR && shortS) << "after " << count << " signatures";
    EXPECT_EQ(api().cb_free_sign_keypair_(handle, pair), 0);
}

TEST_F(VelApi, MalformedSignaturesAndKeysDoNotVerify) {
    const PublicKeys keys = generate("0001");
    const Bytes msg = ossl::bytesOf("message");
    const Bytes sig = sign("0001", msg);
    Bytes flipped = sig;
    flipped.back() ^= 0x01;
    std::string lowerCase = keys.sign;
    for (char &c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(verify(msg, sig, lowerCase), 0) << "public-key text is read in either case";

    // The same index's encryption key is a different point, so the signature fails under it.
    EXPECT_NE(verify(msg, sig, keys.enc), 0);
    EXPECT_NE(verify(msg, flipped, keys.sign), 0);
    // Dropping the last octet, an empty SEQUENCE, a text cut to 134 characters and a non-hex
    // character in the prefix all fail to verify.
    EXPECT_NE(verify(msg, Bytes(sig.begin(), sig.end() - 1), keys.sign), 0);
    EXPECT_NE(verify(msg, Bytes{0x30, 0x00}, keys.sign), 0);
    EXPECT_NE(verify(msg, sig, keys.sign.substr(0, 134)), 0);
    EXPECT_NE(verify(msg, sig, "0342000Z" + keys.sign.substr(8)), 0);
    // A key text of 513 characters is refused as an argument error (5) rather than as a failed
    // check, as is an empty message.
    EXPECT_EQ(verify(msg, sig, keys.sign + std::string(513 - keys.sign.size(), '0')), 5);
    EXPECT_EQ(verify(Bytes{}, sig, keys.sign), 5);

    // A signature buffer that is too small is refused without writing.
    keypair *pair = nullptr;
    ASSERT_EQ(api().cb_get_sign_keypair_(handle, "0001", &pair), 0);
    uint8_t out[72];
    std::memset(out, 0xEE, sizeof out);
    // 8 octets cannot hold a DER signature. The call returns 5, keeps cap at 8 and writes nothing.
    uint32_t cap = 8;
    EXPECT_EQ(api().cb_sign_(handle, pair, msg.data(), static_cast<uint32_t>(msg.size()), out, &cap), 5);
    EXPECT_EQ(cap, 8u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(api().cb_free_sign_keypair_(handle, pair), 0);
    // Freeing a null pair of either kind is refused with 5.
    EXPECT_EQ(api().cb_free_sign_keypair_(handle, nullptr), 5);
    EXPECT_EQ(api().cb_free_enc_keypair_(handle, nullptr), 5);
}

TEST_F(VelApi, SessionKeyTokenEncryptsLikeOpenSslUnderThePlainKey) {
    const PublicKeys keys = generate("0002");
    const Bytes sessionKey = ossl::randomBytes(16);
    std::string token;
    ASSERT_EQ(importSessionKey("0002", keys.enc, sessionKey, token), 0);
    // A 16-octet session key gives a 32-character token: the hex text of one wrapped block.
    EXPECT_EQ(token.size(), 32u);
    // The token is the session key wrapped under the master key of the default pass phrase.
    EXPECT_EQ(token, ossl::toHex(ossl::sm4(true, true, ossl::masterKey(kDefaultPassphrase), Bytes(16, 0),
                                           sessionKey)));

    for (size_t n : {1, 15, 16, 17, 100, 1000}) {
        const Bytes data = ossl::randomBytes(n);
        Bytes cipher;
        ASSERT_EQ(encrypt(token, data, cipher, static_cast<uint32_t>(n + 2048)), 0) << n;
        // Padding always adds 1 to 16 octets. 1 and 15 give 16, 16 and 17 give 32, 100 gives 112
        // and 1000 gives 1008.
        EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16) << n;
        // The adapter's ciphertext must match the reference's SM4 under the plain session key,
        // with no IV and with padding.
        EXPECT_EQ(cipher, ossl::sm4(false, true, sessionKey, {}, data, true)) << n;

        Bytes plain;
        ASSERT_EQ(decrypt(token, cipher, plain, static_cast<uint32_t>(cipher.size())), 0) << n;
        EXPECT_EQ(plain, data) << n;

        uint8_t mac[16];
        uint32_t macLen = sizeof mac;
        ASSERT_EQ(
            api().cb_mac_(handle, token.data(), 32, data.data(), static_cast<uint32_t>(n), mac, &macLen), 0);
        EXPECT_EQ(macLen, 16u);
        const Bytes chain = ossl::sm4(true, true, sessionKey, Bytes(16, 0), data, true);
        // The MAC must equal the last 16 octets of the reference's encryption of the padded data
        // with a zero IV.
        EXPECT_EQ(Bytes(mac, mac + 16), Bytes(chain.end() - 16, chain.end())) << n;
    }

    std::string lower = token;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Bytes a, b;
    // A token in lower case decrypts to the same session key, so both produce the same ciphertext.
    ASSERT_EQ(encrypt(lower, ossl::bytesOf("x"), a, 64), 0);
    ASSERT_EQ(encrypt(token, ossl::bytesOf("x"), b, 64), 0);
    EXPECT_EQ(a, b);
}

TEST_F(VelApi, SessionKeyImportRefusesWhatItCannotUnwrapOrHold) {
    const PublicKeys keys = generate("0002");
    generate("0003");
    const auto encKey = ossl::publicKeyFromText(keys.enc);
    const Bytes der = ossl::encryptDer(encKey.get(), ossl::randomBytes(16));
    auto getSkey = [&](const char *index, const std::string &cipher, uint32_t cap, char *out) {
        return api().cb_get_skey_(handle, index, cipher.data(), static_cast<uint32_t>(cipher.size()), out,
                                  &cap);
    };
    char out[128];
    std::memset(out, 'Z', sizeof out);

    Bytes tampered = der;
    tampered.back() ^= 0x01;
    // A parsable ciphertext that cannot be decrypted gives -1. That covers a changed last octet,
    // another index's key and a DER text cut to 11 octets.
    EXPECT_EQ(getSkey("0002", ossl::toHex(tampered), 128, out), -1) << "check value no longer matches";
    EXPECT_EQ(getSkey("0003", ossl::toHex(der), 128, out), -1) << "another index's key";
    EXPECT_EQ(getSkey("0002", "30" + ossl::toHex(der).substr(2, 20), 128, out), -1);
    // Argument errors give 5. These are a non-hex character, a 2050-character text, and a capacity
    // of 32 for a token that also needs a NUL.
    EXPECT_EQ(getSkey("0002", "XY" + ossl::toHex(der).substr(2), 128, out), 5);
    EXPECT_EQ(getSkey("0002", std::string(2050, '0'), 128, out), 5);
    EXPECT_EQ(getSkey("0002", ossl::toHex(der), 32, out), 5) << "32 characters and the NUL need 33";
    // None of the refusals wrote into out.
    EXPECT_EQ(out[0], 'Z');

    std::string token;
    // A 20-octet session key is not whole 16-octet blocks, so wrapping it under the master key
    // fails with 1.
    EXPECT_EQ(importSessionKey("0002", keys.enc, ossl::randomBytes(20), token), 1)
        << "only whole blocks can be wrapped";
    // 32 octets wrap into two blocks and give 64 characters.
    ASSERT_EQ(importSessionKey("0002", keys.enc, ossl::randomBytes(32), token), 0);
    EXPECT_EQ(token.size(), 64u);

    fs::remove("softkey/0002/enckeys");
    // With enckeys gone the index has no encryption pair, which gives 160, the store's
    // missing-file code.
    EXPECT_EQ(getSkey("0002", ossl::toHex(der), 128, out), 160);
}

TEST_F(VelApi, SessionKeyOperationsRefuseBadTokensDataAndCapacities) {
    const PublicKeys keys = generate("0002");
    const Bytes sessionKey = ossl::randomBytes(16);
    std::string token;
    ASSERT_EQ(importSessionKey("0002", keys.enc, sessionKey, token), 0);

    Bytes out;
    // 16 octets pad to 32 octets of result, one more than the capacity of 31.
    EXPECT_EQ(encrypt(token, ossl::bytesOf("0123456789abcdef"), out, 31), 5) << "32 octets of result";
    EXPECT_EQ(out[0], 0xEE);
    // Refused tokens, each with 5: 30 characters, a non-hex 'G' and 258 characters. Empty data is
    // refused the same way.
    EXPECT_EQ(encrypt(token.substr(0, 30), ossl::bytesOf("x"), out, 64), 5);
    EXPECT_EQ(encrypt("G" + token.substr(1), ossl::bytesOf("x"), out, 64), 5);
    EXPECT_EQ(encrypt(token + std::string(226, '0'), ossl::bytesOf("x"), out, 64), 5);
    EXPECT_EQ(encrypt(token, Bytes{}, out, 64), 5);

    EXPECT_EQ(decrypt(token, Bytes{}, out, 64), 5);
    // Ciphertext must be non-empty whole blocks; 17 octets is refused.
    EXPECT_EQ(decrypt(token, Bytes(17, 0), out, 64), 5);
    Bytes block(16, 0x41);
    block[15] = 0x20;
    // A decrypted last octet of 0x20 claims 32 pad octets, more than the block, so unpadding fails
    // with 1.
    EXPECT_EQ(decrypt(token, ossl::sm4(false, true, sessionKey, {}, block), out, 64), 1) << "pad octet 0x20";
    Bytes spoiled = ossl::bytesOf("thirteen char");
    // 13 characters plus 02 03 03: the last octet counts 3 pad octets, but the first of them is
    // 02, so the pad is rejected.
    spoiled.insert(spoiled.end(), {0x02, 0x03, 0x03});
    EXPECT_EQ(decrypt(token, ossl::sm4(false, true, sessionKey, {}, spoiled), out, 64), 1)
        << "a pad octet other than the count";
    const Bytes cipher = ossl::sm4(false, true, sessionKey, {}, ossl::bytesOf("twelve chars"), true);
    // "twelve chars" is 12 octets padded to one block. A capacity of 11 is refused untouched, and
    // 12 is enough.
    EXPECT_EQ(decrypt(token, cipher, out, 11), 5);
    EXPECT_EQ(out[0], 0xEE);
    ASSERT_EQ(decrypt(token, cipher, out, 12), 0);
    EXPECT_EQ(out, ossl::bytesOf("twelve chars"));

    uint8_t mac[16];
    uint32_t macLen = 15;
    // A MAC capacity of 15, one short of a block, is refused.
    EXPECT_EQ(api().cb_mac_(handle, token.data(), 32, out.data(), 1, mac, &macLen), 5);
}

TEST_F(VelApi, RandomTextHasTheAskedLengthRoundedDownToWholeOctets) {
    char out[80];
    std::memset(out, 'Z', sizeof out);
    // The length counts hex characters and odd lengths lose one. 7 gives 6 characters plus a NUL,
    // so out[7] keeps its 'Z'.
    ASSERT_EQ(api().cb_gen_random_(handle, 7, out), 0);
    EXPECT_EQ(std::strlen(out), 6u);
    EXPECT_EQ(out[7], 'Z');
    ASSERT_EQ(api().cb_gen_random_(handle, 8, out), 0);
    EXPECT_EQ(std::string(out).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(std::strlen(out), 8u);
    // 1 rounds down to no octets and gives an empty string, while 0 is refused with 5.
    ASSERT_EQ(api().cb_gen_random_(handle, 1, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(api().cb_gen_random_(handle, 0, out), 5);

    char again[80];
    ASSERT_EQ(api().cb_gen_random_(handle, 64, out), 0);
    ASSERT_EQ(api().cb_gen_random_(handle, 64, again), 0);
    // Two 64-character draws must differ, so each call draws fresh octets.
    EXPECT_STRNE(out, again);
}

TEST_F(VelApi, DamagedAndMissingKeyFilesGiveTheStoreCodes) {
    generate("0001");
    keypair *pair = nullptr;
    // An index with no directory gives 160 and leaves pair null.
    EXPECT_EQ(api().cb_get_sign_keypair_(handle, "none", &pair), 160);
    EXPECT_EQ(pair, nullptr);

    // One payload octet changed, length and checksum left as they were.
    Bytes record;
    // The key file is base64 of a binary record; octet 60 lies inside its payload.
    ASSERT_TRUE(ossl::unbase64(readFile("softkey/0001/signkeys"), record));
    record[60] ^= 0x04;
    writeFile("softkey/0001/signkeys", ossl::base64(record));
    // -2 marks a record whose check fails. Its public text is refused with the same code.
    EXPECT_EQ(api().cb_get_sign_keypair_(handle, "0001", &pair), -2);
    EXPECT_EQ(pair, nullptr);
    char text[256];
    uint32_t len = sizeof text;
    EXPECT_EQ(api().cb_get_pubkey_(handle, "0001", text, &len, nullptr, nullptr), -2);

    // A line break after the text changes nothing.
    ASSERT_EQ(api().cb_get_enc_keypair_(handle, "0001", &pair), 0);
    EXPECT_EQ(api().cb_free_enc_keypair_(handle, pair), 0);
    writeFile("softkey/0001/enckeys", readFile("softkey/0001/enckeys") + "\r\n");
    ASSERT_EQ(api().cb_get_enc_keypair_(handle, "0001", &pair), 0);
    EXPECT_EQ(api().cb_free_enc_keypair_(handle, pair), 0);

    // Without enckeys, both the encryption pair and the encryption public text give 160.
    fs::remove("softkey/0001/enckeys");
    pair = nullptr;
    EXPECT_EQ(api().cb_get_enc_keypair_(handle, "0001", &pair), 160);
    EXPECT_EQ(pair, nullptr);
    len = sizeof text;
    EXPECT_EQ(api().cb_get_pubkey_(handle, "0001", nullptr, nullptr, text, &len), 160);
}

TEST_F(VelApi, IndexesThatCouldLeaveTheStoreAreRefusedAndTouchNothing) {
    generate("0001");
    // A complete key pair outside the store that a traversal would reach.
    fs::create_directory("victim");
    fs::copy("softkey/0001/signkeys", "victim/signkeys");
    fs::copy("softkey/0001/enckeys", "victim/enckeys");

    // 239 characters is one more than the 238 the adapter's index rule allows.
    const std::string tooLong(239, 'a');
    // Covers empty, dot names, parent paths with either separator, an absolute path, a
    // subdirectory, control characters, non-ASCII UTF-8, a space and an over-long name.
    const std::vector<std::string> bad = {"",     ".",          "..",   "../victim", "../../x",     "/tmp/x",
                                          "a/b",  "..\\victim", "x\ny", "x\x01",     "caf\xc3\xa9", "a b",
                                          tooLong};
    // A bad index must give 5 whatever the cipher text, so a short dummy text serves.
    const std::string cipher = "30" + std::string(20, '0');
    for (const std::string &index : bad) {
        const char *idx = index.c_str();
        keypair *pair = nullptr;
        char text[256];
        uint32_t len = sizeof text;
        EXPECT_EQ(api().cb_generate_keypair_(handle, idx), 5) << index;
        EXPECT_EQ(api().cb_get_sign_keypair_(handle, idx, &pair), 5) << index;
        EXPECT_EQ(api().cb_get_enc_keypair_(handle, idx, &pair), 5) << index;
        EXPECT_EQ(pair, nullptr) << index;
        EXPECT_EQ(api().cb_get_pubkey_(handle, idx, text, &len, nullptr, nullptr), 5) << index;
        // A refused public-key read leaves len at the capacity given.
        EXPECT_EQ(len, sizeof text) << index;
        len = sizeof text;
        EXPECT_EQ(
            api().cb_get_skey_(handle, idx, cipher.data(), static_cast<uint32_t>(cipher.size()), text, &len),
            5)
            << index;
    }
    EXPECT_EQ(api().cb_generate_keypair_(handle, nullptr), 5);
    EXPECT_EQ(api().cb_get_pubkey_(handle, nullptr, nullptr, nullptr, nullptr, nullptr), 5);

    // Afterwards the tree holds only the log, the one generated index and the copied victim.
    // Nothing reached /tmp/x.
    std::set<std::string> inRoot, inHome, inStore;
    for (const auto &e : fs::directory_iterator(dir.root())) inRoot.insert(e.path().filename().string());
    for (const auto &e : fs::directory_iterator(dir.home())) inHome.insert(e.path().filename().string());
    for (const auto &e : fs::recursive_directory_iterator("softkey"))
        inStore.insert(e.path().generic_string());
    EXPECT_EQ(inRoot, std::set<std::string>{"home"});
    EXPECT_EQ(inHome, (std::set<std::string>{"api.log", "softkey", "victim"}));
    EXPECT_EQ(inStore,
              (std::set<std::string>{"softkey/0001", "softkey/0001/signkeys", "softkey/0001/enckeys"}));
    EXPECT_FALSE(fs::exists("/tmp/x/signkeys"));
}

TEST_F(VelApi, RequestsAndTheMonitorMayShareTheHandle) {
    const PublicKeys keys = generate("0001");
    // A second thread connects, checks and disconnects 50 times while this thread signs and
    // verifies 20 times. Each extra connect returns the fixture's handle, and its disconnect must
    // not end the fixture's connection.
    std::thread monitor([this] {
        for (int i = 0; i < 50; ++i) {
            void *extra = connectDevice();
            EXPECT_EQ(extra, handle);
            EXPECT_EQ(api().cb_is_connected_(handle), 1);
            EXPECT_EQ(api().cb_disconnect_(extra), 0);
        }
    });
    for (int i = 0; i < 20; ++i) {
        const Bytes msg = ossl::randomBytes(32);
        EXPECT_EQ(verify(msg, sign("0001", msg), keys.sign), 0);
    }
    monitor.join();
    // The fixture's own connect still holds the handle after the monitor's balanced connects and
    // disconnects.
    EXPECT_EQ(api().cb_is_connected_(handle), 1);
}

TEST(VelApiPassphrase, TheSettingChangesTheMasterKey) {
    WorkDir dir;
    // The variable is removed right after connecting. The token still follows the master key of
    // the set phrase, so the phrase is taken at connect time.
    vt::setEnv("VEL_SOFTKEY_PASSPHRASE", "site pass phrase");
    void *handle = connectDevice();
    vt::unsetEnv("VEL_SOFTKEY_PASSPHRASE");
    ASSERT_NE(handle, nullptr);
    // A single character is a valid index name.
    ASSERT_EQ(api().cb_generate_keypair_(handle, "p"), 0);
    char enc[256];
    uint32_t encLen = sizeof enc;
    ASSERT_EQ(api().cb_get_pubkey_(handle, "p", nullptr, nullptr, enc, &encLen), 0);
    const auto key = ossl::publicKeyFromText(std::string(enc, encLen));
    const Bytes sessionKey = ossl::randomBytes(16);
    const std::string cipher = ossl::toHex(ossl::encryptDer(key.get(), sessionKey));
    char token[128];
    uint32_t cap = sizeof token;
    ASSERT_EQ(
        api().cb_get_skey_(handle, "p", cipher.data(), static_cast<uint32_t>(cipher.size()), token, &cap), 0);
    EXPECT_EQ(std::string(token, cap), ossl::toHex(ossl::sm4(true, true, ossl::masterKey("site pass phrase"),
                                                             Bytes(16, 0), sessionKey)));
    EXPECT_EQ(api().cb_disconnect_(handle), 0);
}

TEST(VelApiLog, NoSecretReachesTheLogEvenAtLevelZero) {
    WorkDir dir;
    vt::setEnv("VEL_API_LOG_LEVEL", "0");
    void *handle = connectDevice();
    vt::unsetEnv("VEL_API_LOG_LEVEL");
    ASSERT_NE(handle, nullptr);
    const auto &a = api();

    // Collects values that must not appear in the log at all, starting with the master key.
    std::vector<Bytes> secrets = {ossl::masterKey(kDefaultPassphrase)};
    ASSERT_EQ(a.cb_generate_keypair_(handle, "0001"), 0);
    char sign[256], enc[256];
    uint32_t signLen = sizeof sign, encLen = sizeof enc;
    ASSERT_EQ(a.cb_get_pubkey_(handle, "0001", sign, &signLen, enc, &encLen), 0);
    // Octets 8 to 39 of each decoded key record are decrypted under the master key with a zero IV.
    // The result is added as a secret.
    for (const char *file : {"softkey/0001/signkeys", "softkey/0001/enckeys"}) {
        Bytes record;
        ASSERT_TRUE(ossl::unbase64(readFile(file), record));
        secrets.push_back(
            ossl::sm4(true, false, secrets[0], Bytes(16, 0), Bytes(record.begin() + 8, record.begin() + 40)));
    }

    // Signing, verifying (also a failure, which dumps its values), importing a session key.
    const Bytes msg = ossl::bytesOf("message that is signed");
    keypair *pair = nullptr;
    ASSERT_EQ(a.cb_get_sign_keypair_(handle, "0001", &pair), 0);
    uint8_t sig[80];
    uint32_t cap = sizeof sig;
    ASSERT_EQ(a.cb_sign_(handle, pair, msg.data(), static_cast<uint32_t>(msg.size()), sig, &cap), 0);
    a.cb_free_sign_keypair_(handle, pair);
    EXPECT_EQ(
        a.cb_verify_sign_(handle, msg.data(), static_cast<uint32_t>(msg.size()), sig, cap, sign, signLen), 0);
    // Verifying only the first 3 octets of the message fails.
    EXPECT_NE(a.cb_verify_sign_(handle, msg.data(), 3, sig, cap, sign, signLen), 0);

    const Bytes sessionKey = ossl::randomBytes(16);
    secrets.push_back(sessionKey);
    const auto encKey = ossl::publicKeyFromText(std::string(enc, encLen));
    const std::string cipher = ossl::toHex(ossl::encryptDer(encKey.get(), sessionKey));
    char token[128];
    uint32_t tokenLen = sizeof token;
    ASSERT_EQ(
        a.cb_get_skey_(handle, "0001", cipher.data(), static_cast<uint32_t>(cipher.size()), token, &tokenLen),
        0);
    // The token's raw octets, the wrapped session key, are a secret too.
    secrets.push_back(ossl::fromHex(std::string(token, tokenLen)));

    // Encrypting, decrypting (also a failure), a MAC and random text.
    const Bytes plain = ossl::bytesOf("PLAINTEXT-NOT-FOR-THE-LOG-0123456789");
    secrets.push_back(plain);
    uint8_t ct[128], back[128], mac[16];
    uint32_t ctLen = sizeof ct, backLen = sizeof back, macLen = sizeof mac;
    ASSERT_EQ(
        a.cb_encrypt_(handle, token, tokenLen, plain.data(), static_cast<uint32_t>(plain.size()), ct, &ctLen),
        0);
    ASSERT_EQ(a.cb_decrypt_(handle, token, tokenLen, ct, ctLen, back, &backLen), 0);
    ASSERT_EQ(
        a.cb_mac_(handle, token, tokenLen, plain.data(), static_cast<uint32_t>(plain.size()), mac, &macLen),
        0);
    secrets.push_back(Bytes(mac, mac + 16));
    backLen = sizeof back;
    // Decrypting the second block alone ends in a plaintext character rather than a pad count. It
    // fails and writes the unpadding error the log is checked for.
    EXPECT_NE(a.cb_decrypt_(handle, token, tokenLen, ct + 16, 16, back, &backLen), 0);
    char random[65];
    ASSERT_EQ(a.cb_gen_random_(handle, 64, random), 0);
    secrets.push_back(ossl::fromHex(random));
    EXPECT_EQ(a.cb_disconnect_(handle), 0);

    const std::string log = readFile("api.log");
    EXPECT_NE(log.find("====>cb_sign_"), std::string::npos) << "level 0 writes the step lines";
    EXPECT_NE(log.find("<====cb_get_skey_"), std::string::npos);
    EXPECT_NE(log.find("unpaddind pkcs5 error"), std::string::npos);
    // The first 8 octets of each secret are searched for as both toHex forms, the space-separated
    // dump form and raw octets. Any hit fails.
    for (const Bytes &secret : secrets) {
        const Bytes head(secret.begin(), secret.begin() + 8);
        std::string dumped;  // the log's hex dump form
        for (uint8_t b : head) dumped += ossl::toHex(&b, 1, false) + " ";
        for (const std::string &form :
             {ossl::toHex(head), ossl::toHex(head, false), dumped, std::string(head.begin(), head.end())})
            EXPECT_EQ(log.find(form), std::string::npos) << "found " << form;
    }
}

TEST(VelApiLog, AtTheDefaultLevelOnlyFailuresAreWritten) {
    WorkDir dir;
    // Without the variable only the version lines and failures reach api.log.
    vt::unsetEnv("VEL_API_LOG_LEVEL");
    void *handle = connectDevice();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(api().cb_generate_keypair_(handle, "0001"), 0);
    const auto sizeOfLog = [] { return fs::exists("api.log") ? fs::file_size("api.log") : 0; };
    const auto before = sizeOfLog();
    EXPECT_GT(before, 0u) << "the version lines are always written";

    keypair *pair = nullptr;
    ASSERT_EQ(api().cb_get_sign_keypair_(handle, "0001", &pair), 0);
    uint8_t sig[80];
    uint32_t cap = sizeof sig;
    ASSERT_EQ(api().cb_sign_(handle, pair, reinterpret_cast<const uint8_t *>("m"), 1, sig, &cap), 0);
    // A successful signature adds nothing to the log.
    EXPECT_EQ(sizeOfLog(), before);

    fs::remove("softkey/0001/signkeys");
    cap = sizeof sig;
    // The borrowed pair stops signing once its file is removed, so the private key is read from
    // the store at signing time. The failure gives 160 and the logged error.
    EXPECT_EQ(api().cb_sign_(handle, pair, reinterpret_cast<const uint8_t *>("m"), 1, sig, &cap), 160);
    EXPECT_GT(sizeOfLog(), before);
    EXPECT_NE(readFile("api.log").find("get priKey error"), std::string::npos);
    EXPECT_EQ(api().cb_free_sign_keypair_(handle, pair), 0);
    EXPECT_EQ(api().cb_disconnect_(handle), 0);
}

// Every refusal a request can meet names its cause in words for the client; a call starts with
// none pending, so a success never leaves an older failure's words behind.
TEST_F(VelApi, RefusalsNameTheirCause) {
    const PublicKeys keys = generate("0002");
    generate("0003");
    const Bytes sessionKey = ossl::randomBytes(16);
    std::string token;
    ASSERT_EQ(importSessionKey("0002", keys.enc, sessionKey, token), 0);
    const auto encKey = ossl::publicKeyFromText(keys.enc);
    const std::string cipherKey = ossl::toHex(ossl::encryptDer(encKey.get(), sessionKey));
    // What sm-crypto hands out by default: 04 || C1 || C3 || C2, not DER.
    const std::string raw = "04" + ossl::toHex(ossl::randomBytes(64 + 32 + 16));
    // Signed by index 0002. The case below verifies a message differing in one character against
    // this signature.
    const Bytes msg = ossl::bytesOf("buy 600000");
    const Bytes signature = sign("0002", msg);
    // A decrypted last octet of 0x20 claims 32 pad octets, more than one block holds.
    Bytes badPadding(16, 0x41);
    badPadding[15] = 0x20;
    Bytes out;
    keypair *pair = nullptr;
    // The borrowed pair serves the empty-data signing case.
    ASSERT_EQ(api().cb_get_sign_keypair_(handle, "0002", &pair), 0);
    auto getSkey = [&](const char *index, const std::string &cipher) {
        char text[128];
        uint32_t cap = sizeof text;
        return api().cb_get_skey_(handle, index, cipher.data(), static_cast<uint32_t>(cipher.size()), text,
                                  &cap);
    };
    // Pairs the exact reason text expected with a call that must fail.
    struct Case {
        const char *reason;
        std::function<int32_t()> call;
    } cases[] = {
        {"data is empty",
         [&] {
             uint8_t sig[128];
             uint32_t cap = sizeof sig;
             return api().cb_sign_(handle, pair, msg.data(), 0, sig, &cap);
         }},
        {"key index 0009 has no key pair (make one with /api/generateKey)",
         [&] {
             // Index 0009 was never generated, so this refusal is for a missing pair.
             keypair *pair = nullptr;
             return api().cb_get_sign_keypair_(handle, "0009", &pair);
         }},
        {"signature does not verify",
         [&] { return verify(ossl::bytesOf("buy 600001"), signature, keys.sign); }},
        {"data is empty",
         [&] {
             // An empty text from a request: a pointer to its terminator and a length of 0.
             return api().cb_verify_sign_(handle, msg.data(), 0, signature.data(),
                                          static_cast<uint32_t>(signature.size()), keys.sign.data(),
                                          static_cast<uint32_t>(keys.sign.size()));
         }},
        {"the verification key is not an SM2 public-key text", [&] { return verify(msg, signature, "00"); }},
        {"the cipher key is not a DER SM2 ciphertext", [&] { return getSkey("0002", raw); }},
        {"the cipher key is not the hexadecimal text of a DER SM2 ciphertext",
         [&] { return getSkey("0002", "XY" + cipherKey.substr(2)); }},
        {"the cipher key does not decrypt with the encryption key of key index 0003",
         [&] { return getSkey("0003", cipherKey); }},
        {"key index ../x is not a key-store name (1 to 238 letters, digits, _ - .)",
         [&] { return api().cb_generate_keypair_(handle, "../x"); }},
        {"data is empty", [&] { return encrypt(token, Bytes{}, out, 64); }},
        {"data is not whole 16-octet SM4 blocks (17 octets)",
         [&] { return decrypt(token, Bytes(17, 0), out, 64); }},
        {"data does not decrypt under this session key (its PKCS #5 padding is wrong)",
         [&] { return decrypt(token, ossl::sm4(false, true, sessionKey, {}, badPadding), out, 64); }},
        {"len is 0",
         [&] {
             char text[8];
             return api().cb_gen_random_(handle, 0, text);
         }},
    };
    // Each refusal must leave exactly its reason. A second take must be empty, so taking consumes
    // the text.
    for (const Case &c : cases) {
        EXPECT_NE(c.call(), 0) << c.reason;
        EXPECT_EQ(takenReason(), c.reason);
        EXPECT_EQ(takenReason(), "") << "taking clears it";
    }

    EXPECT_EQ(api().cb_free_sign_keypair_(handle, pair), 0);

    // This refusal leaves words pending. The successful encrypt that follows must clear them
    // before it runs.
    EXPECT_NE(encrypt(token, Bytes{}, out, 64), 0);
    ASSERT_EQ(encrypt(token, msg, out, 64), 0);
    EXPECT_EQ(takenReason(), "") << "a success starts without the last failure's words";
}
