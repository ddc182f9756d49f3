// The software key store: two SM2 key pairs per trader key index, one directory per index under
// "softkey" in the working directory (common/key_store_layout.h), each private key wrapped under
// the store's master key. The signing pair lives in signkeys, the encryption pair in enckeys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/key_store_layout.h"

// The adapter's connection handle (one per process). Only the master key matters to the store.
struct soft_handle {
    int32_t refs;  // cb_connect_ calls not yet matched by cb_disconnect_
    uint8_t master_key[16];
};

namespace softkey {

// Results shared with the adapter functions.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = 1;    // payload length not 96, key generation failed
inline constexpr int32_t kBadParam = 5;  // null, empty, over-long or malformed argument
inline constexpr int32_t kNoMemory = 9;
inline constexpr int32_t kNotExist = 160;  // index directory or key file missing

using keystore::kMaxIndexLength;
using keystore::kRoot;
// The key file arguments below: the file's name within the index's directory.
inline constexpr const char *kSignKeys = keystore::kSignFile;
inline constexpr const char *kEncKeys = keystore::kEncFile;

inline constexpr size_t kPubkeyTextLength = 136;
using PubkeyText = std::array<char, kPubkeyTextLength + 1>;

// The pass phrase the master key is derived from: the setting, or the long-standing default
// that every existing key store was written with.
inline constexpr char kPassphraseVariable[] = "VEL_SOFTKEY_PASSPHRASE";
inline constexpr char kDefaultPassphrase[] = "plumvaultx@6814";

using keystore::indexDirectory;
using keystore::isValidIndex;

// "softkey/<index>/<file>" for a valid index.
std::string keyFilePath(const char *index, const char *file);

bool directoryExists(const std::string &path);
bool fileExists(const std::string &path);

// The pass phrase of the setting (unset or empty: the default).
std::string_view configuredPassphrase();

// Master key: H = SM3(pass phrase), key[i] = H[i] ^ H[16 + i]. 0, or -1 when hashing fails.
int32_t deriveMasterKey(std::string_view passphrase, uint8_t key[16]);

// SM4-CBC under the handle's master key with an all-zero chaining value, over len octets of whole
// blocks: mode 1 wraps, 0 unwraps. Private keys lie in the key files and session keys in tokens
// in this form.
void cbcUnderMasterKey(const soft_handle &handle, int32_t mode, const uint8_t *in, uint32_t len,
                       uint8_t *out);

// The public key of the pair in <index><file> as public-key text (upper case, 136 characters
// and a NUL) and its length.
int32_t softkey_read_pubkey(const char *index, const char *file, PubkeyText &text, uint32_t *len);

// The private key d of the pair in <index><file>, unwrapped with the handle's master key.
int32_t softkey_read_prikey(const soft_handle *handle, const char *index, const char *file, uint8_t d[32]);

// New signing and encryption pairs for the index, replacing the pair in use as one unit and
// keeping it as the .prev files (key_pair_files.h). Either both files hold the new pairs or the
// call fails and the old pairs (or none) remain.
int32_t generateKeypairs(const soft_handle *handle, const char *index);

}  // namespace softkey
