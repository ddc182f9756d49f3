#include "keystore/key_pair_files.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <system_error>

#include "common/log.h"
#include "keystore/softkey.h"
#include "platform/atomic_file.h"
#include "platform/read_file.h"

namespace fs = std::filesystem;

namespace softkey {

namespace {

using keystore::kEncFile;
using keystore::kSignFile;

std::string pathOf(const std::string &dir, const char *file, std::string_view suffix = "") {
    std::string path = dir + "/" + file;
    path += suffix;
    return path;
}

bool present(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool moveOver(const std::string &from, const std::string &to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) VEL_LOG(LOG_LEVEL_ERR, "rename %s to %s failed", from.c_str(), to.c_str());
    return !ec;
}

bool removeFile(const std::string &path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) VEL_LOG(LOG_LEVEL_ERR, "remove %s failed", path.c_str());
    return !ec;
}

// Writes a copy of from's bytes to the path to, readable by the owner only.
bool copyKeyFile(const std::string &from, const std::string &to) {
    std::string text;
    if (!platform::readWholeFile(from.c_str(), text)) {
        VEL_LOG(LOG_LEVEL_ERR, "read %s failed", from.c_str());
        return false;
    }
    // The replacement keeps the target's own rights; an older copy may have had wider ones.
    std::error_code ec;
    if (present(to)) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
    const bool ok = platform::replaceFileAtomically(to, std::string_view(text), kKeyFileMode) == 0;
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok) VEL_LOG(LOG_LEVEL_ERR, "write %s failed", to.c_str());
    return ok;
}

// Step 2: the pair in use (what there is of it) copied to the .prev files.
bool keepPairInUse(const std::string &dir, bool &kept) {
    for (const char *file : {kSignFile, kEncFile}) {
        const std::string current = pathOf(dir, file);
        if (!present(current)) continue;
        if (!copyKeyFile(current, pathOf(dir, file, kPreviousSuffix))) return false;
        kept = true;
    }
    return true;
}

// Drops a new pair that has not gone into use. The encryption file goes first: a signing file
// left alone is what settling drops, an encryption file left alone is what it finishes.
bool dropNewPair(const std::string &dir) {
    const bool enc =
        !present(pathOf(dir, kEncFile, kNewSuffix)) || removeFile(pathOf(dir, kEncFile, kNewSuffix));
    return enc &&
           (!present(pathOf(dir, kSignFile, kNewSuffix)) || removeFile(pathOf(dir, kSignFile, kNewSuffix)));
}

// Takes back a signing file that went into use while its encryption file could not: the new
// signing file returns to signkeys.new (both .new files again: settling would finish the pair),
// the one in use before comes back from its copy, and then the new pair is dropped.
bool takeBackSigningFile(const std::string &dir, bool hadSign) {
    const std::string sign = pathOf(dir, kSignFile);
    if (!moveOver(sign, pathOf(dir, kSignFile, kNewSuffix))) return false;
    if (hadSign && !copyKeyFile(pathOf(dir, kSignFile, kPreviousSuffix), sign)) return false;
    return dropNewPair(dir);
}

void removeLeftovers(const std::string &dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isLeftoverTemporary(name)) continue;
        if (removeFile(it->path().string()))
            VEL_LOG(LOG_LEVEL_ERR, "%s/%s left by an interrupted write removed", dir.c_str(), name.c_str());
    }
}

}  // namespace

int32_t settleKeyPair(const std::string &dir) {
    removeLeftovers(dir);
    const std::string signNew = pathOf(dir, kSignFile, kNewSuffix);
    const std::string encNew = pathOf(dir, kEncFile, kNewSuffix);
    if (!present(encNew)) {
        if (!present(signNew)) return 0;
        VEL_LOG(LOG_LEVEL_ERR, "%s unfinished new key pair dropped", dir.c_str());
        return removeFile(signNew) ? 0 : kFileUnreadable;
    }
    // The new pair was whole: steps 2 and 3 are done again where they stopped.
    if (present(signNew)) {
        bool kept = false;
        if (!keepPairInUse(dir, kept) || !moveOver(signNew, pathOf(dir, kSignFile))) return kFileUnreadable;
    }
    if (!moveOver(encNew, pathOf(dir, kEncFile))) return kFileUnreadable;
    VEL_LOG(LOG_LEVEL_ERR, "%s unfinished key pair replacement completed", dir.c_str());
    return 0;
}

void settleKeyStore() {
    std::error_code ec;
    for (fs::directory_iterator it(kRoot, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        const std::string name = it->path().filename().string();
        if (!it->is_directory(typeEc) || !isValidIndex(name.c_str())) continue;
        if (settleKeyPair(indexDirectory(name.c_str())) != 0)
            VEL_LOG(LOG_LEVEL_ERR, "%s key pair could not be settled", name.c_str());
    }
}

int32_t installKeyPair(const std::string &dir, std::span<const uint8_t, kPayloadSize> sign,
                       std::span<const uint8_t, kPayloadSize> enc, bool &previousKept) {
    previousKept = false;
    if (settleKeyPair(dir) != 0) return kFileUnreadable;

    // Step 1.
    int32_t rc = fss_writefile(pathOf(dir, kSignFile, kNewSuffix), sign);
    if (rc != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "fss_writefile sign key failed");
        dropNewPair(dir);
        return rc;
    }
    rc = fss_writefile(pathOf(dir, kEncFile, kNewSuffix), enc);
    if (rc != 0) {
        VEL_LOG(LOG_LEVEL_ERR, "fss_writefile enc key failed");
        dropNewPair(dir);
        return rc;
    }
    // Step 2.
    if (!keepPairInUse(dir, previousKept)) {
        VEL_LOG(LOG_LEVEL_ERR, "%s key pair in use could not be kept", dir.c_str());
        dropNewPair(dir);
        return kFileUnreadable;
    }
    // Step 3.
    const bool hadSign = present(pathOf(dir, kSignFile));
    if (!moveOver(pathOf(dir, kSignFile, kNewSuffix), pathOf(dir, kSignFile))) {
        dropNewPair(dir);
        return kFileUnreadable;
    }
    if (!moveOver(pathOf(dir, kEncFile, kNewSuffix), pathOf(dir, kEncFile))) {
        if (!takeBackSigningFile(dir, hadSign))
            VEL_LOG(LOG_LEVEL_ERR, "%s key pair replacement is finished when the store is next opened",
                    dir.c_str());
        return kFileUnreadable;
    }
    return 0;
}

}  // namespace softkey
