// Owners for the C resources this code base holds: a std::unique_ptr with a deleter that calls the
// resource's own release function, so every path out of a scope releases it. The OpenSSL objects
// have theirs in common/openssl_ptr.h.
#pragma once

#include <cstdio>
#include <memory>

namespace common {

// Release through a C function taken by address: FreeWith<EVP_PKEY_free>. Only for functions of
// outside C libraries; the standard library's own (fclose) get a deleter of their own, as their
// addresses are not to be taken.
template <auto Release>
struct FreeWith {
    template <typename T>
    void operator()(T *p) const noexcept {
        Release(p);
    }
};

struct FileCloser {
    void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace common
