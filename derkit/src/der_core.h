// The core every derkit codec is built on: identifier and length octets, one bounds-checked parse
// of an element over platform::ByteReader, the primitive content rules, list nodes, and a small
// byte builder for the encoders. Nothing here touches memory it was not given.
#pragma once

#include "derkit/derkit.h"
#include "platform/byte_reader.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

namespace derkit {

using View = std::span<const uint8_t>;

// Every working buffer is wiped when released: the same helpers carry private keys.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U> &) {}
    T *allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T *p, size_t n) {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U> &) const {
        return true;
    }
};
using Bytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

inline View viewOf(const unsigned char *p, uint32_t n) {
    return p ? View(p, n) : View();
}
inline View viewOf(const Bytes &b) {
    return View(b.data(), b.size());
}
inline View viewOf(const Anybuf *node) {
    return viewOf(node->bytes, node->length);
}

// Identifier octets with bit 8 set keep the whole octet; universal ones keep the tag number.
inline uint32_t tagValue(uint8_t ident) {
    return (ident & 0x80) ? ident : (ident & 0x1F);
}

inline constexpr uint32_t kTagInteger = 2, kTagBitString = 3, kTagSequence = 16, kTagSet = 17;

// One parsed element: views into the caller's bytes, never copies.
struct Tlv {
    uint8_t ident = 0;
    View whole;
    View content;
};

// Reads one element from r. Returns 0, -1 for a length form we refuse (indefinite, more than
// four octets) or a multi-octet identifier, or shortStatus when the element runs past r.
int32_t readTlv(platform::ByteReader &r, Tlv &out, int32_t shortStatus);

// Parses bytes as exactly one element: -2 when identifier, length and content do not add up.
int32_t parseExact(View bytes, Tlv &out);

// The content a primitive reader returns: for a node tagged BIT STRING the unused-bits octet is
// dropped when the content length is not a multiple of 4; an INTEGER loses its sign octet.
View primitiveContent(const Tlv &t, uint32_t nodeTag);

// INTEGER content without the 0x00 that only marks a positive sign.
View withoutSignOctet(View content);

// Splits a constructed element's content into its members: -1 when a member overruns.
int32_t splitMembers(View content, std::vector<Tlv> &members);

// Splits bytes that must be one SEQUENCE (wantTag 16) or SET (17); 0 disables the tag check.
int32_t splitConstructed(View bytes, uint32_t wantTag, std::vector<Tlv> &members);

// ---- Anybuf nodes -------------------------------------------------------------------------

struct NodeDeleter {
    void operator()(Anybuf *p) const { ASN1_FreeAnybuf(p); }
};
using NodePtr = std::unique_ptr<Anybuf, NodeDeleter>;

// A new node holding a copy of bytes (storage 2). Null when memory runs out.
NodePtr newNode(View bytes, uint32_t tag, uint32_t unusedBits = 0);
// A new element node: identifier, length, optional one-octet prefix (BIT STRING unused bits,
// INTEGER sign), then content. Null when memory runs out or the element would exceed 32 bits.
NodePtr newElementNode(uint8_t ident, const uint8_t *prefix, View content, uint32_t unusedBits = 0);

// Builds a null-terminated list of copies; the destructor frees whatever was not released.
class ListBuilder {
  public:
    ~ListBuilder() { ASN1_FreeAnybuf(head_); }
    bool append(NodePtr node);
    Anybuf *release() {
        Anybuf *h = head_;
        head_ = tail_ = nullptr;
        return h;
    }

  private:
    Anybuf *head_ = nullptr;
    Anybuf *tail_ = nullptr;
};

// Turns a split into a list of element nodes (each a copy of one member's whole encoding).
int32_t membersToList(const std::vector<Tlv> &members, Anybuf **outList);

// ---- Byte builder for the composed encoders ----------------------------------------------

struct EncodeError : std::length_error {
    EncodeError() : std::length_error("element too long") {}
};

Bytes tlv(uint8_t ident, View content);
Bytes tlv(uint8_t ident, std::initializer_list<View> parts);
// INTEGER(v): sign octet added when the first octet has its high bit set; leading zeros kept.
Bytes integerOf(View v);
Bytes integerOf(uint32_t value);
// BIT STRING(v) with unused-bits octet 0.
Bytes bitStringOf(View v);
// The value without leading zero octets (at least one octet stays).
View minimalUnsigned(View v);

// Runs an exported function's body; memory and size failures become statuses, nothing throws
// across the C boundary.
template <class F>
int32_t guarded(int32_t memoryStatus, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return memoryStatus;
    } catch (...) {
        return ASN1_ERR_FORM;
    }
}

}  // namespace derkit
