#pragma once
// The file version of a program file, as the text "major.minor.release.build".

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// The file version of a program file: for a Windows program (PE32 or PE32+) the file version
// of the fixed file information in its version resource (not the product version); for a Linux
// program the version note that the build stamps into it. An empty path means the running
// program's own file. Returns "" for a missing or unreadable file, a file without version
// information, and anything malformed. Never throws: the file comes from outside and is read
// with every offset checked.
std::string VersaoArquivo(const std::filesystem::path& file);

// The same reading over a file's contents already in memory.
std::string VersaoDoConteudo(std::string_view contents);

// The four numbers of a version text "major.minor.release.build" as the two above give it, in
// that order, so that comparing them compares the versions. Nothing for any other text.
using PartesVersao = std::array<std::uint32_t, 4>;
std::optional<PartesVersao> PartesDaVersao(std::string_view versao);

}  // namespace lumbra
