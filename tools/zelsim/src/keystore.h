// The emulator's key store: SM2 key pairs per key label and usage ("000" signing, "001"
// encryption), and the local master key under which session keys are wrapped into key tokens.
// Keys come from a key file given at start-up and, unless turned off, are generated on first use;
// generated keys are appended to the key file so that a restarted emulator, or a second one
// sharing the file, holds the same keys.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sm_crypto.h"

namespace zelsim {

class KeyStore {
  public:
    // Loads keyFile when it is not empty; false (with a message) when it cannot be read or parsed.
    bool open(const std::string &keyFile, bool autoGenerate, std::string &error);

    // The key pair for a 16-character label and usage, generating it when allowed; null when absent.
    EVP_PKEY *find(const std::string &label, const std::string &usage);

    // Key tokens: 'X' and the session key wrapped under the master key, 32 hexadecimal characters.
    std::string wrapSessionKey(const Block &key);
    std::optional<Block> unwrapSessionKey(std::string_view token);

  private:
    bool appendLine(const std::string &line);

    std::mutex mutex_;
    std::map<std::string, Pkey> keys_;  // label (16) + usage (3)
    Block master_{};
    std::string keyFile_;
    bool autoGenerate_ = true;
};

// A label as the machine sees it: right-aligned in 16 characters with '0' in front.
std::string paddedLabel(std::string_view label);

}  // namespace zelsim
