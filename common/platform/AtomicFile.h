#pragma once
// Files that must never be seen half-written are written to a temporary file in the same folder,
// flushed to disk and renamed over the old one.

#include <filesystem>
#include <string_view>

namespace lumbra {

// Throws Error naming the file when it cannot be written; the old file is then left as it was.
void WriteBytesAtomic(const std::filesystem::path& file, std::string_view bytes);

}  // namespace lumbra
