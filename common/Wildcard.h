#pragma once
// File masks with "*" and "?", matched without regard to letter case, as folder listings
// match them.

#include <string_view>

namespace lumbra {

// "*" stands for any run of characters, "?" for any one character; "*.*" matches every name,
// also one without a dot. Letters compare without case (ASCII and Latin-1 in UTF-8).
bool CorrespondeMascara(std::string_view name, std::string_view mask);

}  // namespace lumbra
