/*
 * Checks trader index names and builds the key store's directory and file names from the constants
 * in the header. pairSetFiles fixes the order of the six names, and isLeftoverTemporary matches
 * candidate names against that list.
 */
#include "common/key_store_layout.h"

#include <cctype>
#include <cstring>

namespace keystore {

namespace {

constexpr size_t kTemporarySuffixLength = 6;

bool isLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isIndexCharacter(char c) {
    return isLetterOrDigit(c) || c == '_' || c == '-' || c == '.';
}

}  // namespace

bool isValidIndex(std::string_view index) {
    // "." and ".." consist only of allowed characters, so they must be rejected by name before the
    // character loop.
    if (index.empty() || index.size() > kMaxIndexLength || index == "." || index == "..") return false;
    for (char c : index)
        if (!isIndexCharacter(c)) return false;
    return true;
}

bool isValidIndex(const char *index) {
    // strnlen stops one past the longest index, so an over-long text fails the size check without
    // being read to its end.
    return index && isValidIndex(std::string_view(index, strnlen(index, kMaxIndexLength + 1)));
}

bool isPortableName(std::string_view name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    // The device names hold also with an extension ("con.txt" is the console as well).
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();  // "CON .txt" is the console too
    for (char &c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
    // Only a single digit 1 to 9 makes a reserved name: "COM0" and "COM10" pass, while "com5.txt"
    // fails.
    const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"));
    return !(numbered && stem[3] >= '1' && stem[3] <= '9');
}

std::string indexDirectory(std::string_view index) {
    std::string dir(kRoot);
    dir += '/';
    dir += index;
    return dir;
}

std::array<std::string, kPairSetFileCount> pairSetFiles() {
    std::array<std::string, kPairSetFileCount> names;
    size_t i = 0;
    // The outer loop yields signkeys, enckeys, then the same two with ".prev", then with ".new",
    // keeping the signing file first in each pair.
    for (std::string_view suffix :
         {std::string_view(), std::string_view(kPreviousSuffix), std::string_view(kNewSuffix)}) {
        for (const char *file : {kSignFile, kEncFile}) {
            names[i] = file;
            names[i++] += suffix;
        }
    }
    return names;
}

bool isLeftoverTemporary(std::string_view fileName) {
    for (const std::string &target : pairSetFiles()) {
        // "signkeys.new.Ab3dE9" matches only the target "signkeys.new": its length is 12 + 1 + 6 =
        // 19, which no shorter target reaches.
        if (fileName.size() != target.size() + 1 + kTemporarySuffixLength || !fileName.starts_with(target) ||
            fileName[target.size()] != '.')
            continue;
        bool random = true;
        for (char c : fileName.substr(target.size() + 1)) random = random && isLetterOrDigit(c);
        if (random) return true;
    }
    return false;
}

}  // namespace keystore
