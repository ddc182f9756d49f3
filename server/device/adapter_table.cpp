/*
 * Builds the two-row adapter table on first use, each row holding a name and a relative library
 * path with this platform's suffix. Lookups answer from that table: a name's path, and the list of
 * names other than the software adapter. A UTF-8 to GBK conversion writes into a caller's buffer.
 */
#include "device/adapter_table.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/dynlib.h"

namespace {

struct Table {
    AdapterEntry rows[2];
    Table() : rows{} {
        // The names the plug-ins have on every platform, with this platform's library suffix.
        const char *suffix = platform::sharedLibrarySuffix();
        std::snprintf(rows[0].name, sizeof rows[0].name, "zel");
        std::snprintf(rows[0].path, sizeof rows[0].path, "./libzel_adapter%s", suffix);
        std::snprintf(rows[1].name, sizeof rows[1].name, "%s", kSoftAdapterName);
        std::snprintf(rows[1].path, sizeof rows[1].path, "../vel_api/libvel_api%s", suffix);
    }
};

}  // namespace

const AdapterEntry *adapterTable(size_t *count) {
    // A function-local static, built once on the first call; C++ initialises it once even when
    // threads race.
    static const Table table;
    if (count) *count = std::size(table.rows);
    return table.rows;
}

int32_t getSoPath(const char *name, char *out, size_t *outLen) {
    if (!name || !out || !outLen) return 5;
    size_t count = 0;
    const AdapterEntry *rows = adapterTable(&count);
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(rows[i].name, name) != 0) continue;
        const size_t length = std::strlen(rows[i].path);
        // The path and its NUL must fit, so a capacity of 16 takes a path of at most 15 bytes.
        if (length >= *outLen) return 5;
        std::memcpy(out, rows[i].path, length + 1);
        *outLen = length;
        return 0;
    }
    return 4;
}

int32_t getManufacturerList(char *out, size_t outSize) {
    if (!out || outSize == 0) return 5;
    std::string list;
    size_t count = 0;
    const AdapterEntry *rows = adapterTable(&count);
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(rows[i].name, kSoftAdapterName) == 0) continue;
        list += rows[i].name;
        list += ';';
    }
    // With the built-in rows the list is "zel;", which needs an outSize of at least 5.
    if (list.size() >= outSize) return 5;
    std::memcpy(out, list.c_str(), list.size() + 1);
    return 0;
}

int32_t utf8ToGbk(const char *utf8, char *out, size_t size) {
    if (!utf8 || !out) return -1;
    std::string gbk;
    if (!platform::utf8ToGbk(std::string_view(utf8), gbk)) return -1;
    // A result that does not fit returns 0 and leaves an empty text when there is a byte for it.
    // This keeps it distinct from the -1 of a failed conversion.
    if (gbk.size() >= size) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    std::memcpy(out, gbk.c_str(), gbk.size() + 1);
    // The count includes the NUL, so 4 converted bytes return 5.
    return static_cast<int32_t>(gbk.size() + 1);
}
