/*
 * Loads SM2 keys and the session-key master key from a line-based key file, keeps them in a map
 * keyed by padded label plus usage, and wraps or unwraps 16-octet session keys under the master
 * key with SM4. open must run first: it fills the map, fixes whether unknown labels get generated
 * keys, and makes sure a master key exists. find and appendLine share keyFile_, so each key
 * generated on first use is written to the file before it enters the map. Tokens are "X" and 32
 * hex digits of the wrapped key.
 */
#include "keystore.h"

#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/hex.h"

namespace zelsim {

namespace {

using platform::hexEncode;

// Exactly N octets as 2N digits, nothing else: a damaged key file is refused, not half read.
template <size_t N>
bool fromHex(std::string_view text, std::array<uint8_t, N> &out) {
    // The writer is bounded by N; the size test rejects, for example, a 30-digit master key where
    // 32 are needed.
    platform::ByteWriter w(out.data(), N);
    return text.size() == 2 * N && platform::hexDecode(text, platform::kHexStrict, w);
}

bool usageValid(const std::string &u) {
    return u == "000" || u == "001";
}

}  // namespace

// "ABC" becomes "0000000000000ABC"; a 20-character label keeps only its last 16 characters.
std::string paddedLabel(std::string_view label) {
    if (label.size() >= 16) return std::string(label.substr(label.size() - 16));
    return std::string(16 - label.size(), '0') + std::string(label);
}

// Key file lines:
//   master <32 hex>                 the master key for session-key tokens
//   key <label> <usage> <64 hex>    an SM2 private key
// Blank lines and lines starting with '#' are ignored.
bool KeyStore::open(const std::string &keyFile, bool autoGenerate, std::string &error) {
    keyFile_ = keyFile;
    autoGenerate_ = autoGenerate;
    bool haveMaster = false;
    if (!keyFile.empty() && std::filesystem::exists(keyFile)) {
        std::ifstream in(keyFile);
        if (!in) {
            error = "cannot read key file " + keyFile;
            return false;
        }
        std::string line;
        int lineNo = 0;
        while (std::getline(in, line)) {
            ++lineNo;
            std::istringstream words(line);
            std::string kind, a, b, c;
            words >> kind;
            if (kind.empty() || kind[0] == '#') continue;
            const std::string where = keyFile + ":" + std::to_string(lineNo) + ": ";
            // A second master line matches neither this branch nor the key branch, and the last
            // test skips it, so the first master line wins; a bare "master" with no value is
            // skipped the same way.
            if (kind == "master" && (words >> a) && !haveMaster) {
                if (!fromHex(a, master_)) return error = where + "bad master key", false;
                haveMaster = true;
            } else if (kind == "key" && (words >> a >> b >> c)) {
                Scalar d{};
                // Labels longer than 16 are refused here, although paddedLabel would cut them.
                if (a.size() > 16 || !usageValid(b) || !fromHex(c, d))
                    return error = where + "bad key line", false;
                // The private scalar is wiped once the key object is built, whether or not
                // building succeeded.
                Pkey key = sm2FromPrivate(d);
                wipe(d.data(), d.size());
                if (!key) return error = where + "not an SM2 private key", false;
                keys_.try_emplace(paddedLabel(a) + b, std::move(key));  // the first line of a label wins
            } else if (kind != "master") {
                return error = where + "unknown line", false;
            }
        }
    }
    // With no master line, or no file at all, a random master key is made and appended, so a
    // restart with the same file unwraps earlier tokens.
    if (!haveMaster) {
        if (RAND_bytes(master_.data(), static_cast<int>(master_.size())) != 1)
            return error = "no randomness", false;
        if (!keyFile.empty() && !appendLine("master " + hexEncode(master_)))
            return error = "cannot write key file " + keyFile, false;
    }
    return true;
}

bool KeyStore::appendLine(const std::string &line) {
    namespace fs = std::filesystem;
    // Checked before the stream opens, because opening in append mode creates the file.
    const bool fresh = !fs::exists(keyFile_);
    std::ofstream out(keyFile_, std::ios::app);
    if (!out) return false;
    if (fresh) {
        // Test keys, but private keys all the same: only the owner may read them.
        std::error_code ec;
        fs::permissions(keyFile_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                        ec);
    }
    out << line << '\n';
    out.flush();
    return static_cast<bool>(out);
}

// The returned pointer is owned by keys_; std::map nodes do not move, so it stays valid while the
// store lives. The mutex covers both lookup and generation, so concurrent callers for one new
// label get the same key.
EVP_PKEY *KeyStore::find(const std::string &label, const std::string &usage) {
    std::lock_guard lock(mutex_);
    const std::string name = paddedLabel(label) + usage;
    if (auto it = keys_.find(name); it != keys_.end()) return it->second.get();
    if (!autoGenerate_ || !usageValid(usage)) return nullptr;
    Pkey key = sm2Generate();
    if (!key) return nullptr;
    // The key is written to the file before it is kept; if writing fails, nothing is stored and
    // null is returned.
    if (!keyFile_.empty()) {
        auto d = sm2Private(key.get());
        if (!d) return nullptr;
        std::string line = "key " + paddedLabel(label) + " " + usage + " " + hexEncode(*d);
        wipe(d->data(), d->size());
        const bool ok = appendLine(line);
        wipe(line.data(), line.size());
        if (!ok) return nullptr;
    }
    return keys_.emplace(name, std::move(key)).first->second.get();
}

std::string KeyStore::wrapSessionKey(const Block &key) {
    auto wrapped = sm4Ecb(master_, key, true);
    // An empty string stands for a failed encryption.
    return wrapped ? "X" + hexEncode(*wrapped) : std::string();
}

std::optional<Block> KeyStore::unwrapSessionKey(std::string_view token) {
    Block wrapped{};
    // Only the first 33 characters are read; a longer token is accepted, and its extra characters
    // are ignored.
    if (token.size() < 33 || token[0] != 'X' || !fromHex(token.substr(1, 32), wrapped)) return std::nullopt;
    auto plain = sm4Ecb(master_, wrapped, false);
    if (!plain || plain->size() != 16) return std::nullopt;
    Block key;
    std::copy(plain->begin(), plain->end(), key.begin());
    wipe(plain->data(), plain->size());
    return key;
}

}  // namespace zelsim
