#pragma once
// File names are matched without regard to ASCII case on every platform: "LMPub.dat" and
// "lmpub.dat" are one file, and the programs use whichever spelling already exists.

#include <filesystem>
#include <string>

namespace lumbra {

// folder/<existing spelling> when an entry of `folder` matches `name` without regard to ASCII
// case (the exact spelling wins when it exists too; among several other spellings the first in
// byte order), else folder/name. Never throws: an unreadable folder gives folder/name.
std::filesystem::path ResolveNoCase(const std::filesystem::path& folder, const std::string& name);

}  // namespace lumbra
