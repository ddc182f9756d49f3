// How an index's two key files are replaced as one pair, with the pair they replace kept beside
// them, so that a crash at any moment leaves the index with its old pair or its new one, never a
// signing key of one generation beside an encryption key of another. The files' names are those of
// common/key_store_layout.h:
//
//   <dir>/signkeys, enckeys            the pair in use (the files every reader opens)
//   <dir>/signkeys.prev, enckeys.prev  copies of the pair in use before the last replacement
//   <dir>/signkeys.new, enckeys.new    a new pair on its way in
//
// A replacement runs in this order, each file written whole under a temporary name first:
//   1. signkeys.new, then enckeys.new
//   2. copies of the pair in use to signkeys.prev and enckeys.prev
//   3. signkeys.new renamed over signkeys, then enckeys.new over enckeys
// Which of the .new files exist tells where an interrupted replacement stopped, and settling the
// directory finishes it or drops it:
//   neither                       nothing was under way
//   signkeys.new alone            step 1 was cut short: the new pair is dropped
//   both                          the new pair is whole: steps 2 and 3 are done again
//   enckeys.new alone             step 3 was cut short after the signing file: it is finished
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/key_store_layout.h"
#include "keystore/key_file.h"

namespace softkey {

using keystore::kNewSuffix;
using keystore::kPreviousSuffix;

// Replaces the pair in dir (which exists) by the two payloads. 0, with previousKept telling
// whether a pair was in use and is now kept as the .prev files; otherwise a key-file result, and
// the pair in use is the one that was.
int32_t installKeyPair(const std::string &dir, std::span<const uint8_t, kPayloadSize> sign,
                       std::span<const uint8_t, kPayloadSize> enc, bool &previousKept);

// Finishes or drops an interrupted replacement in dir and removes the temporary files of
// interrupted writes. 0, or kFileUnreadable when a file could not be moved or removed.
int32_t settleKeyPair(const std::string &dir);

// settleKeyPair for every index directory under the store's root.
void settleKeyStore();

using keystore::isLeftoverTemporary;

}  // namespace softkey
