// Protocol objects: messages are the frame itself (header, then body) in one malloc block, so
// that sending is a copy of the bytes and the type sits at offset 10 of the message.
#include <cstdlib>
#include <cstring>
#include <new>

#include "linkfw/api_framework.h"
#include "linkfw/frame.h"
#include "platform/byte_reader.h"

// Only the header bytes are declared; the body follows in the same calloc block, so the body
// starts at KIVO_PMX_HEADER_SIZE and the whole message is released with std::free.
struct kivo_pmx_msg {
    uint8_t bytes[KIVO_PMX_HEADER_SIZE];
};

namespace {

// Refuses a type above 0xFF, any non-zero flags, and a body above KIVO_PMX_BODY_MAX. The heartbeat
// size is the one exception: it becomes an empty body with the heartbeat flag set. calloc leaves
// the body and the extra octets zeroed.
kivo_pmx_msg_t *pmxCreate(kivo_protocol_dao_t *, uint32_t type, uint32_t size, uint32_t flags) {
    const bool heartbeat = size == KIVO_PMX_SIZE_HEARTBEAT;
    if (type > 0xFF || flags != 0 || (!heartbeat && size > KIVO_PMX_BODY_MAX)) return nullptr;
    const uint32_t body = heartbeat ? 0 : size;
    auto *msg = static_cast<kivo_pmx_msg_t *>(std::calloc(1, KIVO_PMX_HEADER_SIZE + body));
    if (!msg) return nullptr;
    linkfw::FrameHeader h;
    h.flags = heartbeat ? linkfw::kFlagHeartbeat : 0;
    h.bodyLength = body;
    h.type = static_cast<uint8_t>(type);
    linkfw::writeHeader(h, std::span<uint8_t, KIVO_PMX_HEADER_SIZE>(msg->bytes, KIVO_PMX_HEADER_SIZE));
    return msg;
}

uint32_t pmxBodyLen(kivo_protocol_dao_t *, kivo_pmx_msg_t *msg) {
    if (!msg) return 0;
    // Header bytes 4 to 7 hold the body length big-endian, as writeHeader puts them. For example,
    // 00 00 00 05 gives 5.
    platform::ByteReader r(msg->bytes + 4, 4);
    uint32_t length = 0;
    r.readU32BE(length);
    return length;
}

uint8_t *pmxBody(kivo_protocol_dao_t *, kivo_pmx_msg_t *msg) {
    return msg ? reinterpret_cast<uint8_t *>(msg) + KIVO_PMX_HEADER_SIZE : nullptr;
}

}  // namespace

extern "C" {

// Only KIVO_PROTOCOL_PMX is known; every other type yields null.
kivo_protocol_dao_t *kivo_protocol_dao_init_by_type(int32_t type) {
    if (type != KIVO_PROTOCOL_PMX) return nullptr;
    auto *dao = new (std::nothrow) kivo_protocol_dao_t;
    if (!dao) return nullptr;
    dao->type = type;
    dao->create = pmxCreate;
    dao->body = pmxBody;
    dao->body_len = pmxBodyLen;
    return dao;
}

void kivo_protocol_dao_free(kivo_protocol_dao_t *dao) {
    delete dao;
}

// Points at the header's extra octets, which heartbeat frames carry for the caller to fill.
uint8_t *kivo_protocol_dao_pmx_get_extra(kivo_protocol_dao_t *, kivo_pmx_msg_t *msg) {
    return msg ? msg->bytes + KIVO_PMX_EXTRA_OFFSET : nullptr;
}

}  // extern "C"
