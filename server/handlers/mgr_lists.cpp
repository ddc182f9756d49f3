// The trader and cipher-machine lists of the management API, the manufacturer names and the
// alarm history: listing, adding and deleting entries of properties.conf and alarms.conf.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/decimal.h"
#include "common/key_store_layout.h"
#include "common/log.h"
#include "common/tokens.h"
#include "common/utf8.h"
#include "config/config_store.h"
#include "config/profile.h"
#include "core/dispatch.h"
#include "core/failure_reason.h"
#include "core/json.h"
#include "device/adapter_table.h"
#include "device/vel_cache.h"
#include "handlers/mgr_handlers.h"
#include "handlers/params.h"

using namespace handlers;

namespace {

constexpr size_t kEntrySize = kProfileValueSize;

using Fields = std::vector<std::string>;

// The entry's fields as texts of their own, each terminated for the JSON writer.
Fields entryFields(std::string_view entry, char separator = ',') {
    const auto parts = splitTokens(entry, separator);
    return Fields(parts.begin(), parts.end());
}

std::string entryKey(const char *prefix, int32_t n) {
    return prefix + std::to_string(n);
}

// A list's count; a file, section or key that cannot be read leaves 0.
int32_t listCount(const char *file, const char *section, const char *countKey) {
    int32_t count = 0;
    if (!readInt(file, section, countKey, &count)) count = 0;
    return count;
}

// Reads entry n of a list; false (logged with the handler's name) when it cannot be read.
bool readEntry(const char *who, const char *file, const char *section, const char *prefix, int32_t n,
               char (&entry)[kEntrySize]) {
    const std::string key = entryKey(prefix, n);
    if (readText(file, section, key.c_str(), entry, sizeof entry)) return true;
    VEL_LOG(LOG_LEVEL_ERR, "%s get %s:%s value failed", who, section, key.c_str());
    failure::note("setting %s/%s cannot be read", section, key.c_str());
    return false;
}

// A new object appended to a JSON array; null when either step fails.
cJSON *appendObject(cJSON *array) {
    cJSON *item = cJSON_CreateObject();
    if (item && cJSON_AddItemToArray(array, item)) return item;
    cJSON_Delete(item);
    return nullptr;
}

// Where a list lives and how its reader logs it; the labels start the count and entry lines.
struct ListOf {
    const char *who;  // the handler, for the failure line
    const char *file;
    const char *section;
    const char *countKey;
    const char *countLabel;
    const char *prefix;  // entry n is <prefix><n>
    const char *entryLabel;
};

// How one entry is shown in its list's answer: its array item, its number and its fields.
using Fill = std::function<void(cJSON *item, int32_t n, const Fields &fields)>;

// Lists entries 1..count as the "data" array, and after them the entry `more` when one is
// given (to see the answer a list would give with it). An entry that cannot be read fails the
// whole list.
int32_t readList(cJSON *result, const ListOf &list, const Fill &fill, const std::string *more = nullptr) {
    const int32_t count = listCount(list.file, list.section, list.countKey);
    if (!more) VEL_LOG(LOG_LEVEL_LOG, "%s %d", list.countLabel, count);
    cJSON *array = cJSON_AddArrayToObject(result, "data");
    if (!array) return outOfMemory();
    char entry[kEntrySize];
    for (int32_t n = 1; n <= count; ++n) {
        if (!readEntry(list.who, list.file, list.section, list.prefix, n, entry)) return 1;
        if (!more) VEL_LOG(LOG_LEVEL_LOG, "%s %d %s", list.entryLabel, n, entry);
        cJSON *item = appendObject(array);
        if (!item) return outOfMemory();
        fill(item, n, entryFields(entry));
    }
    if (more) {
        cJSON *item = appendObject(array);
        if (!item) return outOfMemory();
        fill(item, count + 1, entryFields(*more));
    }
    return 0;
}

// An entry may be added only while the list's answer still fits the answer buffer with it: a
// list too long for one answer could not be listed, and so not managed, any more.
int32_t checkListFits(const ListOf &list, const Fill &fill, const std::string &entry, const char *who) {
    JsonPtr result(cJSON_CreateObject());
    if (!result) return outOfMemory();
    if (const int32_t rv = readList(result.get(), list, fill, &entry); rv != 0) return rv;
    const size_t length = answerLength(result.get());
    if (length < kRequestBufferSize) return 0;
    VEL_LOG(LOG_LEVEL_ERR, "%s list answer would be %zu bytes, the answer buffer holds %zu", who, length,
            kRequestBufferSize - 1);
    return failure::because(1, "the list is full: with this entry its answer would not fit %zu characters",
                            kRequestBufferSize - 1);
}

const ListOf kTraders{"mgrGetTrader", kPropertiesFile, kSectionTrader, "traderCount",
                      "traderCount",  "trader",        "TRADER"};
const ListOf kMachines{"mgrGetCdev", kPropertiesFile, kSectionCdev, "cdevCount", "cdevCount", "cdev", "CDEV"};

void fillTrader(cJSON *item, int32_t n, const Fields &fields) {
    cJSON_AddNumberToObject(item, "id", n);
    if (fields.size() > 0) cJSON_AddStringToObject(item, "name", fields[0].c_str());
    if (fields.size() > 1) cJSON_AddStringToObject(item, "index", fields[1].c_str());
}

// Every machine is listed with the one manufacturer of the list.
Fill machineFill(const std::string &manufacturer) {
    return [manufacturer](cJSON *item, int32_t n, const Fields &fields) {
        // A hand-edited entry without its port or flag lists 0 for the missing number.
        cJSON_AddNumberToObject(item, "id", n);
        cJSON_AddStringToObject(item, "manufacturer", manufacturer.c_str());
        cJSON_AddStringToObject(item, "ip", fields.size() > 0 ? fields[0].c_str() : "");
        cJSON_AddNumberToObject(item, "port", fields.size() > 1 ? decimalToInt32(fields[1]) : 0);
        cJSON_AddNumberToObject(item, "mode", fields.size() > 2 ? decimalToInt32(fields[2]) : 0);
    };
}

// The count of a list whose entry is about to be deleted: 0 with *count, 1 when unreadable.
int32_t countForDelete(const char *section, const char *countKey, int32_t *count) {
    if (!readInt(kPropertiesFile, section, countKey, count)) {
        VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", section, countKey);
        return failure::because(1, "setting %s/%s cannot be read", section, countKey);
    }
    return 0;
}

int32_t runGetTrader(cJSON *result) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetTrader start");
    const int32_t rv = readList(result, kTraders, fillTrader);
    if (rv != 0) return rv;
    VEL_LOG_JSON(LOG_LEVEL_LOG, "mgrGetTrader oudata %s", result);
    return 0;
}

int32_t runGetCdev(cJSON *result) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetCdev start");
    char manufacturer[kEntrySize];
    readText(kPropertiesFile, kSectionCdev, "manufacturer", manufacturer, sizeof manufacturer);
    VEL_LOG(LOG_LEVEL_LOG, "manufacturer %s", manufacturer);
    const int32_t rv = readList(result, kMachines, machineFill(manufacturer));
    if (rv != 0) return rv;
    VEL_LOG_JSON(LOG_LEVEL_LOG, "mgrGetCdev oudata %s", result);
    return 0;
}

int32_t runGetManufacturer(cJSON *result) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetManufacturer start");
    char names[1024] = {};
    if (getManufacturerList(names, sizeof names) != 0)
        return failure::because(1, "the manufacturer list does not fit %zu characters", sizeof names - 1);
    cJSON *list = cJSON_AddArrayToObject(result, "data");
    if (!list) return outOfMemory();
    for (const std::string &name : entryFields(names, ';')) {
        cJSON *item = appendObject(list);
        if (!item) return outOfMemory();
        cJSON_AddStringToObject(item, "manufacturer", name.c_str());
    }
    VEL_LOG_JSON(LOG_LEVEL_LOG, "mgrGetManufacturer oudata %s", result);
    return 0;
}

int32_t runGetAlarm(cJSON *result) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrGetAlarm start");
    static const ListOf alarms{"mgrGetAlarm", kAlarmsFile, kSectionAlarm, "alarmCount",
                               "alarm count", "alarm",     "alarm"};
    const int32_t rv = readList(result, alarms, [](cJSON *item, int32_t, const Fields &fields) {
        if (fields.size() > 0) cJSON_AddStringToObject(item, "time", fields[0].c_str());
        if (fields.size() > 1) cJSON_AddStringToObject(item, "message", fields[1].c_str());
    });
    if (rv != 0) return rv;
    VEL_LOG_JSON(LOG_LEVEL_LOG, "mgrGetAlarm oudata %s", result);
    return 0;
}

// A trader field that reads back as itself from its "name,index" line and names nothing else:
// UTF-8 (the list is sent as JSON), no control character, none of the line's separators, and no
// blank at either end (the profile reader would drop it). Blanks inside are kept as written.
// Null when it is one, else what is wrong with it.
const char *traderFieldFault(std::string_view field) {
    // Blanks alone are no name at all: refused as an empty field is.
    static const std::string empty =
        "must be 1 to " + std::to_string(kTraderFieldMax) + " octets without a comma";
    if (field.find_first_not_of(' ') == std::string_view::npos) return empty.c_str();
    if (!isUtf8(field)) return "is not UTF-8 text";
    if (hasControlByte(field) || field.find_first_of(",;=/\\") != std::string_view::npos)
        return "holds a control character or one of , ; = / \\";
    if (!field.empty() && (field.front() == ' ' || field.back() == ' ')) return "begins or ends with a blank";
    return nullptr;
}

// Key indexes name directories of key stores that move between systems; see isPortableName.
// Null when index may be taken for a new trader, else what is wrong with it.
const char *indexFault(const std::string &index) {
    if (!keystore::isPortableName(index)) return "is a name Windows reserves, or ends in a dot or a blank";
    // Where case does not tell names apart, two traders would sign with one key.
    const int32_t count = listCount(kPropertiesFile, kSectionTrader, "traderCount");
    char entry[kEntrySize];
    for (int32_t n = 1; n <= count; ++n) {
        if (!readText(kPropertiesFile, kSectionTrader, entryKey("trader", n).c_str(), entry, sizeof entry))
            continue;
        const Fields fields = entryFields(entry);
        if (fields.size() < 2 || fields[1] == index || fields[1].size() != index.size()) continue;
        if (std::equal(index.begin(), index.end(), fields[1].begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return "differs only in case from the index of a listed trader";
    }
    return nullptr;
}

int32_t runAddTrader(cJSON *request) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrAddTrader start");
    const char *rawName = stringParam(request, "name");
    const char *rawIndex = stringParam(request, "index");
    if (!rawName || !rawIndex)
        return VEL_PARAM_ABSENT("mgrAddTrader get para failed %s", printJson(request),
                                rawName ? "index" : "name");
    VEL_LOG(LOG_LEVEL_LOG, "mgrAddTrader name %s, index %s", rawName, rawIndex);
    const std::string name = rawName;
    const std::string index = rawIndex;
    const char *nameFault = traderFieldFault(name);
    const char *fault = nameFault ? nameFault : traderFieldFault(index);
    if (!fault) fault = indexFault(index);
    if (fault) {
        VEL_LOG(LOG_LEVEL_ERR, "name(%s) or idx(%s) error", name.c_str(), index.c_str());
        return failure::because(5, "%s %s", nameFault ? "name" : "index", fault);
    }
    // Trading software is mapped by name: a second entry of the same name would never be found.
    // A list that cannot be read is not added to either (the store names what it could not read).
    if (const int32_t listed = getTraderIndexValue(kPropertiesFile, name.c_str()); listed != 0) {
        if (listed == 1) {
            VEL_LOG(LOG_LEVEL_ERR, "Trader is exist :%s", name.c_str());
            failure::note("trader %s is listed already", name.c_str());
        }
        return 1;
    }
    if (const int32_t rv = checkListFits(kTraders, fillTrader, name + "," + index, "mgrAddTrader"); rv != 0)
        return rv;
    const int32_t rv = configAddTrader(kPropertiesFile, name.c_str(), index.c_str());
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "configAddTrader failed %d", rv);
        return rv;
    }
    VEL_LOG(LOG_LEVEL_LOG, "mgrAddTrader end");
    return 0;
}

// The trader's key files of the software key store, found before anything is deleted: the pair in
// use, and the kept previous pair and a new pair cut short where the store has them, so that no
// private key of the trader stays behind. Only a name the store itself would take as a key index
// is used in a path; any other name has no key files. False when the current directory cannot be
// had.
bool keyFilesOf(const std::string &name, std::vector<std::string> &paths) {
    if (!isKeyStoreIndex(name)) {
        VEL_LOG(LOG_LEVEL_LOG, "trader %s has no key store directory", name.c_str());
        return true;
    }
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
        VEL_LOG(LOG_LEVEL_ERR, "GetCurrentDirectory failed");
        failure::note("the service's working directory cannot be read");
        return false;
    }
    const std::filesystem::path dir = cwd / keystore::kRoot / name;
    for (const std::string &file : keystore::pairSetFiles()) {
        const std::filesystem::path path = dir / file;
        const bool inUse = file == keystore::kSignFile || file == keystore::kEncFile;
        if (inUse || std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            paths.push_back(path.string());
    }
    return true;
}

// A file that cannot be deleted is logged and does not stop the others.
void deleteKeyFiles(const std::vector<std::string> &paths) {
    for (const std::string &path : paths) {
        VEL_LOG(LOG_LEVEL_LOG, "Deleting directory: %s", path.c_str());
        if (std::remove(path.c_str()) != 0)
            VEL_LOG(LOG_LEVEL_ERR, "Deleting directory error : %s", path.c_str());
    }
}

int32_t runDelTrader(cJSON *request) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrDelTrader start");
    const int32_t id = intParam(request, "id");
    VEL_LOG(LOG_LEVEL_LOG, "mgrDelTrader id %d", id);
    int32_t count = 0;
    if (countForDelete(kSectionTrader, "traderCount", &count) != 0) return 1;
    // Refused before anything is deleted: the store would shift or blank the wrong entries.
    if (id < 1 || id > count) {
        VEL_LOG(LOG_LEVEL_ERR, "mgrDelTrader id %d outside 1..%d", id, count);
        return idNamesNoEntry(id, count, "trader");
    }
    const std::string key = entryKey("trader", id);
    char entry[kEntrySize];
    if (!readText(kPropertiesFile, kSectionTrader, key.c_str(), entry, sizeof entry)) {
        VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", kSectionTrader, key.c_str());
        return failure::because(1, "setting %s/%s cannot be read", kSectionTrader, key.c_str());
    }
    const std::string_view text(entry);
    std::vector<std::string> keyFiles;
    if (!keyFilesOf(std::string(text.substr(0, text.find(','))), keyFiles)) return 1;
    // The entry goes first, in one write that changes all of the list or nothing: a deletion that
    // fails leaves the trader and its keys as they were, and key files are never deleted for a
    // trader that stays listed.
    const int32_t rv = configDelTrader(kPropertiesFile, id);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "configDelTrader failed %d", rv);
        return rv;
    }
    deleteKeyFiles(keyFiles);
    VEL_LOG(LOG_LEVEL_LOG, "mgrDelTrader end");
    return 0;
}

// The manufacturer every listed machine shares: taken from the first machine added, and then
// required of every other one.
int32_t checkManufacturer(const char *manufacturer) {
    char stored[kEntrySize];
    readText(kPropertiesFile, kSectionCdev, "manufacturer", stored, sizeof stored);
    int32_t count = 0;
    if (!readInt(kPropertiesFile, kSectionCdev, "cdevCount", &count)) {
        VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", kSectionCdev, "cdevCount");
        return failure::because(1, "setting %s/%s cannot be read", kSectionCdev, "cdevCount");
    }
    if (count > 0) {
        if (std::strcmp(manufacturer, stored) == 0) return 0;
        VEL_LOG(LOG_LEVEL_ERR, "manu %s %s", manufacturer, stored);
        return failure::because(kManufacturerMismatch, "the listed cipher machines are of manufacturer %s",
                                stored);
    }
    if (setProfileString(kPropertiesFile, kSectionCdev, "manufacturer", manufacturer) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "set %s:%s value failed", kSectionCdev, "manufacturer");
        return failure::because(1, "setting %s/%s could not be written", kSectionCdev, "manufacturer");
    }
    return 0;
}

int32_t runAddCdev(cJSON *request, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrAddCdev start");
    if (!cache) return noContext("mgrAddCdev this is NULL");
    if (!cache->cdev) {
        VEL_LOG(LOG_LEVEL_ERR, "mgrAddCdev handle is NULL");
        return failure::because(5, "no device set is open (the last opening failed; velserver.log says why)");
    }
    const char *manufacturer = stringParam(request, "manufacturer");
    const char *ip = stringParam(request, "ip");
    if (!manufacturer || !ip)
        return VEL_PARAM_ABSENT("mgrAddCdev get para failed %s", printJson(request),
                                manufacturer ? "ip" : "manufacturer");
    const int32_t port = intParam(request, "port");
    const int32_t flag = intParam(request, "mode");
    VEL_LOG(LOG_LEVEL_LOG, "mgrAddCdev manu %s ip %s port %d mode %d", manufacturer, ip, port, flag);
    if (!isDottedIPv4(ip)) {
        VEL_LOG(LOG_LEVEL_ERR, "ip(%s) error", ip);
        return failure::because(5, "ip is not a dotted IPv4 address");
    }
    if (port < 1 || port > 65535) {
        VEL_LOG(LOG_LEVEL_ERR, "port %d", port);
        return failure::because(4, "port must be a whole number from 1 to 65535");
    }
    // The start flag: 0 stopped or 1 started, nothing else.
    if (flag != 0 && flag != 1) {
        VEL_LOG(LOG_LEVEL_ERR, "mode %d", flag);
        return failure::because(4, "mode (the start flag) must be 0 or 1");
    }
    // The first machine's manufacturer is stored and sent back as JSON.
    if (!isUtf8(manufacturer)) {
        VEL_LOG(LOG_LEVEL_ERR, "manufacturer is not UTF-8");
        return failure::because(5, "manufacturer is not UTF-8 text");
    }
    int32_t rv = checkManufacturer(manufacturer);
    if (rv != 0) return rv;
    // The store names the listed machine, or what it could not read.
    if (getConfigCdev(kPropertiesFile, ip) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "mgrAddCdev ip is exist %s", ip);
        return 1;
    }
    const std::string entry = std::string(ip) + "," + std::to_string(port) + "," + std::to_string(flag);
    if ((rv = checkListFits(kMachines, machineFill(manufacturer), entry, "mgrAddCdev")) != 0) return rv;
    rv = configAddCdev(kPropertiesFile, ip, port, flag);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "mgrAddCdev failed %d", rv);
        return rv;
    }
    // The new machine is taken into use at the next reopen of the device set.
    VEL_LOG(LOG_LEVEL_LOG, "mgrAddCdev end");
    return 0;
}

int32_t runDelCdev(cJSON *request, VelCache *cache) {
    VEL_LOG(LOG_LEVEL_LOG, "mgrDelCdev start");
    if (!cache) return noContext("mgrDelCdev this is NULL");
    const int32_t id = intParam(request, "id");
    VEL_LOG(LOG_LEVEL_LOG, "mgrDelCdev id %d", id);
    int32_t count = 0;
    if (countForDelete(kSectionCdev, "cdevCount", &count) != 0) return 1;
    if (id < 1 || id > count) {
        VEL_LOG(LOG_LEVEL_ERR, "mgrDelCdev id %d outside 1..%d", id, count);
        return idNamesNoEntry(id, count, "cipher machine");
    }
    const int32_t rv = configDelCdev(kPropertiesFile, id);
    if (rv != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "configDelCdev failed %d", rv);
        return rv;
    }
    VEL_LOG(LOG_LEVEL_LOG, "mgrDelCdev end");
    return 0;
}

}  // namespace

int32_t mgrGetTrader(cJSON *, cJSON *result, VelCache *) {
    return result ? runGetTrader(result) : noResult();
}

int32_t mgrGetCdev(cJSON *, cJSON *result, VelCache *) {
    return result ? runGetCdev(result) : noResult();
}

int32_t mgrGetManufacturer(cJSON *, cJSON *result, VelCache *) {
    return result ? runGetManufacturer(result) : noResult();
}

int32_t mgrGetAlarm(cJSON *, cJSON *result, VelCache *) {
    return result ? runGetAlarm(result) : noResult();
}

int32_t mgrAddTrader(cJSON *request, cJSON *, VelCache *) {
    return runAddTrader(request);
}

int32_t mgrDelTrader(cJSON *request, cJSON *, VelCache *) {
    return runDelTrader(request);
}

int32_t mgrAddCdev(cJSON *request, cJSON *, VelCache *cache) {
    return runAddCdev(request, cache);
}

int32_t mgrDelCdev(cJSON *request, cJSON *, VelCache *cache) {
    return runDelCdev(request, cache);
}
