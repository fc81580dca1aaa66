#pragma once
// File names are matched without regard to ASCII case on every platform: "LMPub.dat" and
// "lmpub.dat" are one file, and the programs use whichever spelling already exists.

#include <cstddef>
#include <filesystem>
#include <string>

namespace lumbra {

// folder/<existing spelling> when an entry of `folder` matches `name` without regard to ASCII
// case (the exact spelling wins when it exists too; among several other spellings the first in
// byte order), else folder/name. Never throws: an unreadable folder gives folder/name.
std::filesystem::path ResolveNoCase(const std::filesystem::path& folder, const std::string& name);

// The longest name given to a file or folder the programs write from outside names (a mail's
// attachment, an archive's entry): well within every file system's 255 bytes, with room for a
// " (n)" and a deep folder on Windows.
inline constexpr std::size_t kMaxNomeGravado = 120;

// s cut to at most `max` bytes without splitting a UTF-8 character.
std::string CortaUtf8(const std::string& s, std::size_t max);

// A name longer than `max` bytes shortened to fit: its extension (a last "." and up to 15 more
// bytes) kept, the rest cut without splitting a UTF-8 character, blanks and dots that would end
// the cut part dropped. Shorter names come back as they are.
std::string EncurtaNome(const std::string& nome, std::size_t max = kMaxNomeGravado);

}  // namespace lumbra
