// Replacing a file's whole content so that a crash leaves either the old or the new content,
// never a torn file: write a temporary file in the same directory, sync it, rename it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Returns 0 on success, -1 on failure (the original file is then untouched). A new file gets the
// given permission bits; an existing file keeps its own.
int replaceFileAtomically(const std::string &path, std::span<const uint8_t> content, unsigned mode = 0644);
int replaceFileAtomically(const std::string &path, std::string_view content, unsigned mode = 0644);

}  // namespace platform
