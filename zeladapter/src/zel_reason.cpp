/*
 * Builds a per-thread text that says why the calling thread's last adapter call failed, and hands
 * it out once. noteCause formats into a thread-local buffer, replacing any pending text.
 * noteLibraryResult picks wording for a ZelApi result: it uses the step's own limits for a refused
 * length, fixed texts for known codes, and generic texts for the rest. takeCause, exported to C as
 * cb_take_reason_, copies the text out and clears it. Because the buffer is thread_local, a reason
 * can only be taken on the thread that noted it.
 */
#include "zel_reason.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "adapter/adapter.h"

namespace zel_adapter {
namespace {

// 160 octets including the NUL, so a cause longer than 159 characters is cut short. Each thread
// has its own copy.
thread_local char tCause[160] = {};

// What a cipher machine takes, per exchange: the text for a length ZelApi refuses (-29). The
// limits are ZelApi's own checks before anything is sent.
struct LengthLimit {
    const char *step;
    const char *cause;
};

// Looked up by exact step name. The names are distinct, so the order of the entries does not
// matter.
constexpr LengthLimit kLengthLimits[] = {
    {"zel_enc_adapter_sign_client", "data is empty or longer than a cipher machine signs (7168 octets)"},
    {"zel_enc_adapter_verify",
     "data is empty or longer than a cipher machine verifies (7168 octets), or the key is not 136 "
     "characters"},
    {"zel_enc_adapter_random_gen", "len must be 2 to 1998 characters on a cipher machine"},
    {"zel_enc_adapter_hash", "data is empty: a cipher machine hashes 1 octet or more"},
    {"zel_enc_adapter_encrypt", "data is empty, or the session-key token is not the machine's"},
    {"zel_enc_adapter_decrypt",
     "data is empty or not whole 8-octet blocks, or the session-key token is not the machine's"},
    {"zel_enc_adapter_mac", "data is empty, or the session-key token is not the machine's"},
    {"zel_enc_adapter_skey_get_c",
     "the cipher key is empty or longer than a cipher machine takes (256 characters)"},
};

// A linear scan with strcmp, so step must be a non-null string. An unlisted step gets the generic
// text.
const char *lengthCause(const char *step) {
    for (const LengthLimit &limit : kLengthLimits)
        if (std::strcmp(limit.step, step) == 0) return limit.cause;
    return "a length is outside what the cipher machine takes";
}

// ZelApi's results and the machine's statuses, as its error texts name them.
const char *resultCause(int32_t ret) {
    // Returns null for any code without a fixed text, so noteLibraryResult falls through to its
    // generic wording.
    switch (ret) {
        case -1:
            return "the cipher machine cannot be reached (network error)";
        case -2:
            return "the cipher machine closed the connection";
        case -3:
            return "the cipher machine did not answer in time";
        case -4:
        case -5:
            return "the cipher machine's answer was not this request's";
        case -6:
            return "the cipher machine's answer does not fit its buffer";
        case -9:
            return "the request or its answer is longer than the cipher machine's frame (8204 octets)";
        case -25:
            return "the digest is not 32 octets";
        case -26:
            return "the key index is longer than a cipher machine's key label (16 characters)";
        case -27:
            return "a required argument is missing";
        case -28:
            return "a mode or key selector is out of range";
        case 2:
        case 0x8002:
            return "signature does not verify";
        case 4:
            return "the cipher machine finds the public key malformed (not DER)";
        case 19:
            return "the cipher key does not decrypt with the trader's key on the cipher machine (C3 check "
                   "failed)";
        case 21:
            return "the cipher machine finds the input malformed";
        case 33:
            return "the cipher machine has no key for this key index";
        case 0x8006:
            return "the cipher machine finds the certificate or signature malformed";
        default:
            return nullptr;
    }
}

// vsnprintf truncates to the buffer. If it reports an encoding error, the buffer is emptied so
// that no partly formatted text remains.
void noteV(const char *format, va_list args) {
    if (std::vsnprintf(tCause, sizeof tCause, format, args) < 0) tCause[0] = '\0';
}

}  // namespace

void noteCause(const char *format, ...) {
    va_list args;
    va_start(args, format);
    noteV(format, args);
    va_end(args);
}

// -29 is tested first because its text depends on the step. For example, a result of 7 with no
// fixed text gives "answered with status 7", and -40 gives "refused the call (-40)".
void noteLibraryResult(const char *step, int32_t ret) {
    if (ret == -29) {
        noteCause("%s", lengthCause(step));
    } else if (const char *cause = resultCause(ret)) {
        noteCause("%s", cause);
    } else if (ret > 0) {
        noteCause("the cipher machine answered with status %d", static_cast<int>(ret));
    } else {
        noteCause("the cipher-machine library refused the call (%d)", static_cast<int>(ret));
    }
}

// Example: with pending "abc" and cap 2, it copies "a", NUL-terminates it and returns 1. A null
// text or cap 0 copies nothing and returns 0. The pending text is cleared in every case, so a
// cause is taken at most once.
uint32_t takeCause(char *text, uint32_t cap) {
    const size_t length = std::strlen(tCause);
    uint32_t copied = 0;
    if (text && cap > 0) {
        copied = static_cast<uint32_t>(length < cap - 1 ? length : cap - 1);
        std::memcpy(text, tCause, copied);
        text[copied] = '\0';
    }
    tCause[0] = '\0';
    return copied;
}

}  // namespace zel_adapter

// The C entry point for the key service's client, with no work beyond delegating.
extern "C" VEL_ADAPTER_EXPORT uint32_t cb_take_reason_(char *text, uint32_t cap) {
    return zel_adapter::takeCause(text, cap);
}
