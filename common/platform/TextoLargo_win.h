#pragma once
// UTF-8 inside the programs, UTF-16 at the Win32 API: the one conversion for every Windows file.

#include <string>
#include <string_view>

namespace lumbra {

// Invalid UTF-8 becomes U+FFFD; with `estrito`, it throws Error naming the text instead (for
// names that must reach the file system exactly as given).
std::wstring Largo(std::string_view utf8, bool estrito = false);
std::string Estreito(std::wstring_view largo);

}  // namespace lumbra
