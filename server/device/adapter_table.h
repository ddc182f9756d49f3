// The adapter plug-ins the service knows by name, and the text conversion a custom adapter's
// library path needs before the loader sees it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kAdapterNameSize = 32;
inline constexpr size_t kAdapterPathSize = 256;
// The name of the software adapter's entry; it is not a manufacturer.
inline constexpr const char *kSoftAdapterName = "soft";

struct AdapterEntry {
    char name[kAdapterNameSize];
    char path[kAdapterPathSize];  // relative to the working directory
};

// The built-in table, in order: "zel" then "soft".
const AdapterEntry *adapterTable(size_t *count);

// The library path of a table name: 0 with the path in out and its length in *outLen (which holds
// the capacity on entry); 4 when the name is not in the table; 5 when an argument is missing or
// the path does not fit.
int32_t getSoPath(const char *name, char *out, size_t *outLen);

// The table's names other than "soft", each followed by ';'. 0; 5 when it does not fit.
int32_t getManufacturerList(char *out, size_t outSize);

// UTF-8 to the code page 936 (GBK) the loader expects: the bytes written including the NUL; -1
// when the text cannot be converted; 0 when the result does not fit size bytes.
int32_t utf8ToGbk(const char *utf8, char *out, size_t size);
