#pragma once
// Small helper routines shared by the service and the updater.

#include <filesystem>
#include <string>
#include <string_view>

namespace lumbra {

// The ASCII digits of text, in their order; every other character (letters, blanks,
// punctuation, digits of other scripts) is dropped. "12.345.678/0001-90" -> "12345678000190".
std::string SoNumeros(std::string_view text);

// The text with the ASCII letters A to Z turned into lower case, everything else unchanged.
std::string MinusculasAscii(std::string text);
// The text with the ASCII letters a to z turned into capitals, everything else unchanged.
std::string MaiusculasAscii(std::string text);

// A folder as text ending in the path separator, as the programs keep their folders.
std::string PastaComSeparador(const std::filesystem::path& folder);

// A random code of `length` characters from "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ", each drawn
// uniformly; empty when length <= 0. Used as the record code of every published file.
std::string GeraCodigo(int length);

// The size in bytes of a regular file. The file is opened for reading only, so a read-only file
// is measured like any other. Files of 2 GiB and more report their full size (exact up to 2^53).
// Throws Error naming the file when it cannot be opened or is not a regular file.
// One implementation per platform: common/platform/TamanhoArquivo_*.cpp.
double TamanhoArquivo(const std::filesystem::path& file);

}  // namespace lumbra
