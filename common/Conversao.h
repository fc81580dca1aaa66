#pragma once
// Settings are texts; these turn them into numbers where they are used.

#include <string>
#include <string_view>

namespace lumbra {

// A whole decimal number with an optional sign, nothing else (no blanks, no fraction).
// Throws Error "'<text>' não é um valor inteiro válido" otherwise, or when it leaves the int range.
int StrToInt(std::string_view text);

}  // namespace lumbra
