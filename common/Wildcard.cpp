#include "common/Wildcard.h"

#include "common/DobraCaixa.h"

#include <algorithm>
#include <string>

namespace lumbra {

namespace {

// Length of the UTF-8 character at i (1 for a byte that starts none), so "?" takes "ç" as one.
std::size_t Caractere(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::size_t k = 1;
    while (k < n && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
    return k;
}

}  // namespace

bool CorrespondeMascara(std::string_view name, std::string_view mask) { return Mascara(mask).Corresponde(name); }

Mascara::Mascara(std::string_view mask) : todos_(mask == "*.*" || mask == "*") {
    DobraCaixa(mask, mascara_);
    sufixo_ = mascara_.size() > 1 && mascara_[0] == '*' &&
              std::all_of(mascara_.begin() + 1, mascara_.end(), [](char c) {
                  return c != '*' && c != '?' && static_cast<unsigned char>(c) < 0x80;
              });
}

bool Mascara::Corresponde(std::string_view nameText) const {
    if (todos_) return true;
    // The usual mask ("*.xml"): the name's end folded in place, as folding the whole name would
    // fold its ASCII bytes.
    if (sufixo_) {
        const std::size_t fim = mascara_.size() - 1;
        if (nameText.size() < fim) return false;
        const std::size_t inicio = nameText.size() - fim;
        for (std::size_t k = 0; k < fim; ++k) {
            if (DobraAscii(static_cast<unsigned char>(nameText[inicio + k])) != static_cast<unsigned char>(mascara_[1 + k]))
                return false;
        }
        return true;
    }
    DobraCaixa(nameText, nome_);
    const std::string& name = nome_;
    const std::string& mask = mascara_;
    // Iterative glob with one back-track point: no recursion, however hostile the mask.
    std::size_t n = 0, m = 0, starMask = std::string::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = ++m;
            starName = n;
        } else if (m < mask.size() && mask[m] == '?') {
            n += Caractere(name, n);
            ++m;
        } else if (m < mask.size() && mask[m] == name[n]) {
            ++n;
            ++m;
        } else if (starMask != std::string::npos) {
            m = starMask;
            starName += Caractere(name, starName);
            n = starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace lumbra
