// Settings and lists of the key service live in Windows-style profile files ("[section]" headers
// and "key=value" lines). Every call opens the file, does its work and closes it: nothing is
// cached, so the operator may edit a file between two requests and the next read sees it. An
// operation that looks up several values may read the file once for all of them (ProfileSnapshot).
//
// Writes replace the file atomically (temporary file, sync, rename), so a crash or a full disk
// leaves the old content, never a torn file. The bytes written are those of an in-place rewrite:
// one changed, inserted or appended line, everything else kept byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Lines, values and the caller buffers they are read into hold at most 1023 characters.
inline constexpr size_t kProfileLineMax = 1023;
inline constexpr size_t kProfileValueSize = 1024;

// 0 with the value in out (NUL-terminated) when found; 0 with out untouched when the section
// exists but lacks the key; -1 when key or out is missing, the file cannot be read, the section
// is missing, a "$NAME\..." / "%NAME%..." directory name is unknown, or the value does not fit
// outSize. A null section searches the whole file, including keys before the first header.
int32_t getProfileString(const char *path, const char *section, const char *key, char *out, size_t outSize);
// The value converted as a decimal number (a missing key in an existing section gives 0);
// on failure returns the error and leaves out unchanged.
int32_t getProfileInt(const char *path, const char *section, const char *key, int32_t *out);

// The file as one read found it, for an operation that looks up several values: each lookup
// answers exactly as getProfileString / getProfileInt would have on that content (a file that
// could not be read fails every lookup with -1). It lives only as long as the operation.
class ProfileSnapshot {
  public:
    explicit ProfileSnapshot(const char *path);
    int32_t getString(const char *section, const char *key, char *out, size_t outSize) const;
    int32_t getInt(const char *section, const char *key, int32_t *out) const;

  private:
    bool readable_ = false;
    std::string content_;
};

// 0 on success; -1 when key or value is missing, a name or value holds a control byte (no caller
// may inject lines), a line would exceed 1023 characters, or the file cannot be read or written.
// Nothing is written on failure.
int32_t setProfileString(const char *path, const char *section, const char *key, const char *value);
int32_t setProfileInt(const char *path, const char *section, const char *key, int32_t value);

// Several values of one section written as one replacement of the file: each is set in turn as
// setProfileString would, and the file then holds all of them or, on any failure, none.
struct ProfileEntry {
    const char *key;
    const char *value;
};
int32_t setProfileStrings(const char *path, const char *section, std::span<const ProfileEntry> entries);

// Whether a value written as "key=<value>" is read back exactly as written: no control byte, no
// blank at either end, no ';' comment, no "$NAME\..." or "%NAME%..." directory to expand, and
// short enough for a line. Reads and this test share one reading of values.
bool profileValueReadsBack(std::string_view value);
