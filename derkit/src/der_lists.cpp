// Anybuf nodes and lists: creation, copying into lists, freeing, and the constructed values
// (SEQUENCE and SET) that join and split lists of elements.
#include "der_core.h"

#include <cstdlib>
#include <limits>

using namespace derkit;

namespace {

NodePtr copyOf(const Anybuf *element) {
    NodePtr copy = newNode(viewOf(element), element->tag, element->unused_bits);
    // The copy keeps the source's storage value as well as its tag and unused bits, instead of the
    // 2 newNode sets.
    if (copy) copy->storage = element->storage;
    return copy;
}

// A new list is one copied node; the caller's element stays its own.
int32_t createList(const Anybuf *element, Anybuf **out) {
    if (!element || !out) return ASN1_ERR_NULL_ARG;
    NodePtr copy = copyOf(element);
    if (!copy) return ASN1_ERR_NO_MEMORY;
    *out = copy.release();
    return 0;
}

int32_t addToList(const Anybuf *element, Anybuf *list) {
    if (!element || !list) return ASN1_ERR_NULL_ARG;
    NodePtr copy = copyOf(element);
    if (!copy) return ASN1_ERR_NO_MEMORY;
    // Each call walks next from list to the last node, so list may be any node of the chain and
    // the copy goes after its tail.
    Anybuf *last = list;
    while (last->next) last = last->next;
    copy->prev = last;
    last->next = copy.release();
    return 0;
}

int32_t joinList(uint8_t ident, const Anybuf *list, Anybuf **out) {
    if (!out) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_WRITE_MEMORY, [&] {
        Bytes content;
        for (const Anybuf *n = list; n; n = n->next) {
            if (!n->bytes && n->length) return ASN1_ERR_NULL_ARG;
            // Checked before the insert, so the joined content never passes 32 bits;
            // newElementNode checks again with the identifier and length octets added.
            if (content.size() + uint64_t{n->length} > std::numeric_limits<uint32_t>::max())
                return ASN1_ERR_FORM;
            const View v = viewOf(n);
            content.insert(content.end(), v.begin(), v.end());
        }
        // newElementNode returns null for memory or size, and both are reported as
        // ASN1_ERR_WRITE_MEMORY.
        NodePtr node = newElementNode(ident, nullptr, viewOf(content));
        if (!node) return ASN1_ERR_WRITE_MEMORY;
        *out = node.release();
        return 0;
    });
}

int32_t splitToList(View bytes, uint32_t wantTag, Anybuf **outList) {
    if (!outList) return ASN1_ERR_NULL_ARG;
    return guarded(ASN1_ERR_NO_MEMORY, [&] {
        std::vector<Tlv> members;
        const int32_t rc = splitConstructed(bytes, wantTag, members);
        if (rc != 0) return rc;
        return membersToList(members, outList);
    });
}

}  // namespace

extern "C" {

// Only the low eight bits of type are kept as the node's tag.
int32_t ASN1_CreateAnybuf(const unsigned char *bytes, uint32_t len, uint32_t type, Anybuf **out) {
    if (!out || (!bytes && len)) return ASN1_ERR_NULL_ARG;
    NodePtr node = newNode(viewOf(bytes, len), type & 0xFF);
    if (!node) return ASN1_ERR_NULL_ARG;
    *out = node.release();
    return 0;
}

// SEQUENCE and SET lists are built alike; only ASN1_WriteSequence and ASN1_WriteSet choose the
// identifier, 0x30 or 0x31.
int32_t ASN1_CreateSequence(const Anybuf *element, Anybuf **out) {
    return createList(element, out);
}
int32_t ASN1_CreateSet(const Anybuf *element, Anybuf **out) {
    return createList(element, out);
}
int32_t ASN1_AddSequence(const Anybuf *element, Anybuf *list) {
    return addToList(element, list);
}
int32_t ASN1_AddSet(const Anybuf *element, Anybuf *list) {
    return addToList(element, list);
}

void ASN1_FreeAnybuf(Anybuf *node) {
    // Follows next from the given node, wiping and freeing each block and node, so passing the
    // head frees the whole list.
    while (node) {
        Anybuf *next = node->next;
        if (node->bytes) {
            OPENSSL_cleanse(node->bytes, node->length);
            std::free(node->bytes);
        }
        std::free(node);
        node = next;
    }
}

void ASN1_FreeSequence(Anybuf *list) {
    ASN1_FreeAnybuf(list);
}
void ASN1_FreeSet(Anybuf *list) {
    ASN1_FreeAnybuf(list);
}

void ASN1_FreeObjectID(ObjectId *oid) {
    if (!oid) return;
    std::free(oid->bytes);
    std::free(oid);
}

void ASN1_FreeBytes(void *block) {
    std::free(block);
}

int32_t ASN1_WriteSequence(const Anybuf *list, Anybuf **out) {
    return joinList(0x30, list, out);
}
int32_t ASN1_WriteSet(const Anybuf *list, Anybuf **out) {
    return joinList(0x31, list, out);
}

int32_t ASN1_ReadSequence(const Anybuf *element, Anybuf **out_list) {
    if (!element) return ASN1_ERR_NULL_ARG;
    return splitToList(viewOf(element), kTagSequence, out_list);
}

int32_t ASN1_ReadSet(const Anybuf *element, Anybuf **out_list) {
    if (!element) return ASN1_ERR_NULL_ARG;
    return splitToList(viewOf(element), kTagSet, out_list);
}

// The same split as ASN1_ReadSequence, but from caller bytes instead of a node.
int32_t ASN1_WriteSequenceFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out_list) {
    if (!der && len) return ASN1_ERR_NULL_ARG;
    return splitToList(viewOf(der, len), kTagSequence, out_list);
}

int32_t ASN1_WriteSetFromDERData(const unsigned char *der, uint32_t len, Anybuf **out_list) {
    if (!der && len) return ASN1_ERR_NULL_ARG;
    return splitToList(viewOf(der, len), kTagSet, out_list);
}

}  // extern "C"
