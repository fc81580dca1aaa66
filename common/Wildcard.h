#pragma once
// File masks with "*" and "?", matched without regard to letter case, as folder listings
// match them.

#include <string>
#include <string_view>

namespace lumbra {

// "*" stands for any run of characters, "?" for any one character; "*.*" matches every name,
// also one without a dot. Letters compare without case (ASCII and Latin-1 in UTF-8).
bool CorrespondeMascara(std::string_view name, std::string_view mask);

// One mask matched against the many names of a walk: folded once, and no memory taken per name.
// Not for use by two threads at once.
class Mascara {
public:
    explicit Mascara(std::string_view mask);
    bool Corresponde(std::string_view name) const;

private:
    std::string mascara_;       // folded
    bool todos_ = false;        // "*" or "*.*"
    bool sufixo_ = false;       // "*" and ASCII text without wildcards, such as "*.xml": its end is compared
    mutable std::string nome_;  // the name being matched, folded, its room kept from name to name
};

}  // namespace lumbra
