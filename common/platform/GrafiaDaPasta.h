#pragma once
// The spelling that the file system keeps for an existing folder. Names are matched without regard
// to case on every platform, so a folder typed or read in other capitals still names the folder:
// shown and written as the file system spells it, each name as it was created.

#include <filesystem>
#include <optional>

namespace lumbra {

// The folder `pasta` as its file system spells every name of it, or none when it does not exist.
std::optional<std::filesystem::path> GrafiaDaPasta(const std::filesystem::path& pasta);

}  // namespace lumbra
