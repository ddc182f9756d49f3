// Buffers for key material that wipe themselves, so no early return can leave a private key,
// session key or plaintext behind in freed memory.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace softkey {

template <size_t N>
struct SecretArray {
    std::array<uint8_t, N> bytes{};

    SecretArray() = default;
    SecretArray(const SecretArray &) = delete;
    SecretArray &operator=(const SecretArray &) = delete;
    ~SecretArray() { OPENSSL_cleanse(bytes.data(), N); }

    uint8_t *data() { return bytes.data(); }
    const uint8_t *data() const { return bytes.data(); }
    static constexpr size_t size() { return N; }
};

class SecretBytes {
  public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { wipe(); }

    // Sizes the buffer zero-filled; false when memory runs out.
    bool allocate(size_t n) {
        wipe();
        try {
            bytes_.assign(n, 0);
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }
    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

  private:
    void wipe() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    std::vector<uint8_t> bytes_;
};

}  // namespace softkey
