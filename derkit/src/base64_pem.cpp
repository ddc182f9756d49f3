// Base64 (RFC 4648 alphabet, '=' padding) and PEM framing of DER.
#include "der_core.h"
#include "platform/base64.h"

#include <string>
#include <string_view>

using namespace derkit;

namespace {

constexpr size_t kPemLine = 64;

// Decodes text under the given grammar into out, bounding the writer by base64DecodeRoom for this
// text. It returns -1 when base64Decode yields no count, and otherwise 0 with the decoded octet
// count in *outLen.
int32_t decodeText(std::string_view text, const platform::Base64Grammar &grammar, unsigned char *out,
                   uint32_t *outLen) {
    platform::ByteWriter w(out, platform::base64DecodeRoom(text, grammar));
    const auto n = platform::base64Decode(text, grammar, w);
    if (!n) return -1;
    *outLen = static_cast<uint32_t>(*n);
    return 0;
}

}  // namespace

extern "C" {

// A null out_text returns 0 without writing anything. Null data is encoded as zero octets, so the
// output is just the NUL.
int32_t base64_encode(const unsigned char *data, uint32_t data_len, char *out_text) {
    if (!out_text) return 0;
    const View octets = viewOf(data, data ? data_len : 0);
    // The caller sized out_text for exactly the text and its NUL.
    platform::ByteWriter w(out_text, platform::base64EncodedSize(octets.size()) + 1);
    platform::base64Encode(octets, w);
    w.putU8('\0');
    return 0;
}

// out_data may be null only for an empty string. Non-empty text needs a buffer, and it is decoded
// under the kBase64Groups grammar.
int32_t base64_decode(const char *text, unsigned char *out_data, uint32_t *out_len) {
    if (!text || !out_len || (!out_data && text[0])) return -1;
    return decodeText(std::string_view(text), platform::kBase64Groups, out_data, out_len);
}

int32_t DER2PEM_data_format(const unsigned char *der, uint32_t der_len, char *out_text, uint32_t *out_len,
                            const char *header_line, const char *footer_line) {
    // Zero-length DER sets *out_len to 0 and returns without touching out_text, not even to write
    // a NUL.
    if (!out_len || (der_len && (!der || !out_text))) return -1;
    if (der_len == 0) {
        *out_len = 0;
        return 0;
    }
    return guarded(-1, [&] {
        const std::string body = platform::base64Encode(View(der, der_len));
        const std::string_view header = header_line ? header_line : "";
        const std::string_view footer = footer_line ? footer_line : "";
        // Rounds up to whole lines. For example, 48 octets give 64 characters and one line, while
        // 49 octets give 68 characters and two lines.
        const size_t lines = (body.size() + kPemLine - 1) / kPemLine;
        // Exactly what the caller was told to provide: the framed text and its NUL.
        platform::ByteWriter w(out_text, (header.empty() ? 0 : header.size() + 2) + body.size() + 2 * lines +
                                             (footer.empty() ? 0 : footer.size() + 2) + 1);
        if (!header.empty()) w.putText(header).putText("\r\n");
        for (size_t at = 0; at < body.size(); at += kPemLine)
            w.putText(std::string_view(body).substr(at, kPemLine)).putText("\r\n");
        if (!footer.empty()) w.putText(footer).putText("\r\n");
        // The reported length counts the framed text without the NUL.
        const size_t n = w.size();
        w.putU8('\0');
        *out_len = static_cast<uint32_t>(n);
        return 0;
    });
}

int32_t PEM2DER_data_format(const char *text, uint32_t text_len, unsigned char *out_der, uint32_t *out_len) {
    if (!out_len || (text_len && (!text || !out_der))) return -1;
    if (text_len == 0) {
        *out_len = 0;
        return 0;
    }
    return guarded(-1, [&] {
        // Text containing no '-' at all is decoded whole as a bare body.
        std::string_view all(text, text_len);
        std::string_view body = all;
        // "-----BEGIN label-----" body "-----END label-----": skip the dashes and the label.
        if (size_t dash = all.find('-'); dash != std::string_view::npos) {
            // Assumes a run of exactly five dashes. In "-----BEGIN X-----\r\nAB==\r\n-----END
            // X-----", dash is 0, the search from 5 finds the closing run at 12, and the body
            // starts at 17.
            const size_t labelEnd = dash + 5 <= all.size() ? all.find('-', dash + 5) : all.npos;
            if (labelEnd == all.npos || labelEnd + 5 > all.size()) return -1;
            // The body ends at the next '-', so the END line and anything after it are never read.
            const size_t bodyEnd = all.find('-', labelEnd + 5);
            if (bodyEnd == all.npos) return -1;
            body = all.substr(labelEnd + 5, bodyEnd - (labelEnd + 5));
        }
        // The body uses kBase64PemBody, not the kBase64Groups grammar that base64_decode uses.
        return decodeText(body, platform::kBase64PemBody, out_der, out_len);
    });
}

}  // extern "C"
