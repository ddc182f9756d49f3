/*
 * Turns each request body into a reply body for the emulated machine. handle dispatches on the two
 * code octets to one parser per command. Each parser reads fields with a ByteReader and returns a
 * two-character status ("00" and the command's fields, or an error code alone) built with Out. SM2
 * keys come from the KeyStore, either by a 27-character key field or passed inline after the
 * all-nines field. Session keys travel only as tokens wrapped under the store's master key. The
 * per-connection Session carries SM3 hashes in progress between requests of the chunked hash
 * command.
 */
#include "machine.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/byte_reader.h"
#include "platform/hex.h"

namespace zelsim {

namespace {

using platform::ByteReader;
// A key field equal to this means a key block follows in the request instead of naming a stored
// key.
constexpr std::string_view kExternalKey = "999999999999999999999999999";

// A reply body under construction.
class Out {
  public:
    // Every reply starts with its two-character status, so only fields need to be appended after
    // construction.
    explicit Out(const char *status = kStatusOk) { text(status); }
    Out &text(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    Out &bytes(std::span<const uint8_t> b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    // Fixed width, most significant digit first, keeping only the low width digits: d4(68) gives
    // "0068", and x3(300) gives "12C".
    Out &digits(size_t v, int width, int base) {
        std::string s(static_cast<size_t>(width), '0');
        for (int i = width - 1; i >= 0; --i, v /= static_cast<size_t>(base))
            s[static_cast<size_t>(i)] = "0123456789ABCDEF"[v % static_cast<size_t>(base)];
        return text(s);
    }
    Out &d4(size_t v) { return digits(v, 4, 10); }
    Out &x3(size_t v) { return digits(v, 3, 16); }
    Out &hex(std::span<const uint8_t> b) { return text(platform::hexEncode(b)); }
    std::vector<uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> status(const char *s) {
    return Out(s).take();
}

// The view points into the request body and is valid only while that body lives.
bool readText(ByteReader &r, size_t n, std::string_view &out) {
    std::span<const uint8_t> v;
    if (!r.readBytes(n, v)) return false;
    out = std::string_view(reinterpret_cast<const char *>(v.data()), v.size());
    return true;
}

bool readD(ByteReader &r, size_t width, size_t &n) {
    uint64_t v = 0;
    if (!r.readDecimal(width, v)) return false;
    n = static_cast<size_t>(v);
    return true;
}

bool readCounted(ByteReader &r, size_t width, std::span<const uint8_t> &out) {
    size_t n = 0;
    return readD(r, width, n) && r.readBytes(n, out);
}

// D4 of 68 and the 68 octets of a key text: 03 42 00 04 x y, or 00 01 00 00 d and 32 zeros.
bool readKeyBlock(ByteReader &r, std::span<const uint8_t> &block) {
    size_t n = 0;
    return readD(r, 4, n) && n == 68 && r.readBytes(68, block);
}

// Skips the 4-octet prefix and passes the 64 octets of x and y.
Pkey publicFromBlock(std::span<const uint8_t> block) {
    return sm2FromPublic(block.subspan(4));
}

Point pointOfBlock(std::span<const uint8_t> block) {
    Point pub;
    std::memcpy(pub.data(), block.data() + 4, pub.size());
    return pub;
}

// Takes the 32 octets of d after the 4-octet prefix; the trailing zeros are not read.
Pkey privateFromBlock(std::span<const uint8_t> block) {
    Scalar d;
    std::memcpy(d.data(), block.data() + 4, 32);
    Pkey key = sm2FromPrivate(d);
    wipe(d.data(), d.size());
    return key;
}

// Either a 27-character key field naming a stored key, or the external-key field followed by a
// private key block. owned receives a key passed in.
const char *readKey(ByteReader &r, KeyStore &keys, const char *wantUsage, EVP_PKEY *&key, Pkey &owned) {
    std::string_view field;
    if (!readText(r, 27, field)) return kStatusBadInput;
    if (field == kExternalKey) {
        std::span<const uint8_t> block;
        if (!readKeyBlock(r, block)) return kStatusBadInput;
        owned = privateFromBlock(block);
        key = owned.get();
        return key ? nullptr : kStatusBadInput;
    }
    const std::string usage(field.substr(16, 3));
    if (wantUsage && usage != wantUsage) return kStatusBadInput;
    key = keys.find(std::string(field.substr(0, 16)), usage);
    return key ? nullptr : kStatusNoKey;
}

// The digest a mode-'1' request asks for: SM3(Z ‖ M) with the given ID and public key.
std::optional<std::array<uint8_t, 32>> messageDigest(std::string_view id, const Point &pub,
                                                     std::span<const uint8_t> msg) {
    const auto z = sm2Z(id, pub);
    MdCtx ctx = sm3Begin();
    sm3Update(ctx.get(), z);
    sm3Update(ctx.get(), msg);
    return sm3Finish(ctx.get());
}

bool readUserId(ByteReader &r, std::string_view &id) {
    size_t n = 0;
    return readD(r, 2, n) && readText(r, n, id);
}

std::vector<uint8_t> publicKey(ByteReader r, KeyStore &keys) {
    std::string_view field;
    if (!readText(r, 27, field)) return status(kStatusBadInput);
    EVP_PKEY *key = keys.find(std::string(field.substr(0, 16)), std::string(field.substr(16, 3)));
    if (!key) return status(kStatusNoKey);
    auto pub = sm2Public(key);
    if (!pub) return status(kStatusBadInput);
    return Out().d4(128).hex(*pub).take();
}

// Mode '0' takes a ready 32-octet digest. Mode '1' takes a user ID, the signer's public key block
// and the message, and hashes them with Z. The signing key must be of usage "000". The reply is D4
// length and the signature octets.
std::vector<uint8_t> sign(ByteReader r, KeyStore &keys) {
    uint8_t mode = 0;
    std::array<uint8_t, 32> e{};
    if (!r.readU8(mode)) return status(kStatusBadInput);
    if (mode == '0') {
        if (!r.copyBytes(32, e.data())) return status(kStatusBadInput);
    } else if (mode == '1') {
        std::string_view id;
        std::span<const uint8_t> block, msg;
        if (!readUserId(r, id) || !readKeyBlock(r, block) || !readCounted(r, 4, msg))
            return status(kStatusBadInput);
        auto digest = messageDigest(id, pointOfBlock(block), msg);
        if (!digest) return status(kStatusBadInput);
        e = *digest;
    } else {
        return status(kStatusBadInput);
    }
    EVP_PKEY *key = nullptr;
    Pkey owned;
    if (const char *err = readKey(r, keys, "000", key, owned)) return status(err);
    auto sig = sm2SignDigest(key, e);
    if (!sig) return status(kStatusBadInput);
    return Out().d4(sig->size()).bytes(*sig).take();
}

std::vector<uint8_t> verify(ByteReader r) {
    std::span<const uint8_t> sig, block, msg;
    uint8_t mode = 0;
    std::array<uint8_t, 32> e{};
    std::string_view id;
    // Field order is signature, mode, then either the digest or the ID and message, and the public
    // key block last. The digest for mode '1' can only be computed after that block is read.
    if (!readCounted(r, 4, sig) || !r.readU8(mode)) return status(kStatusBadInput);
    if (mode == '0') {
        if (!r.copyBytes(32, e.data())) return status(kStatusBadInput);
    } else if (mode != '1' || !readUserId(r, id) || !readCounted(r, 4, msg)) {
        return status(kStatusBadInput);
    }
    if (!readKeyBlock(r, block)) return status(kStatusBadInput);
    Pkey key = publicFromBlock(block);
    if (!key) return status(kStatusBadPublicKey);
    if (mode == '1') {
        auto digest = messageDigest(id, pointOfBlock(block), msg);
        if (!digest) return status(kStatusBadInput);
        e = *digest;
    }
    // Any verification failure, not only a mismatch, answers "02".
    return status(sm2VerifyDigest(key.get(), e, sig) ? kStatusOk : kStatusBadSignature);
}

// A fresh or imported session key leaves as a token and a check value: the key encrypting a zero
// block.
Out &putToken(Out &out, KeyStore &keys, const Block &key) {
    const Block zero{};
    auto kcv = sm4Ecb(key, zero, true);
    return out.text(keys.wrapSessionKey(key)).bytes(*kcv);
}

// The first D4 decides the layout: "0000" means a 27-character key field follows, consumed through
// probe. Any other value is left unread so that readKeyBlock can read it again as the 68 of an
// inline private key. The decrypted plaintext must be exactly a 16-octet SM4 key; the reply is its
// token and check value.
std::vector<uint8_t> confirmSessionKey(ByteReader r, KeyStore &keys) {
    EVP_PKEY *key = nullptr;
    Pkey owned;
    size_t first = 0;
    ByteReader probe = r;
    if (!readD(probe, 4, first)) return status(kStatusBadInput);
    if (first == 0) {
        r = probe;
        if (const char *err = readKey(r, keys, "001", key, owned)) return status(err);
    } else {
        std::span<const uint8_t> block;
        if (!readKeyBlock(r, block) || !(owned = privateFromBlock(block))) return status(kStatusBadInput);
        key = owned.get();
    }
    std::span<const uint8_t> cipher;
    uint8_t scheme = 0;
    if (!readCounted(r, 4, cipher) || !r.readU8(scheme) || scheme != 'X') return status(kStatusBadInput);
    auto plain = sm2Decrypt(key, cipher);
    if (!plain) return status(kStatusDecryptFailed);
    if (plain->size() != 16) {
        wipe(plain->data(), plain->size());
        return status(kStatusBadInput);
    }
    Block sessionKey;
    std::memcpy(sessionKey.data(), plain->data(), 16);
    wipe(plain->data(), plain->size());
    Out out;
    putToken(out, keys, sessionKey);
    wipe(sessionKey.data(), sessionKey.size());
    return out.take();
}

// Makes a random SM4 key, encrypts it under the caller's public key, and answers with D4 length,
// ciphertext, token and check value. The caller can then confirm it elsewhere with command 73.
std::vector<uint8_t> genSessionKey(ByteReader r, KeyStore &keys) {
    std::span<const uint8_t> block;
    uint8_t scheme = 0;
    if (!readKeyBlock(r, block) || !r.readU8(scheme) || scheme != 'X') return status(kStatusBadInput);
    Pkey pub = publicFromBlock(block);
    if (!pub) return status(kStatusBadPublicKey);
    Block sessionKey;
    if (RAND_bytes(sessionKey.data(), 16) != 1) return status(kStatusBadInput);
    auto cipher = sm2Encrypt(pub.get(), sessionKey);
    if (!cipher) return status(kStatusBadInput);
    Out out;
    out.d4(cipher->size()).bytes(*cipher);
    putToken(out, keys, sessionKey);
    wipe(sessionKey.data(), sessionKey.size());
    return out.take();
}

std::vector<uint8_t> sm2EncryptCmd(ByteReader r) {
    uint8_t one = 0;
    std::span<const uint8_t> block, data;
    if (!r.readU8(one) || one != '1' || !readKeyBlock(r, block) || !readCounted(r, 4, data))
        return status(kStatusBadInput);
    Pkey pub = publicFromBlock(block);
    if (!pub) return status(kStatusBadPublicKey);
    auto cipher = sm2Encrypt(pub.get(), data);
    if (!cipher) return status(kStatusBadInput);
    return Out().d4(cipher->size()).bytes(*cipher).take();
}

std::vector<uint8_t> sm2DecryptCmd(ByteReader r, KeyStore &keys) {
    uint8_t one = 0;
    EVP_PKEY *key = nullptr;
    Pkey owned;
    std::span<const uint8_t> cipher;
    if (!r.readU8(one) || one != '1') return status(kStatusBadInput);
    if (const char *err = readKey(r, keys, "001", key, owned)) return status(err);
    if (!readCounted(r, 4, cipher)) return status(kStatusBadInput);
    auto plain = sm2Decrypt(key, cipher);
    if (!plain) return status(kStatusDecryptFailed);
    auto out = Out().d4(plain->size()).bytes(*plain).take();
    wipe(plain->data(), plain->size());
    return out;
}

// Only 256 bits with the external-key field are accepted. The reply is the private scalar and then
// the public point, both in hex, and the pair is not stored.
std::vector<uint8_t> genKeyPair(ByteReader r) {
    size_t bits = 0;
    std::string_view field;
    if (!readD(r, 4, bits) || bits != 256 || !readText(r, 27, field) || field != kExternalKey)
        return status(kStatusBadInput);
    Pkey key = sm2Generate();
    auto d = key ? sm2Private(key.get()) : std::nullopt;
    auto pub = key ? sm2Public(key.get()) : std::nullopt;
    if (!d || !pub) return status(kStatusBadInput);
    auto out = Out().hex(*d).hex(*pub).take();
    wipe(d->data(), d->size());
    return out;
}

// SM3 in chunks: '0' the only chunk, '1' first, '2' middle, '3' last. Between chunks the hash in
// progress stays here; the client carries its name back as the intermediate state.
std::vector<uint8_t> hashCmd(ByteReader r, Session &session) {
    uint8_t phase = 0;
    std::span<const uint8_t> chunk;
    if (!r.readU8(phase) || phase < '0' || phase > '3' || !readCounted(r, 4, chunk))
        return status(kStatusBadInput);
    MdCtx ctx;
    if (phase == '0' || phase == '1') {
        std::string_view id;
        size_t keyLen = 0;
        if (!readUserId(r, id)) return status(kStatusBadInput);
        ByteReader probe = r;
        if (!readD(probe, 4, keyLen)) return status(kStatusBadInput);
        ctx = sm3Begin();
        if (keyLen == 68) {
            std::span<const uint8_t> block;
            if (!readKeyBlock(r, block)) return status(kStatusBadInput);
            if (!publicFromBlock(block)) return status(kStatusBadPublicKey);
            sm3Update(ctx.get(), sm2Z(id, pointOfBlock(block)));
        } else if (keyLen != 0) {
            return status(kStatusBadInput);
        }
    } else {
        std::span<const uint8_t> state;
        if (!readCounted(r, 4, state)) return status(kStatusBadInput);
        auto it = session.hashes.find(std::string(state.begin(), state.end()));
        if (it == session.hashes.end()) return status(kStatusBadInput);
        ctx = std::move(it->second);
        session.hashes.erase(it);
    }
    if (!ctx || !sm3Update(ctx.get(), chunk)) return status(kStatusBadInput);
    // A finished hash answers with the 32 raw digest octets and no length field.
    if (phase == '0' || phase == '3') {
        auto digest = sm3Finish(ctx.get());
        if (!digest) return status(kStatusBadInput);
        return Out().bytes(*digest).take();
    }
    // A connection that abandons hashes must not grow this without bound.
    if (session.hashes.size() >= 16) session.hashes.erase(session.hashes.begin());
    char name[17];
    // nextHash 7 gives "H000000000000007": sixteen characters, which fits name[17] with its
    // terminator.
    std::snprintf(name, sizeof name, "H%015llu", static_cast<unsigned long long>(session.nextHash++));
    session.hashes.emplace(name, std::move(ctx));
    return Out().d4(16).text(std::string_view(name, 16)).take();
}

// As the machine reads it: a character that is not a digit counts as 0.
Block ivFromHex(std::string_view hex) {
    Block iv{};
    platform::ByteWriter w(iv.data(), iv.size());
    // Only the first 32 hex characters are used; a shorter chain leaves the remaining octets zero.
    platform::hexDecode(hex.substr(0, 2 * iv.size()), platform::kHexMachine, w);
    return iv;
}

// SM4 chunks: phase, operation ("81" encrypt, "91" decrypt, "82" MAC) and '0', the key token,
// "00", on the last chunk the padding fields (flag, pattern, output format), for a MAC the
// chaining value, then X3 length and the data.
std::vector<uint8_t> symmetricCmd(ByteReader r, KeyStore &keys) {
    uint8_t phase = 0;
    std::string_view op, token, zeros, padding, chain;
    if (!r.readU8(phase) || phase < '0' || phase > '3' || !readText(r, 3, op)) return status(kStatusBadInput);
    // Only SM4 in these three forms is served; other algorithm or mode digits answer "99".
    const bool sm4 = op == "810" || op == "910" || op == "820";
    if (!sm4) return status(kStatusUnsupported);
    const bool last = phase == '0' || phase == '3';
    const bool mac = op[1] == '2';
    if (!readText(r, 33, token) || !readText(r, 2, zeros) || (last && !readText(r, 6, padding)) ||
        (mac && !readText(r, 32, chain)))
        return status(kStatusBadInput);
    uint64_t len = 0;
    std::span<const uint8_t> data;
    // The length is X3 hex octets: "010" is 16 octets, and FFF, 4095, is the most.
    if (!r.readHex(3, len) || !r.readBytes(len, data)) return status(kStatusBadInput);
    auto key = keys.unwrapSessionKey(token);
    if (!key) return status(kStatusBadInput);

    std::vector<uint8_t> in(data.begin(), data.end());
    // Padding applies only to encryption and MAC on the last chunk. For example, 5 octets become 5
    // + 0x80 + 10 zeros = 16, and 16 octets become 32.
    const bool pad = last && padding[0] == '1' && op[0] != '9';
    if (pad) {  // 80 00 ... to a whole block, always at least the 80
        in.push_back(0x80);
        while (in.size() % 16 != 0) in.push_back(0x00);
    }
    std::optional<Bytes> out;
    if (mac) {
        out = sm4CbcEncrypt(*key, ivFromHex(chain), in);
        // A CBC-MAC keeps only the last cipher block.
        if (out && out->size() >= 16) out->erase(out->begin(), out->end() - 16);
    } else {
        out = sm4Ecb(*key, in, op[0] == '8');
    }
    wipe(key->data(), key->size());
    wipe(in.data(), in.size());
    if (!out) return status(kStatusBadInput);
    // Middle chunks always answer in binary. On the last chunk, output format '0' is binary and
    // anything else hex, and X3 counts octets in either case.
    const bool binary = !last || padding[5] == '0';
    Out reply;
    reply.text(binary ? "0" : "1").x3(out->size());
    if (binary)
        reply.bytes(*out);
    else
        reply.hex(*out);
    wipe(out->data(), out->size());
    return reply.take();
}

// D3 allows 1 to 999 octets, answered as 2n hex characters with no length field.
std::vector<uint8_t> randomCmd(ByteReader r) {
    size_t n = 0;
    if (!readD(r, 3, n) || n < 1) return status(kStatusBadInput);
    std::vector<uint8_t> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) return status(kStatusBadInput);
    auto out = Out().hex(bytes).take();
    wipe(bytes.data(), bytes.size());
    return out;
}

// Space-padded to exactly size octets; longer text would be cut.
std::vector<uint8_t> fixedInfo(size_t size, std::string_view text) {
    std::vector<uint8_t> info(size, ' ');
    std::memcpy(info.data(), text.data(), std::min(size, text.size()));
    return Out().bytes(info).take();
}

}  // namespace

std::vector<uint8_t> Machine::handle(uint8_t code0, uint8_t code1, std::span<const uint8_t> body,
                                     Session &session) {
    const ByteReader r(body);
    // Code 0x80 introduces binary commands: 0x80 0x01 answers binary zero, and every other second
    // octet answers FF FF.
    if (code0 == 0x80) {
        if (code1 == 0x01) return {0x00, 0x00};  // heartbeat: binary status 0
        return {0xFF, 0xFF};
    }
    // All other codes are two ASCII characters; only the hash command receives the session.
    const std::string code{static_cast<char>(code0), static_cast<char>(code1)};
    if (code == "QQ") return publicKey(r, keys_);
    if (code == "74") return sign(r, keys_);
    if (code == "75") return verify(r);
    if (code == "73") return confirmSessionKey(r, keys_);
    if (code == "72") return genSessionKey(r, keys_);
    if (code == "77") return sm2EncryptCmd(r);
    if (code == "78") return sm2DecryptCmd(r, keys_);
    if (code == "QN") return genKeyPair(r);
    if (code == "76") return hashCmd(r, session);
    if (code == "E0") return symmetricCmd(r, keys_);
    if (code == "Y8") return randomCmd(r);
    if (code == "HV") return fixedInfo(82, "ZELSIM cipher machine emulator 1.0");
    if (code == "HI") return fixedInfo(24, "ZELSIM 1.0");
    // Unknown codes answer "99".
    return status(kStatusUnsupported);
}

}  // namespace zelsim
