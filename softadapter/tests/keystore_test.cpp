// The key store on its own: the key-file format checked with OpenSSL's base64, SM3 and SM4, the
// damage the length and checksum catch, the index rule, and generation that replaces a pair as a
// unit, keeps the pair it replaces, and leaves the old pair or the new one whenever it is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "common/log.h"
#include "keystore/hex_text.h"
#include "keystore/key_file.h"
#include "keystore/key_pair_files.h"
#include "keystore/softkey.h"
#include "ossl_peer.h"
#include "platform/append_file.h"
#include "testsupport/testsupport.h"
#include "work_dir.h"

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>

#include <csignal>
// Defined only where sys/resource.h exists; the full-disk test uses it to choose between lowering
// RLIMIT_FSIZE and skipping.
#define VEL_HAS_FILE_SIZE_LIMIT 1
#endif

namespace fs = std::filesystem;
using ossl::Bytes;

namespace {

// Made absolute while the current directory is still the build's: the tests move into temporary
// directories, and under Wine those are on another drive than a path without one would mean.
const fs::path kGenerateChild = fs::absolute(SOFTKEY_GENERATE_CHILD);

// Octet i is 7*i+3 kept to 8 bits, so neighbouring octets differ and a moved or changed octet
// shows. For example p[0]=3, p[1]=10, p[36]=255 and p[37]=6, since 262 wraps to 6.
std::array<uint8_t, softkey::kPayloadSize> samplePayload() {
    std::array<uint8_t, softkey::kPayloadSize> p{};
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(7 * i + 3);
    return p;
}

// Reads four octets at `at` as a little-endian word, so 0x64,0,0,0 gives 100. There is no bounds
// check, so callers keep at+3 inside the record.
uint32_t le32(const Bytes &b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Builds a handle the way the child program does: the master key is derived into a zeroed handle
// and refs is set to 1. It uses EXPECT rather than ASSERT because gtest's ASSERT macros can only
// return from functions returning void.
soft_handle handleFor(std::string_view passphrase) {
    soft_handle h{};
    EXPECT_EQ(softkey::deriveMasterKey(passphrase, h.master_key), 0);
    h.refs = 1;
    return h;
}

// Only bare names go in, directories included, and a set makes the comparisons independent of
// directory order.
std::set<std::string> fileNames(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Re-encodes a key file's record after letting edit change its octets.
template <typename Edit>
void rewriteRecord(const fs::path &path, Edit edit) {
    // A failed decode returns from this helper only, not from the calling test; the failure is
    // still recorded and the case goes on.
    Bytes record;
    ASSERT_TRUE(ossl::unbase64(readFile(path), record));
    edit(record);
    // The edited octets are re-encoded as valid base64, so only the record's length field and
    // checksum are left to catch the damage.
    writeFile(path, ossl::base64(record));
}

}  // namespace

TEST(SoftKeyFile, WritesTheExactRecordOpenSslDecodes) {
    WorkDir dir;
    const auto payload = samplePayload();
    ASSERT_EQ(softkey::fss_writefile("k", payload), 0);

    const std::string text = readFile("k");
    // A 104-octet record is 34 full groups of three octets plus two octets, giving 35 groups of
    // four characters: 140.
    EXPECT_EQ(text.size(), 140u);
    // The writer ends the file without a line break.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    Bytes record;
    ASSERT_TRUE(ossl::unbase64(text, record));
    ASSERT_EQ(record.size(), 104u);
    // The first word is the little-endian length 100: the 4-octet checksum plus the 96-octet
    // payload, which is the number of octets after the field.
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), (Bytes{0x64, 0, 0, 0}));
    uint32_t sum = 0;
    // XOR of the 24 payload words at octets 8 to 103; the result is stored as the second header
    // word.
    for (size_t i = 8; i < 104; i += 4) sum ^= le32(record, i);
    EXPECT_EQ(le32(record, 4), sum);
    // The payload follows the header unchanged: fss_writefile neither encrypts nor reorders it.
    EXPECT_EQ(Bytes(record.begin() + 8, record.end()), Bytes(payload.begin(), payload.end()));

    // Where files have permission bits, key files are the owner's alone.
    if (const auto bits = vt::permissionBits("k")) {
        // permissionBits gives no value on systems without permission bits, so the check runs only
        // where it means something.
        EXPECT_EQ(*bits, 0600u);
    }

    std::vector<uint8_t> back;
    uint32_t len = 0;
    ASSERT_EQ(softkey::fss_readfile("k", &back, &len), 0);
    // The reported length is the payload's 96 octets, not the 100 in the length field.
    EXPECT_EQ(len, 96u);
    EXPECT_EQ(back, Bytes(payload.begin(), payload.end()));
}

TEST(SoftKeyFile, ChecksumTakesAShortLastWordZeroFilled) {
    const uint8_t five[] = {1, 2, 3, 4, 5};
    // The five octets make the word 0x04030201 and then a last word with only 5 in its low octet,
    // the missing octets read as zero. No octets at all give a checksum of 0.
    EXPECT_EQ(softkey::key_checksum(five), 0x04030201u ^ 0x05u);
    EXPECT_EQ(softkey::key_checksum({}), 0u);
}

TEST(SoftKeyFile, LineBreaksAfterTheTextAndLaterLinesDoNotChangeWhatIsRead) {
    WorkDir dir;
    const auto payload = samplePayload();
    const std::string text = softkey::encodeKeyFile(payload);
    // Each tail comes after the full 140 characters, so the reader must stop at the end of the
    // text, including on the CRLF form.
    for (const std::string &tail : {std::string("\n"), std::string("\r\n"), std::string("\nsecond line\n")}) {
        writeFile("k", text + tail);
        std::vector<uint8_t> back;
        uint32_t len = 0;
        ASSERT_EQ(softkey::fss_readfile("k", &back, &len), 0) << "tail " << tail.size();
        EXPECT_EQ(back, Bytes(payload.begin(), payload.end()));
    }
}

TEST(SoftKeyFile, DamagedOrMissingFilesAreRefused) {
    WorkDir dir;
    const std::string good = softkey::encodeKeyFile(samplePayload());
    struct Case {
        const char *what;
        std::function<void()> make;
        int32_t expected;
    };
    // A missing or empty file gives -1; a file that exists but fails decoding, length or checksum
    // gives -2.
    const Case cases[] = {
        {"missing file", [] {}, -1},
        {"empty file", [] { writeFile("k", ""); }, -1},
        {"one payload octet changed",
         [&] {
             writeFile("k", good);
             // Octet 50 is payload octet 42; flipping one bit there changes the XOR checksum by
             // that bit, so the record no longer matches.
             rewriteRecord("k", [](Bytes &r) { r[50] ^= 0x01; });
         },
         -2},
        {"length field changed",
         [&] {
             writeFile("k", good);
             // 0x63 is 99, one less than the 100 octets that actually follow the field.
             rewriteRecord("k", [](Bytes &r) { r[0] = 0x63; });
         },
         -2},
        {"checksum changed",
         [&] {
             writeFile("k", good);
             // Octet 7 is the checksum's top octet.
             rewriteRecord("k", [](Bytes &r) { r[7] ^= 0x80; });
         },
         -2},
        {"text cut short", [&] { writeFile("k", good.substr(0, 136)); }, -2},
        {"not base64", [&] { writeFile("k", "!" + good.substr(1)); }, -2},
        {"too short for a header", [] { writeFile("k", "AAAA"); }, -2},
        {"break inside the text", [&] { writeFile("k", good.substr(0, 70) + "\n" + good.substr(70)); }, -2},
    };
    for (const Case &c : cases) {
        std::error_code ec;
        // Each case starts with no file, so the empty "missing file" case really finds nothing.
        fs::remove("k", ec);
        c.make();
        // The sentinel shows that a refused read leaves the caller's length untouched.
        uint32_t len = 12345;
        std::vector<uint8_t> back;
        EXPECT_EQ(softkey::fss_readfile("k", &back, &len), c.expected) << c.what;
        EXPECT_EQ(len, 12345u) << c.what;
    }
}

TEST(SoftKeyFile, ReplacingKeepsNoTemporaryFiles) {
    WorkDir dir;
    ASSERT_EQ(softkey::fss_writefile("k", samplePayload()), 0);
    auto other = samplePayload();
    other[0] ^= 0xFF;
    ASSERT_EQ(softkey::fss_writefile("k", other), 0);
    // One entry after a replacement: the write leaves no temporary file beside the key file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.home()), fs::directory_iterator()), 1);
    std::vector<uint8_t> back;
    // A null length pointer is accepted when only the payload is wanted.
    ASSERT_EQ(softkey::fss_readfile("k", &back, nullptr), 0);
    EXPECT_EQ(back[0], other[0]);
}

TEST(SoftKeyHexText, EncodesUpperCaseAndDecodesEitherCase) {
    const uint8_t in[] = {0x00, 0xAB, 0x7f};
    // Six digits plus the terminator that STREQ needs, which hex_encode writes.
    char text[7];
    softkey::hex_encode(in, text);
    EXPECT_STREQ(text, "00AB7F");

    uint8_t out[4] = {};
    size_t n = 0;
    ASSERT_TRUE(softkey::hex_decode("00ab7F", out, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(Bytes(out, out + 3), Bytes(in, in + 3));
    // The odd trailing digit C becomes the low nibble of its own octet, 0x0C, after 0xAB.
    ASSERT_TRUE(softkey::hex_decode("ABC", out, &n));  // an odd last digit stands alone
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[1], 0x0C);

    EXPECT_FALSE(softkey::hex_decode("0G", out, &n));
    // The string_view's length makes the NUL a character, and it is refused rather than taken as
    // the end of the text.
    EXPECT_FALSE(softkey::hex_decode(std::string_view("0\0", 2), out, &n));
    // Ten digits need five octets; the buffer holds four, and decoding fails instead of stopping
    // short.
    EXPECT_FALSE(softkey::hex_decode("0011223344", out, &n)) << "5 octets do not fit in 4";
}

TEST(SoftKeyHexText, DecodingCorners) {
    const struct {
        std::string text;
        size_t room;
        bool ok;
        const char *octets;
    } cases[] = {
        {"", 0, true, ""},
        {"a", 1, true, "\x0A"},
        {"fFf", 2, true, "\xFF\x0F"},
        {"001122334", 5, true, "\x00\x11\x22\x33\x04"},
        {"001122334", 4, false, ""},  // five octets, room for four
        {"0x12", 4, false, ""},
        {" 1", 4, false, ""},
        {"1 ", 4, false, ""},
        {"12\n", 4, false, ""},
        {"+1", 4, false, ""},
    };
    for (const auto &c : cases) {
        // The buffer is one octet larger than the span handed over; that extra octet, filled with
        // 0x55, is checked below to show decoding never writes past the span.
        std::vector<uint8_t> out(c.room + 1, 0x55);
        size_t n = 99;
        const bool ok = softkey::hex_decode(c.text, std::span<uint8_t>(out.data(), c.room), &n);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (!ok) continue;
        // The count is the number of digits rounded up to pairs, so nine digits give (9+1)/2 = 5
        // octets.
        EXPECT_EQ(n, (c.text.size() + 1) / 2) << c.text;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), Bytes(c.octets, c.octets + n))
            << c.text;
        EXPECT_EQ(out[c.room], 0x55) << c.text;
    }
    // A refused decode, here for lack of any room, leaves the count as it was.
    size_t untouched = 7;
    uint8_t none[1];
    EXPECT_FALSE(softkey::hex_decode("ab", std::span<uint8_t>(none, 0), &untouched));
    EXPECT_EQ(untouched, 7u);
}

// The key file text is read as the base64 of derkit: breaks are skipped, an unfinished group
// after the text is ignored, and '=' anywhere but the end of the text counts as a zero digit.
TEST(SoftKeyFile, DecodingCornersOfTheText) {
    const auto payload = samplePayload();
    const std::string good = softkey::encodeKeyFile(payload);
    // kKeyFileChars is the 140 characters worked out in WritesTheExactRecordOpenSslDecodes.
    ASSERT_EQ(good.size(), softkey::kKeyFileChars);
    // With 34 full groups and two octets left, the last group is three digits and one '=', so only
    // the final character is padding.
    ASSERT_TRUE(good[138] != '=' && good[139] == '=') << "104 octets end in one padding character";
    const struct {
        std::string text;
        int32_t rc;
    } cases[] = {
        {good, 0},
        {good + "\r\n", 0},
        {good.substr(0, 40) + "\r\n" + good.substr(40), 0},
        {good + "QQ", 0},
        {good + "Q!", 0},
        {good + std::string("\0garbage", 8), 0},
        {good + "====", -2},  // the '=' of the text no longer ends it
        {good.substr(0, 40) + " " + good.substr(40), -2},
        {good.substr(0, 139), -2},  // the last group unfinished: 102 octets
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> back;
        EXPECT_EQ(softkey::decodeKeyFile(c.text, back), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(back, Bytes(payload.begin(), payload.end())) << c.text;
        }
    }
}

TEST(SoftKeyMasterKey, IsSm3OfThePassphraseFoldedInHalf) {
    uint8_t key[16];
    ASSERT_EQ(softkey::deriveMasterKey("plumvaultx@6814", key), 0);
    // The expected key comes from the OpenSSL test peer, not from the store, and a second phrase
    // shows the key depends on the phrase.
    EXPECT_EQ(Bytes(key, key + 16), ossl::masterKey("plumvaultx@6814"));
    ASSERT_EQ(softkey::deriveMasterKey("another phrase", key), 0);
    EXPECT_EQ(Bytes(key, key + 16), ossl::masterKey("another phrase"));
}

TEST(SoftKeyMasterKey, PassphraseComesFromTheSettingWithTheOldDefault) {
    // Unset and empty are both checked to give the default; the test ends with the variable unset
    // so that later tests see the default too.
    vt::unsetEnv(softkey::kPassphraseVariable);
    EXPECT_EQ(softkey::configuredPassphrase(), "plumvaultx@6814");
    vt::setEnv(softkey::kPassphraseVariable, "");
    EXPECT_EQ(softkey::configuredPassphrase(), "plumvaultx@6814");
    vt::setEnv(softkey::kPassphraseVariable, "site secret");
    EXPECT_EQ(softkey::configuredPassphrase(), "site secret");
    vt::unsetEnv(softkey::kPassphraseVariable);
}

TEST(SoftKeyIndex, OnlyPlainDirectoryNamesAreAccepted) {
    // 238 characters are accepted and 239 refused.
    EXPECT_EQ(softkey::kMaxIndexLength, 238u);
    const std::string longest(238, 'a');
    // "." and ".." name directories themselves and are refused below, but "..." and a leading dot
    // are plain names. Separators, whitespace, control characters, DEL, non-ASCII octets, ':' and
    // '*' are all refused.
    for (const std::string &ok : {std::string("0001"), std::string("trader_A-1.x"), std::string("..."),
                                  std::string(".hidden"), longest})
        EXPECT_TRUE(softkey::isValidIndex(ok.c_str())) << ok;
    const std::string tooLong(239, 'a');
    for (const std::string &bad :
         {std::string(""), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
          std::string("/etc"), std::string("a\\b"), std::string("a b"), std::string("a\tb"),
          std::string("a\nb"), std::string("x\x7f"), std::string("caf\xc3\xa9"), std::string("a:b"),
          std::string("*"), tooLong})
        EXPECT_FALSE(softkey::isValidIndex(bad.c_str())) << bad;
    // A null index is refused rather than dereferenced.
    EXPECT_FALSE(softkey::isValidIndex(nullptr));
}

TEST(SoftKeyGenerate, WritesTwoPairsWhosePrivateKeysOpenSslUnwraps) {
    WorkDir dir;
    fs::create_directory("softkey");
    const soft_handle h = handleFor(softkey::kDefaultPassphrase);
    ASSERT_EQ(softkey::generateKeypairs(&h, "0001"), 0);

    const Bytes master = ossl::masterKey(softkey::kDefaultPassphrase);
    Bytes seen;
    for (const char *file : {"softkey/0001/signkeys", "softkey/0001/enckeys"}) {
        std::vector<uint8_t> payload;
        ASSERT_EQ(softkey::fss_readfile(file, &payload, nullptr), 0) << file;
        // The payload's first 32 octets are decrypted by the OpenSSL peer with the master key and
        // a 16-octet zero vector, independently of the store's own read.
        const Bytes d =
            ossl::sm4(true, false, master, Bytes(16, 0), Bytes(payload.begin(), payload.begin() + 32));
        // These bounds on the first and last octets of the private key are what generation is
        // required to produce.
        EXPECT_GE(d[0], 0x80) << file;
        EXPECT_NE(d[31], 0x00) << file;
        Bytes point = ossl::publicPointOf(d);
        // The last 64 octets of the 96-octet payload are the public point without its leading
        // octet, recomputed here from the private key.
        EXPECT_EQ(Bytes(point.begin() + 1, point.end()), Bytes(payload.begin() + 32, payload.end())) << file;

        uint8_t fromStore[32];
        // The store is addressed by key name rather than path, so the file path is mapped to the
        // matching name constant.
        const char *name =
            std::string_view(file).ends_with("signkeys") ? softkey::kSignKeys : softkey::kEncKeys;
        ASSERT_EQ(softkey::softkey_read_prikey(&h, "0001", name, fromStore), 0);
        EXPECT_EQ(Bytes(fromStore, fromStore + 32), d);

        softkey::PubkeyText text{};
        uint32_t len = 0;
        ASSERT_EQ(softkey::softkey_read_pubkey("0001", name, text, &len), 0);
        // 8 prefix characters plus 128 hex digits for 64 octets make 136.
        EXPECT_EQ(len, 136u);
        EXPECT_EQ(std::string(text.data()),
                  "03420004" + ossl::toHex(Bytes(payload.begin() + 32, payload.end())));
        // On the second pass this compares against the signing pair's public part, so the two
        // pairs cannot be the same.
        EXPECT_NE(Bytes(payload.begin() + 32, payload.end()), seen) << "the two pairs differ";
        seen.assign(payload.begin() + 32, payload.end());
    }
}

TEST(SoftKeyGenerate, ASecondGenerationKeepsTheFirstPairBesideTheNewOne) {
    WorkDir dir;
    fs::create_directory("softkey");
    // Logging to a file at the error threshold captures the FAT line that a replacement writes.
    logInit(LOG_LEVEL_ERR, "store.log");
    const soft_handle h = handleFor(softkey::kDefaultPassphrase);
    ASSERT_EQ(softkey::generateKeypairs(&h, "7"), 0);
    const std::string sign1 = readFile("softkey/7/signkeys"), enc1 = readFile("softkey/7/enckeys");
    // A first generation has nothing to replace, so no "previous pair" line is logged.
    EXPECT_EQ(readFile("store.log").find("previous pair"), std::string::npos) << "nothing was replaced";
    EXPECT_EQ(fileNames("softkey/7"), (std::set<std::string>{"enckeys", "signkeys"}));

    ASSERT_EQ(softkey::generateKeypairs(&h, "7"), 0);
    const std::string sign2 = readFile("softkey/7/signkeys"), enc2 = readFile("softkey/7/enckeys");
    EXPECT_NE(sign2, sign1);
    EXPECT_NE(enc2, enc1);
    // The replaced files are kept byte for byte as the .prev files.
    EXPECT_EQ(readFile("softkey/7/signkeys.prev"), sign1);
    EXPECT_EQ(readFile("softkey/7/enckeys.prev"), enc1);
    for (const char *file : {"softkey/7/signkeys.prev", "softkey/7/enckeys.prev"}) {
        if (const auto bits = vt::permissionBits(file)) {
            EXPECT_EQ(*bits, 0600u) << file;
        }
    }
    EXPECT_NE(readFile("store.log").find("FAT|"), std::string::npos);
    EXPECT_NE(readFile("store.log")
                  .find("|7 key pair replaced, the previous pair is kept as softkey/7/signkeys.prev "
                        "and softkey/7/enckeys.prev" +
                        std::string(platform::kTextLineEnd)),
              std::string::npos)
        << readFile("store.log");

    // One generation only: the third pair keeps the second.
    ASSERT_EQ(softkey::generateKeypairs(&h, "7"), 0);
    // The third generation overwrites the .prev files with the second pair, so only one earlier
    // generation is ever kept.
    EXPECT_EQ(readFile("softkey/7/signkeys.prev"), sign2);
    EXPECT_EQ(readFile("softkey/7/enckeys.prev"), enc2);
    EXPECT_EQ(fileNames("softkey/7"),
              (std::set<std::string>{"enckeys", "enckeys.prev", "signkeys", "signkeys.prev"}));
    // Restores the default threshold and no log file, so later tests do not write to this
    // directory's log.
    logInit(LogFacility::kDefaultThreshold, "");
}

TEST(SoftKeyGenerate, AFailedEncryptionWriteLeavesTheOldSigningPair) {
    WorkDir dir;
    fs::create_directory("softkey");
    const soft_handle h = handleFor(softkey::kDefaultPassphrase);
    ASSERT_EQ(softkey::generateKeypairs(&h, "old"), 0);
    const std::string oldSign = readFile("softkey/old/signkeys");
    // A non-empty directory where the encryption file belongs: the rename over it must fail.
    fs::remove("softkey/old/enckeys");
    // The child entry makes the directory non-empty, so renaming a file over it fails on every
    // platform.
    fs::create_directories("softkey/old/enckeys/blocker");
    EXPECT_EQ(softkey::generateKeypairs(&h, "old"), -1);
    // The signing file still holds the old pair: a failure on the encryption file leaves nothing
    // half replaced.
    EXPECT_EQ(readFile("softkey/old/signkeys"), oldSign);

    fs::create_directories("softkey/new/enckeys/blocker");
    EXPECT_EQ(softkey::generateKeypairs(&h, "new"), -1);
    // On a fresh index the failure leaves no signing file either.
    EXPECT_FALSE(fs::exists("softkey/new/signkeys")) << "no new signing pair without its encryption pair";
}

// A disk that fills up (a file size limit of 0 here, so writes fail as they would) fails the
// generation and leaves no key directory behind that was made for it; one that was there stays.
TEST(SoftKeyGenerate, AFullDiskLeavesNoEmptyKeyDirectory) {
#ifdef VEL_HAS_FILE_SIZE_LIMIT
    WorkDir dir;
    fs::create_directories("softkey/kept");
    const soft_handle h = handleFor(softkey::kDefaultPassphrase);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit full = old;
    // Only the soft limit is lowered, so the saved limit can be restored by the same process.
    full.rlim_cur = 0;
    // The write fails with EFBIG instead of raising SIGXFSZ.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    // "fresh" has no directory yet, while "kept" was created above; the checks below look at both
    // cases.
    const int32_t fresh = softkey::generateKeypairs(&h, "fresh");
    const int32_t kept = softkey::generateKeypairs(&h, "kept");
    // The limit and the handler are restored before any check, so failures cannot leave the
    // process unable to write for the log or for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(fresh, 0);
    EXPECT_NE(kept, 0);
    EXPECT_FALSE(fs::exists("softkey/fresh"));
    EXPECT_TRUE(fs::is_directory("softkey/kept"));
    // The same index generates once writes work again, so the failure left nothing behind to block
    // it.
    EXPECT_EQ(softkey::generateKeypairs(&h, "fresh"), 0) << "room again";
#else
    GTEST_SKIP() << "no file size limit on this system";
#endif
}

TEST(SoftKeyRead, MissingAndMisshapenKeysGiveTheStoreCodes) {
    WorkDir dir;
    fs::create_directory("softkey");
    const soft_handle h = handleFor(softkey::kDefaultPassphrase);
    uint8_t d[32];
    softkey::PubkeyText text{};
    // 160 means the index directory or key file is missing.
    EXPECT_EQ(softkey::softkey_read_prikey(&h, "nodir", softkey::kSignKeys, d), 160);
    EXPECT_EQ(softkey::softkey_read_pubkey("nodir", softkey::kSignKeys, text, nullptr), 160);

    ASSERT_EQ(softkey::generateKeypairs(&h, "a"), 0);
    fs::remove("softkey/a/enckeys");
    // Losing the encryption file does not affect reading the signing key.
    EXPECT_EQ(softkey::softkey_read_prikey(&h, "a", softkey::kEncKeys, d), 160);
    EXPECT_EQ(softkey::softkey_read_prikey(&h, "a", softkey::kSignKeys, d), 0);

    // A sound record whose payload is not 96 octets.
    Bytes record(8 + 100, 0x11);
    // A length of 104 is 4 plus a 100-octet payload, and the checksum below is computed as the
    // writer computes it, so only the payload size is wrong and the read returns 1.
    record[0] = 104;
    record[1] = record[2] = record[3] = 0;
    uint32_t sum = 0;
    for (size_t i = 8; i < record.size(); i += 4) sum ^= le32(record, i);
    for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<uint8_t>(sum >> (8 * i));
    writeFile("softkey/a/enckeys", ossl::base64(record));
    EXPECT_EQ(softkey::softkey_read_prikey(&h, "a", softkey::kEncKeys, d), 1);
    // An index that climbs out of the store is refused with 5 before any file is looked at.
    EXPECT_EQ(softkey::softkey_read_prikey(&h, "../a", softkey::kSignKeys, d), 5);
}

// A key that is there is read without asking first; a read that fails still tells a missing
// index or key file (160) from one that is there but unreadable (-1), with the store's messages.
TEST(SoftKeyRead, AFailedReadStillNamesWhatIsMissing) {
    WorkDir dir;
    fs::create_directory("softkey");
    logInit(LOG_LEVEL_ERR, "store.log");
    const soft_handle h = handleFor(softkey::kDefaultPassphrase);
    ASSERT_EQ(softkey::generateKeypairs(&h, "x"), 0);
    struct Case {
        const char *what;
        const char *index;
        std::function<void()> make;
        int32_t expected;
        const char *message;
    };
    const Case cases[] = {
        {"no index directory", "nodir", [] {}, 160, "|softkey/nodir keys not exist"},
        {"no key file", "x", [] { fs::remove("softkey/x/enckeys"); }, 160,
         "|x keys not exist, path is softkey/x/enckeys"},
        {"empty key file", "x", [] { writeFile("softkey/x/enckeys", ""); }, -1,
         "|x keys len failed, path is softkey/x/enckeys"},
        {"a directory in the key file's place", "x",
         [] {
             fs::remove("softkey/x/enckeys");
             fs::create_directory("softkey/x/enckeys");
         },
         -1, "|x keys len failed, path is softkey/x/enckeys"},
    };
    for (const Case &c : cases) {
        c.make();
        // What this case writes: the log may hold the file open, and Windows deletes no open file.
        const size_t logged = fs::exists("store.log") ? fs::file_size("store.log") : 0;
        uint8_t d[32];
        softkey::PubkeyText text{};
        // The private and public reads must agree on the code for every case.
        EXPECT_EQ(softkey::softkey_read_prikey(&h, c.index, softkey::kEncKeys, d), c.expected) << c.what;
        EXPECT_EQ(softkey::softkey_read_pubkey(c.index, softkey::kEncKeys, text, nullptr), c.expected)
            << c.what;
        const std::string log = readFile("store.log").substr(logged);
        EXPECT_NE(log.find(c.message + std::string(platform::kTextLineEnd)), std::string::npos)
            << c.what << ":\n"
            << log;
        // Only a missing index or file may be logged as not existing; a file that is there but
        // unreadable must not be.
        if (c.expected != 160) {
            EXPECT_EQ(log.find("keys not exist"), std::string::npos) << c.what;
        }
    }
    uint8_t d[32];
    // After all the damage to the encryption file, the signing key is still read without error.
    EXPECT_EQ(softkey::softkey_read_prikey(&h, "x", softkey::kSignKeys, d), 0);
    logInit(LogFacility::kDefaultThreshold, "");
}

namespace {

// An index's pair as the texts of its two files ("" for a missing one).
struct PairTexts {
    // Compared as a whole, so the old pair cannot match half of a new one.
    std::string sign, enc;
    bool operator==(const PairTexts &) const = default;
};

// With the ".prev" suffix this gives the kept pair; a missing file reads as "", so an empty
// PairTexts means nothing is kept.
PairTexts pairIn(const fs::path &dir, const std::string &suffix = "") {
    auto text = [&](const char *file) {
        const fs::path path = dir / (file + suffix);
        return fs::exists(path) ? readFile(path) : std::string();
    };
    return {text("signkeys"), text("enckeys")};
}

}  // namespace

TEST(SoftKeySettle, LeftoverTemporaryNamesAreTheAtomicWritersOnly) {
    // A leftover temporary name is a key file name, optionally followed by .new or .prev, then a
    // dot and exactly six letters or digits.
    for (const char *name : {"signkeys.Ab3dE9", "enckeys.000000", "signkeys.new.zzzzzz", "enckeys.new.Q1w2E3",
                             "signkeys.prev.abcdef", "enckeys.prev.ABCDEF"})
        EXPECT_TRUE(softkey::isLeftoverTemporary(name)) << name;
    // Final names, five or seven characters, a '-', other base names, a longer prefix and other
    // middle parts are all left alone.
    for (const char *name : {"signkeys", "enckeys", "signkeys.new", "enckeys.prev", "signkeys.bak",
                             "signkeys.Ab3dE", "signkeys.Ab3dE90", "signkeys.Ab3d-9", "notes.Ab3dE9",
                             "xsignkeys.Ab3dE9", "signkeys.old.Ab3dE9", "signkeys.prev"})
        EXPECT_FALSE(softkey::isLeftoverTemporary(name)) << name;
}

// Each state an interrupted replacement can leave, settled: the pair in use afterwards is the old
// one or the new one, whole, and nothing else of the replacement is left.
TEST(SoftKeySettle, AnInterruptedReplacementIsFinishedOrDropped) {
    WorkDir dir;
    // Each text flips one more octet of the sample, so the four texts all differ from one another.
    const std::string oldSign = softkey::encodeKeyFile(samplePayload());
    auto other = samplePayload();
    other[0] ^= 1;
    const std::string oldEnc = softkey::encodeKeyFile(other);
    other[1] ^= 1;
    const std::string newSign = softkey::encodeKeyFile(other);
    other[2] ^= 1;
    const std::string newEnc = softkey::encodeKeyFile(other);
    const PairTexts oldPair{oldSign, oldEnc}, newPair{newSign, newEnc};

    struct Case {
        const char *what;
        std::map<std::string, std::string> files;
        PairTexts inUse, kept;
    };
    // Across these cases, a replacement is finished exactly when an encryption .new file is
    // present, whether or not the signing file has already been renamed. A signing .new alone is
    // dropped, and temporary names are removed either way.
    const Case cases[] = {
        {"nothing under way", {{"signkeys", oldSign}, {"enckeys", oldEnc}}, oldPair, {}},
        {"cut while writing the signing file",
         {{"signkeys", oldSign}, {"enckeys", oldEnc}, {"signkeys.new.Xy12Zq", newSign.substr(0, 60)}},
         oldPair,
         {}},
        {"cut while writing the encryption file",
         {{"signkeys", oldSign},
          {"enckeys", oldEnc},
          {"signkeys.new", newSign},
          {"enckeys.new.a1B2c3", newEnc}},
         oldPair,
         {}},
        {"both new files written",
         {{"signkeys", oldSign}, {"enckeys", oldEnc}, {"signkeys.new", newSign}, {"enckeys.new", newEnc}},
         newPair,
         oldPair},
        {"cut while keeping the pair in use",
         {{"signkeys", oldSign},
          {"enckeys", oldEnc},
          {"signkeys.new", newSign},
          {"enckeys.new", newEnc},
          {"signkeys.prev", oldSign},
          {"enckeys.prev.AAAAAA", oldEnc}},
         newPair,
         oldPair},
        {"cut after the signing file went into use",
         {{"signkeys", newSign},
          {"enckeys", oldEnc},
          {"enckeys.new", newEnc},
          {"signkeys.prev", oldSign},
          {"enckeys.prev", oldEnc}},
         newPair,
         oldPair},
        {"first pair, both new files written",
         {{"signkeys.new", newSign}, {"enckeys.new", newEnc}},
         newPair,
         {}},
        {"first pair, cut after the signing file",
         {{"signkeys", newSign}, {"enckeys.new", newEnc}},
         newPair,
         {}},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty index directory holding only its own files.
        fs::remove_all("softkey");
        fs::create_directories("softkey/i");
        for (const auto &[name, text] : c.files) writeFile("softkey/i/" + name, text);
        ASSERT_EQ(softkey::settleKeyPair("softkey/i"), 0) << c.what;
        EXPECT_EQ(pairIn("softkey/i"), c.inUse) << c.what;
        EXPECT_EQ(pairIn("softkey/i", ".prev"), c.kept) << c.what;
        // After settling, only the pair in use and its .prev files may remain.
        for (const std::string &name : fileNames("softkey/i"))
            EXPECT_TRUE(name == "signkeys" || name == "enckeys" || name.ends_with(".prev"))
                << c.what << ": " << name;
    }
}

TEST(SoftKeySettle, TheWholeStoreIsSettledAndOtherFilesAreLeftAlone) {
    WorkDir dir;
    fs::create_directories("softkey/a");
    fs::create_directories("softkey/b");
    const std::string key = softkey::encodeKeyFile(samplePayload());
    // In "a", a signing .new without its encryption partner is dropped, and the temporary file is
    // removed too, leaving the directory empty.
    writeFile("softkey/a/signkeys.new", key);
    writeFile("softkey/a/signkeys.Qq9Zz0", key);
    writeFile("softkey/b/enckeys.new.abc123", key);
    // A ".bak" file and unrelated files are left alone, while the temporary name beside them is
    // removed.
    writeFile("softkey/b/signkeys.bak", key);
    writeFile("softkey/b/notes.txt", "mine");
    // This leftover sits in the store itself, not in an index directory, so settling does not
    // touch it.
    writeFile("softkey/stray.Ab3dE9", key);
    softkey::settleKeyStore();
    EXPECT_TRUE(fileNames("softkey/a").empty());
    EXPECT_EQ(fileNames("softkey/b"), (std::set<std::string>{"notes.txt", "signkeys.bak"}));
    EXPECT_TRUE(fs::exists("softkey/stray.Ab3dE9")) << "only index directories are looked into";
}

// The crash the store must survive: a process generating a pair is killed at a random moment.
// Afterwards, once settled, the index holds the pair it had or the new pair, whole, and keeps the
// pair it had as the previous one exactly when the new pair went in.
TEST(SoftKeyGenerate, AKillAtAnyMomentLeavesTheOldPairOrTheNewOne) {
    WorkDir dir;
    fs::create_directory("softkey");
    const soft_handle h = handleFor(softkey::kDefaultPassphrase);
    // The first pair is generated in this process, so every kill has an old pair to keep or
    // replace.
    ASSERT_EQ(softkey::generateKeypairs(&h, "k"), 0);

    // A child generates the pair once its start-up is over (see generate_child.cpp) and is killed
    // at a random moment within about twice the time generation takes in this process.
    auto startChild = [&]() {
        // Stale signal files from the previous run would let the child skip its wait.
        fs::remove("ready");
        fs::remove("go");
        // The child runs in the test directory, so its relative softkey/k is the same index.
        vt::Process child = vt::Process::start(kGenerateChild, {}, dir.home());
        for (int waited = 0; !fs::exists("ready"); ++waited) {
            // The wait gives up after about 60000 polls of one millisecond, or as soon as the
            // child exits without announcing itself.
            if (!child.running() || waited > 60000) throw std::runtime_error("the child did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return child;
    };
    {
        vt::Process child = startChild();
        writeFile("go", "");
        // One undisturbed run shows the child works, so kills that never produce a new pair cannot
        // come from a broken child.
        ASSERT_EQ(child.waitExit(60000), std::optional<int>(0)) << "a child that is left alone finishes";
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(softkey::generateKeypairs(&h, "k"), 0);
    const auto lifetime =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) * 2 / 5;

    // The seed appears in every failure message, so a failing run can be repeated with the same
    // delays.
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> delay(0, lifetime.count());
    int oldKept = 0, newTaken = 0, finished = 0, dropped = 0;
    for (int i = 0; i < 120; ++i) {
        const PairTexts before = pairIn("softkey/k"), previousBefore = pairIn("softkey/k", ".prev");
        vt::Process child = startChild();
        writeFile("go", "");
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        child.stop();  // SIGTERM, which the child does not handle, or TerminateProcess
        // Counted before settling: an encryption .new means the replacement will be finished,
        // while a signing .new alone means it will be dropped.
        if (fs::exists("softkey/k/enckeys.new"))
            ++finished;
        else if (fs::exists("softkey/k/signkeys.new"))
            ++dropped;

        ASSERT_EQ(softkey::settleKeyPair("softkey/k"), 0) << "seed " << seed << " run " << i;
        const PairTexts after = pairIn("softkey/k"), previous = pairIn("softkey/k", ".prev");
        // When the old pair stays, the kept pair must be unchanged too; when it does not, both
        // files must differ and the old pair must become the .prev pair.
        if (after == before) {
            ++oldKept;
            EXPECT_EQ(previous, previousBefore) << "seed " << seed << " run " << i;
        } else {
            ++newTaken;
            EXPECT_NE(after.sign, before.sign) << "seed " << seed << " run " << i;
            EXPECT_NE(after.enc, before.enc)
                << "a new signing file beside the old encryption file, seed " << seed << " run " << i;
            EXPECT_EQ(previous, before) << "seed " << seed << " run " << i;
        }
        // Both files in use must pass the length and checksum checks, not just differ.
        for (const char *file : {"softkey/k/signkeys", "softkey/k/enckeys"})
            ASSERT_EQ(softkey::fss_readfile(file, nullptr, nullptr), 0)
                << file << ", seed " << seed << " run " << i;
        ASSERT_EQ(fileNames("softkey/k"),
                  (std::set<std::string>{"enckeys", "enckeys.prev", "signkeys", "signkeys.prev"}))
            << "seed " << seed << " run " << i;
    }
    std::printf(
        "kills: %d left the old pair, %d the new one; %d replacements finished and %d dropped on "
        "settling (kills within %ld us)\n",
        oldKept, newTaken, finished, dropped, static_cast<long>(lifetime.count()));
    // Both outcomes must occur across the 120 kills, which shows the delays fall both before and
    // after the point where the new pair goes in.
    EXPECT_GT(oldKept, 0);
    EXPECT_GT(newTaken, 0);
}
