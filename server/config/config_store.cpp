/*
 * Keeps numbered lists in a settings file: traders, cipher machines (cdev) and alarms, each stored
 * as a count key plus entries prefix1 to prefixN, and answers lookups over them. Each operation
 * reads a ProfileSnapshot once and takes every value it needs from it. Changes are collected in a
 * ListWrite and committed as a single setProfileStrings call, so the count and the entries change
 * together or not at all. Adds append at count+1, deletes shift later entries down and blank the
 * last slot, and alarms shift up so the newest entry is always alarm1.
 */
#include "config/config_store.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/tokens.h"
#include "common/utf8.h"
#include "config/profile.h"
#include "core/failure_reason.h"
#include "platform/clock.h"

namespace {

// Entries are 1-based, so entryKey("trader", 3) is "trader3".
std::string entryKey(const char *prefix, int32_t n) {
    return std::string(prefix) + std::to_string(n);
}

// Every operation takes the values it reads from one read of the file, and writes all its
// changes as one replacement of it.
bool readCount(const ProfileSnapshot &file, const char *section, const char *countKey, int32_t &count) {
    // Zeroed before the read; a failed read both logs and records a reason through failure::note.
    count = 0;
    if (file.getInt(section, countKey, &count) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", section, countKey);
        failure::note("setting %s/%s cannot be read", section, countKey);
        return false;
    }
    return true;
}

// Takes its own snapshot, for callers that need only the count before a write.
bool readCount(const char *path, const char *section, const char *countKey, int32_t &count) {
    return readCount(ProfileSnapshot(path), section, countKey, count);
}

bool readMode(const ProfileSnapshot &file, int32_t &mode) {
    return readCount(file, kSectionServer, "mode", mode);
}

// Reads one list entry into a zeroed buffer (a missing key reads as the empty entry).
bool readEntry(const ProfileSnapshot &file, const char *section, const std::string &key,
               char (&buf)[kProfileValueSize]) {
    std::memset(buf, 0, sizeof buf);
    if (file.getString(section, key.c_str(), buf, sizeof buf) != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "get %s:%s value failed", section, key.c_str());
        failure::note("setting %s/%s cannot be read", section, key.c_str());
        return false;
    }
    return true;
}

// The changes of one list operation, written as one replacement of the file: a failure leaves
// the list as it was, never shifted or counted half way.
class ListWrite {
  public:
    // Keys and values sit in parallel vectors, so index i of one matches index i of the other, and
    // calls to set fix the order of the entries in the commit.
    void set(std::string key, std::string value) {
        keys_.push_back(std::move(key));
        values_.push_back(std::move(value));
    }
    void setCount(const char *countKey, int32_t count) { set(countKey, std::to_string(count)); }
    bool commit(const char *path, const char *section) const {
        std::vector<ProfileEntry> entries;
        // The ProfileEntry pointers point into keys_ and values_, so they stay valid only while
        // this object lives unchanged.
        for (size_t i = 0; i < keys_.size(); ++i) entries.push_back({keys_[i].c_str(), values_[i].c_str()});
        if (setProfileStrings(path, section, entries) == 0) return true;
        // The first key names the write: the entry it adds, or the first it moves.
        VEL_LOG(LOG_LEVEL_ERR, "set %s:%s value failed", section, keys_.empty() ? "" : keys_.front().c_str());
        failure::note("%s could not be written", path);
        return false;
    }

  private:
    std::vector<std::string> keys_, values_;
};

// A field that would not read back as itself: empty, or splitting the entry at a comma.
bool badField(const char *field, size_t maxLen) {
    const size_t len = std::strlen(field);
    // A field exactly maxLen long is accepted; "" and "a,b" are both rejected.
    return len == 0 || len > maxLen || std::strchr(field, ',') != nullptr;
}

// Entries are read back through the profile library: one that it would read as something else
// (or not at all) would hide or break the whole list.
bool readsBack(const char *section, const char *value) {
    // Checked before the count is read, so an entry that would not read back fails with 5 without
    // touching the file.
    if (profileValueReadsBack(value)) return true;
    VEL_LOG(LOG_LEVEL_ERR, "%s entry %s would not read back as written", section, value);
    failure::note("the entry would not read back from the settings file as written");
    return false;
}

bool copyField(std::string_view field, char *out, size_t outSize) {
    // The field must fit together with its NUL, so a 6-octet field needs outSize of at least 7;
    // when it does not fit, out is left untouched.
    if (field.size() >= outSize) return false;
    std::memcpy(out, field.data(), field.size());
    out[field.size()] = '\0';
    return true;
}

}  // namespace

int32_t configAddItem(const char *path, const char *section, const char *countKey, const char *prefix,
                      const char *value) {
    // Null pointers share code 5 with bad values.
    if (!path || !section || !countKey || !prefix || !value) return 5;
    if (!readsBack(section, value)) return 5;
    int32_t count;
    if (!readCount(path, section, countKey, count)) return 1;
    // A negative count is refused, and INT32_MAX is refused so that count+1 cannot overflow.
    if (count < 0 || count == INT32_MAX) {
        VEL_LOG(LOG_LEVEL_ERR, "%s:%s is %d", section, countKey, count);
        return failure::because(1, "%s/%s is %d", section, countKey, count);
    }
    ListWrite write;
    // Example: with traderCount=2 this writes trader3=value and traderCount=3 in one commit.
    write.set(entryKey(prefix, count + 1), value);
    write.setCount(countKey, count + 1);
    return write.commit(path, section) ? 0 : 1;
}

int32_t configDelItem(const char *path, const char *section, const char *countKey, const char *prefix,
                      int32_t position) {
    if (!path || !section || !countKey || !prefix) return 5;
    const ProfileSnapshot file(path);
    int32_t count;
    if (!readCount(file, section, countKey, count)) return 1;
    // Positions are 1-based and must name an existing entry.
    if (position < 1 || position > count) {
        VEL_LOG(LOG_LEVEL_ERR, "%s:%s position %d outside 1..%d", section, prefix, position, count);
        return failure::because(1, "id %d is not in the list (1 to %d)", position, count);
    }
    ListWrite write;
    char buf[kProfileValueSize];
    // Example: with count 4 and position 2, trader2 takes trader3's value and trader3 takes
    // trader4's. Every read comes from the same snapshot, so no step sees a value already shifted.
    for (int32_t i = position; i < count; ++i) {
        if (!readEntry(file, section, entryKey(prefix, i + 1), buf)) return 1;
        write.set(entryKey(prefix, i), buf);
    }
    // The freed last slot is written as empty rather than removed; readEntry reads a missing key
    // as empty too.
    write.set(entryKey(prefix, count), "");
    write.setCount(countKey, count - 1);
    return write.commit(path, section) ? 0 : 1;
}

int32_t configAddTrader(const char *path, const char *name, const char *index) {
    if (!name || !index) return 5;
    // badName is kept so the message names the failing field; when both fields are bad, it names
    // "name".
    const bool badName = badField(name, kTraderFieldMax);
    if (badName || badField(index, kTraderFieldMax)) {
        VEL_LOG(LOG_LEVEL_ERR, "name(%s) or idx(%s) error", name, index);
        return failure::because(5, "%s must be 1 to %zu octets without a comma", badName ? "name" : "index",
                                kTraderFieldMax);
    }
    // The list is sent as JSON, and the profile reader would drop blanks at either end.
    for (const char *field : {name, index}) {
        const std::string_view text(field);
        const char *what = field == name ? "name" : "index";
        if (!isUtf8(text)) return failure::because(5, "%s is not UTF-8 text", what);
        // badField has already ruled out empty text, so front() and back() have a character to
        // read.
        if (text.front() == ' ' || text.back() == ' ')
            return failure::because(5, "%s begins or ends with a blank", what);
    }
    // The comma is barred from both fields, so the entry holds exactly one comma, between name and
    // index.
    const std::string entry = std::string(name) + "," + index;
    return configAddItem(path, kSectionTrader, "traderCount", "trader", entry.c_str());
}

int32_t configDelTrader(const char *path, int32_t position) {
    return configDelItem(path, kSectionTrader, "traderCount", "trader", position);
}

int32_t configAddCdev(const char *path, const char *ip, int32_t port, int32_t startFlag) {
    if (!ip) return 5;
    if (badField(ip, kCdevIpMax)) {
        VEL_LOG(LOG_LEVEL_ERR, "ip(%s) error", ip);
        return failure::because(5, "ip must be 1 to %zu characters without a comma", kCdevIpMax);
    }
    const std::string entry = std::string(ip) + "," + std::to_string(port) + "," + std::to_string(startFlag);
    return configAddItem(path, kSectionCdev, "cdevCount", "cdev", entry.c_str());
}

int32_t configDelCdev(const char *path, int32_t position) {
    return configDelItem(path, kSectionCdev, "cdevCount", "cdev", position);
}

int32_t getTraderIndex(const char *path, const char *traderId, char *out, size_t outSize) {
    if (!path || !traderId || !out) return 5;
    const ProfileSnapshot file(path);
    int32_t mode;
    if (!readMode(file, mode)) return 1;
    // Soft mode keeps each trader's keys under the trader id itself.
    if (mode == kModeSoft) {
        if (copyField(traderId, out, outSize)) return 0;
        return failure::because(5, "id is longer than a key index may be (%zu octets)", outSize - 1);
    }

    int32_t count;
    if (!readCount(file, kSectionTrader, "traderCount", count)) return 1;
    char buf[kProfileValueSize];
    // The first entry whose first field equals traderId wins; any later duplicate is never
    // reached.
    for (int32_t n = 1; n <= count; ++n) {
        const std::string key = entryKey("trader", n);
        if (!readEntry(file, kSectionTrader, key, buf)) return 1;
        const auto fields = splitTokens(buf);
        if (fields.empty() || fields[0] != traderId) continue;
        if (fields.size() < 2) {
            VEL_LOG(LOG_LEVEL_ERR, "%s:%s has no index", kSectionTrader, key.c_str());
            return failure::because(1, "trader %s has no key index in %s", traderId, path);
        }
        if (copyField(fields[1], out, outSize)) return 0;
        return failure::because(5, "the key index of trader %s is too long", traderId);
    }
    VEL_LOG(LOG_LEVEL_ERR, "not find index id:%s", traderId);
    return failure::because(10, "trader %s is not listed", traderId);
}

// Returns 1 when the text is the first field of some trader entry, 0 when none matches, and -1 on
// a null argument or a failed read.
int32_t getTraderIndexValue(const char *path, const char *text) {
    if (!path || !text) return -1;
    const ProfileSnapshot file(path);
    int32_t mode, count;
    if (!readMode(file, mode) || !readCount(file, kSectionTrader, "traderCount", count)) return -1;
    char buf[kProfileValueSize];
    for (int32_t n = 1; n <= count; ++n) {
        const std::string key = entryKey("trader", n);
        if (!readEntry(file, kSectionTrader, key, buf)) return -1;
        const auto fields = splitTokens(buf);
        const std::string first(fields.empty() ? std::string_view() : fields[0]);
        VEL_LOG(LOG_LEVEL_LOG, "getTraderIndexValue get %s:%s tmp value : %s", kSectionTrader, key.c_str(),
                first.c_str());
        if (!fields.empty() && first == text) return 1;
    }
    VEL_LOG(LOG_LEVEL_ERR, "not find index id:%s", text);
    return 0;
}

// Returns 0 only when the ip is not yet listed; a match and a failed read both give 1.
int32_t getConfigCdev(const char *path, const char *ip) {
    if (!path || !ip) return 1;
    const ProfileSnapshot file(path);
    int32_t count;
    if (!readCount(file, kSectionCdev, "cdevCount", count)) return 1;
    char buf[kProfileValueSize];
    for (int32_t n = 1; n <= count; ++n) {
        const std::string key = entryKey("cdev", n);
        if (!readEntry(file, kSectionCdev, key, buf)) return 1;
        const auto fields = splitTokens(buf);
        const std::string first(fields.empty() ? std::string_view() : fields[0]);
        VEL_LOG(LOG_LEVEL_LOG, "getConfigCdev get %s:%s tmp value : %s", kSectionCdev, key.c_str(),
                first.c_str());
        if (!fields.empty() && first == ip)
            return failure::because(1, "a cipher machine at %s is listed already (as cdev%d)", ip, n);
    }
    return 0;
}

// Returns 10 when no machine is marked started, and 1 when any entry's third field is exactly "1"
// or the file cannot be read. Entries with fewer than three fields are skipped.
int32_t checkCdevUp(const char *path) {
    if (!path) return 1;
    const ProfileSnapshot file(path);
    int32_t mode, count;
    if (!readMode(file, mode) || !readCount(file, kSectionCdev, "cdevCount", count)) return 1;
    char buf[kProfileValueSize];
    for (int32_t n = 1; n <= count; ++n) {
        if (!readEntry(file, kSectionCdev, entryKey("cdev", n), buf)) return 1;
        const auto fields = splitTokens(buf);
        if (fields.size() < 3) continue;
        const std::string flag(fields[2]);
        VEL_LOG(LOG_LEVEL_ERR, "status %s", flag.c_str());
        if (flag == "1") {
            VEL_LOG(LOG_LEVEL_ERR, "Error: status is 1, returning error");
            return failure::because(1, "cipher machine %d is started already; stop it first", n);
        }
    }
    return 10;
}

int32_t configAddAlarm(const char *path, const char *timeText, const char *message) {
    if (!path || !timeText || !message) return 5;
    const ProfileSnapshot file(path);
    int32_t count;
    if (!readCount(file, kSectionAlarm, "alarmCount", count)) return 1;
    // A negative count is treated as an empty history.
    if (count < 0) count = 0;
    // Example: with count 2, n is 3, so alarm3 takes alarm2's value, alarm2 takes alarm1's, and
    // alarm1 gets the new entry. Once the count reaches kAlarmHistoryMax, the oldest entry is
    // overwritten and dropped.
    const int32_t n = count >= kAlarmHistoryMax ? kAlarmHistoryMax : count + 1;
    ListWrite write;
    char buf[kProfileValueSize];
    // Reads come from the snapshot, so copying from the top down never reads a slot already
    // overwritten.
    for (int32_t i = n; i >= 2; --i) {
        if (!readEntry(file, kSectionAlarm, entryKey("alarm", i - 1), buf)) return 1;
        write.set(entryKey("alarm", i), buf);
    }
    write.set(entryKey("alarm", 1), std::string(timeText) + "," + message);
    write.setCount("alarmCount", n);
    return write.commit(path, kSectionAlarm) ? 0 : 1;
}

namespace {

// "<target>." and six letters or digits: the name the atomic writer gives its temporary file.
bool isTemporaryOf(std::string_view name, std::string_view target) {
    // Example: for target "properties.conf", "properties.conf.a1B2c3" matches, but
    // "properties.conf.a1B2c" and "properties.conf.a1_2c3" do not.
    constexpr size_t kSuffix = 6;
    if (name.size() != target.size() + 1 + kSuffix || !name.starts_with(target) || name[target.size()] != '.')
        return false;
    for (char c : name.substr(target.size() + 1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

void removeInterruptedSettingsWrites() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Walks the working directory; an iteration error ends the walk instead of throwing.
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isTemporaryOf(name, kPropertiesFile) && !isTemporaryOf(name, kAlarmsFile)) continue;
        std::error_code removed;
        // Only regular files are removed, and a failed removal is not logged.
        if (it->is_regular_file(removed) && fs::remove(it->path(), removed))
            VEL_LOG(LOG_LEVEL_ERR, "%s left by an interrupted write removed", name.c_str());
    }
}

void cdevStatusAlarm(const char *ip, int32_t status) {
    // The local time formats as "YYYY-MM-DD HH:MM:SS", 19 characters, which fits in 32; if
    // strftime still returns 0, the time is left empty.
    std::tm tm{};
    platform::localTime(std::time(nullptr), &tm);
    char timeText[32];
    if (std::strftime(timeText, sizeof timeText, "%Y-%m-%d %H:%M:%S", &tm) == 0) timeText[0] = '\0';
    char message[64];
    // Any nonzero status reads as "Up"; a null ip gives " Up" or " Down", and snprintf cuts the
    // message at 63 characters.
    std::snprintf(message, sizeof message, status != 0 ? "%s Up" : "%s Down", ip ? ip : "");
    VEL_LOG(LOG_LEVEL_ERR, "alarm %s %s", timeText, message);
    // Alarms go to kAlarmsFile, not the properties file; a failed write is only logged.
    const int32_t rc = configAddAlarm(kAlarmsFile, timeText, message);
    if (rc != 0) VEL_LOG(LOG_LEVEL_ERR, "configAddAlarm failed %d", rc);
}
