// The service's persistent state: settings, the trader list and the cipher-device list in
// properties.conf, the alarm history in alarms.conf, both in the working directory. Nothing is
// kept in memory; every operation reads and writes the files through the profile library when it
// runs. Lists are "<prefix>1" ... "<prefix><count>" under a count key, without gaps.
//
// Results follow the service's codes: 0 success, 1 read or write failure or bad input, 5 a text
// too long or malformed (or a missing argument), 10 not found.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char *kPropertiesFile = "properties.conf";
inline constexpr const char *kAlarmsFile = "alarms.conf";

// SERVER/mode: which devices carry out the requests.
inline constexpr int32_t kModeCipherMachines = 0;  // the network cipher machines of CDEV
inline constexpr int32_t kModeCustomAdapter = 1;   // the adapter library named by CDEV/soPath
inline constexpr int32_t kModeSoft = 2;            // the software key store
inline constexpr int32_t kModeSoftManual = 3;      // the software key store, without automatic connect

inline constexpr const char *kSectionLog = "LOG";
inline constexpr const char *kSectionServer = "SERVER";
inline constexpr const char *kSectionTrader = "TRADER";
inline constexpr const char *kSectionCdev = "CDEV";
inline constexpr const char *kSectionAlarm = "ALARM";

inline constexpr int32_t kAlarmHistoryMax = 20;
inline constexpr size_t kTraderFieldMax = 31;
inline constexpr size_t kCdevIpMax = 15;

// Appends value as <prefix><count+1> and raises the count, in one write of the file. A value
// that the profile library would not read back exactly as written is refused with 5.
int32_t configAddItem(const char *path, const char *section, const char *countKey, const char *prefix,
                      const char *value);
// Removes entry position (1 ... count), shifting the later ones down; the old last key stays with an
// empty value. All of it is one write of the file: a failure (an entry that cannot be read, a
// position outside the list) changes nothing.
int32_t configDelItem(const char *path, const char *section, const char *countKey, const char *prefix,
                      int32_t position);

// Trader entries are "name,index"; both fields 1 to 31 characters without commas (5 otherwise).
int32_t configAddTrader(const char *path, const char *name, const char *index);
int32_t configDelTrader(const char *path, int32_t position);
// Device entries are "ip,port,started"; the address at most 15 characters without commas.
int32_t configAddCdev(const char *path, const char *ip, int32_t port, int32_t startFlag);
int32_t configDelCdev(const char *path, int32_t position);

// The key index of a trader: the id itself in soft mode (2), else the second field of the first
// entry whose name equals the id. 0 found; 10 not listed; 1 a read failed or the entry has no index;
// 5 the result does not fit out.
int32_t getTraderIndex(const char *path, const char *traderId, char *out, size_t outSize);
// 1 when a trader entry is named text, 0 when none is, -1 when the mode or the list cannot be
// read: callers asking "listed?" and callers asking "free?" both treat -1 as the answer that
// refuses.
int32_t getTraderIndexValue(const char *path, const char *text);
// 1 when a device entry has the address ip (or a read fails), 0 when none has.
int32_t getConfigCdev(const char *path, const char *ip);
// 10 when no device entry is started, 1 when one is (or a read fails).
int32_t checkCdevUp(const char *path);

// Removes from the working directory the temporary files of settings writes that were cut short
// (properties.conf or alarms.conf, a dot and six letters or digits, as the atomic writer names
// them): they hold a cut-off list and belong to no one once the service starts. Each is logged.
void removeInterruptedSettingsWrites();

// Records an alarm as alarm1 ("time,message"), the older ones moved down, at most 20 kept, in one
// write of the file.
int32_t configAddAlarm(const char *path, const char *timeText, const char *message);
// The device layer's status notifier: records "<ip> Up" or "<ip> Down" in alarms.conf with the
// local time.
void cdevStatusAlarm(const char *ip, int32_t status);
