#pragma once
// POSIX: folders reached without following a link, shared by the listing and the file reader.

#include "common/platform/Handles.h"

#include <string>
#include <utility>

namespace lumbra {

// Opens `folder` from the root (from the current folder when it is relative), one component at a
// time with O_NOFOLLOW, for reading. The descriptor, or none with errno set: ELOOP when a link
// stands in the place of the folder or of one on its path.
Descritor AbrePastaSemLinks(const std::string& folder);

// The folder part and the last component of a path: "a/b/c" gives "a/b" and "c", "c" gives "."
// and "c", "/c" gives "/" and "c".
std::pair<std::string, std::string> PastaENome(const std::string& path);

}  // namespace lumbra
