#include "common/Wildcard.h"

#include <string>

namespace lumbra {

namespace {

// One character of a UTF-8 text (a whole code point, so "?" takes "ç" as one), folded to small letters.
std::string_view Proximo(std::string_view text, std::size_t& i) {
    std::size_t start = i;
    unsigned char c = static_cast<unsigned char>(text[i++]);
    std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    while (extra-- && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return text.substr(start, i - start);
}

std::string Dobra(std::string_view c) {
    std::string out(c);
    if (out.size() == 1 && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] + 32);
    if (out.size() == 2 && static_cast<unsigned char>(out[0]) == 0xC3) {
        auto d = static_cast<unsigned char>(out[1]);
        if (d >= 0x80 && d <= 0x9E && d != 0x97) out[1] = static_cast<char>(d + 0x20);
    }
    return out;
}

}  // namespace

bool CorrespondeMascara(std::string_view name, std::string_view mask) {
    if (mask == "*.*" || mask == "*") return true;
    // Iterative glob with one back-track point: linear in practice, no recursion on hostile masks.
    std::size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = ++m;
            starName = n;
            continue;
        }
        if (m < mask.size()) {
            std::size_t n2 = n, m2 = m;
            std::string_view cn = Proximo(name, n2);
            std::string_view cm = Proximo(mask, m2);
            if (cm == "?" || Dobra(cn) == Dobra(cm)) {
                n = n2;
                m = m2;
                continue;
            }
        }
        if (starMask == std::string_view::npos) return false;
        m = starMask;
        Proximo(name, starName);
        n = starName;
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace lumbra
