// Base64 (RFC 4648 alphabet, '=' padding) and PEM framing of DER.
#include "der_core.h"

#include <cstring>
#include <string>
#include <string_view>

using namespace derkit;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kPemLine = 64;

// Value of one base64 character: 0..63, '=' counts as 0, -1 for anything else.
int sextet(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    return -1;
}

size_t encodeInto(View data, char *out) {
    size_t n = 0;
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out[n++] = kAlphabet[(v >> 18) & 63];
        out[n++] = kAlphabet[(v >> 12) & 63];
        out[n++] = kAlphabet[(v >> 6) & 63];
        out[n++] = kAlphabet[v & 63];
    }
    const size_t left = data.size() - i;
    if (left) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (left == 2 ? uint32_t{data[i + 1]} << 8 : 0);
        out[n++] = kAlphabet[(v >> 18) & 63];
        out[n++] = kAlphabet[(v >> 12) & 63];
        out[n++] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[n++] = '=';
    }
    out[n] = '\0';
    return n;
}

int32_t decodeText(std::string_view text, unsigned char *out, uint32_t *outLen) {
    platform::ByteReader r(text);
    uint8_t group[4];
    size_t filled = 0;
    uint32_t written = 0;
    uint32_t padding = 0;  // '=' among the last two characters of the last complete group
    uint8_t c = 0;
    while (r.readU8(c)) {
        if (c == '\r' || c == '\n') continue;
        group[filled++] = c;
        if (filled < 4) continue;
        filled = 0;
        uint32_t v = 0;
        for (uint8_t g : group) {
            const int s = sextet(g);
            if (s < 0) return -1;
            v = (v << 6) | static_cast<uint32_t>(s);
        }
        out[written++] = static_cast<unsigned char>(v >> 16);
        out[written++] = static_cast<unsigned char>(v >> 8);
        out[written++] = static_cast<unsigned char>(v);
        padding = (group[2] == '=') + (group[3] == '=');
    }
    // Characters that do not complete a group are ignored.
    *outLen = written - padding;
    return 0;
}

}  // namespace

extern "C" {

int32_t base64_encode(const unsigned char *data, uint32_t data_len, char *out_text) {
    if (!out_text) return 0;
    encodeInto(viewOf(data, data ? data_len : 0), out_text);
    return 0;
}

int32_t base64_decode(const char *text, unsigned char *out_data, uint32_t *out_len) {
    if (!text || !out_len || (!out_data && text[0])) return -1;
    return decodeText(std::string_view(text), out_data, out_len);
}

int32_t DER2PEM_data_format(const unsigned char *der, uint32_t der_len, char *out_text,
                            uint32_t *out_len, const char *header_line, const char *footer_line) {
    if (!out_len || (der_len && (!der || !out_text))) return -1;
    if (der_len == 0) {
        *out_len = 0;
        return 0;
    }
    return guarded(-1, [&] {
        std::string body(4 * ((size_t{der_len} + 2) / 3) + 1, '\0');
        body.resize(encodeInto(View(der, der_len), body.data()));
        size_t n = 0;
        auto put = [&](std::string_view s) {
            std::memcpy(out_text + n, s.data(), s.size());
            n += s.size();
        };
        if (header_line && *header_line) {
            put(header_line);
            put("\r\n");
        }
        for (size_t at = 0; at < body.size(); at += kPemLine) {
            put(std::string_view(body).substr(at, kPemLine));
            put("\r\n");
        }
        if (footer_line && *footer_line) {
            put(footer_line);
            put("\r\n");
        }
        out_text[n] = '\0';
        *out_len = static_cast<uint32_t>(n);
        return 0;
    });
}

int32_t PEM2DER_data_format(const char *text, uint32_t text_len, unsigned char *out_der,
                            uint32_t *out_len) {
    if (!out_len || (text_len && (!text || !out_der))) return -1;
    if (text_len == 0) {
        *out_len = 0;
        return 0;
    }
    return guarded(-1, [&] {
        std::string_view all(text, text_len);
        std::string_view body = all;
        // "-----BEGIN label-----" body "-----END label-----": skip the dashes and the label.
        if (size_t dash = all.find('-'); dash != std::string_view::npos) {
            const size_t labelEnd = dash + 5 <= all.size() ? all.find('-', dash + 5) : all.npos;
            if (labelEnd == all.npos || labelEnd + 5 > all.size()) return -1;
            const size_t bodyEnd = all.find('-', labelEnd + 5);
            if (bodyEnd == all.npos) return -1;
            body = all.substr(labelEnd + 5, bodyEnd - (labelEnd + 5));
        }
        std::string kept;
        for (char c : body)
            if (sextet(static_cast<uint8_t>(c)) >= 0) kept.push_back(c);
        return decodeText(kept, out_der, out_len) == 0 ? 0 : -1;
    });
}

}  // extern "C"
