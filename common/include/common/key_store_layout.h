// Where the software key store keeps a trader's keys, relative to the working directory of the
// process that opens it. The software adapter writes and reads these files; the key service deletes
// them with the trader. Both build every name from here, so neither can miss a file of the other.
//
//   softkey/<index>/signkeys, enckeys            the pair in use
//   softkey/<index>/signkeys.prev, enckeys.prev  the pair the last replacement kept
//   softkey/<index>/signkeys.new, enckeys.new    a new pair on its way in
//
// The index names a directory and may come straight from a client, so a path is built only from an
// index that isValidIndex accepts: nothing can reach outside softkey/.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace keystore {

inline constexpr char kRoot[] = "softkey";
// The signing file always comes first: the store's recovery rules depend on that order.
inline constexpr char kSignFile[] = "signkeys";
inline constexpr char kEncFile[] = "enckeys";
inline constexpr char kNewSuffix[] = ".new";
inline constexpr char kPreviousSuffix[] = ".prev";

// Paths are built as "softkey/<index>/signkeys" within 256 octets.
inline constexpr size_t kPathSize = 256;
inline constexpr size_t kMaxIndexLength = kPathSize - 1 - (sizeof kRoot - 1) - 1 - 1 - (sizeof kSignFile - 1);

// An index the store accepts as a directory name: 1 to kMaxIndexLength characters of letters,
// digits, '_', '-' and '.', and neither "." nor "..".
bool isValidIndex(std::string_view index);
// The same for a C text, which is read no further than one character past the longest index.
bool isValidIndex(const char *index);

// A directory name that means the same on every system the key store may move to: not one that
// Windows reserves for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, with or
// without an extension) and not ending in a dot or a blank, which Windows drops. Key stores made
// before this rule keep opening; it applies to new keys and new traders.
bool isPortableName(std::string_view name);

// "softkey/<index>" for a valid index.
std::string indexDirectory(std::string_view index);

// The names of every file of an index's pair set: the pair in use, then the kept pair, then a new
// one (which exists only while a replacement is under way or was cut short).
inline constexpr size_t kPairSetFileCount = 6;
std::array<std::string, kPairSetFileCount> pairSetFiles();

// A name the atomic writer gives its temporary file for one of the pair set's files: the file's
// name, a dot and six letters or digits ("signkeys.new.Ab3dE9").
bool isLeftoverTemporary(std::string_view fileName);

}  // namespace keystore
