#include "common/DobraCaixa.h"

namespace lumbra {

void DobraCaixa(std::string_view text, std::string& out) {
    out.assign(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        out[i] = static_cast<char>(DobraAscii(c));
        if (c == 0xC3 && i + 1 < out.size() && FechaMaiusculaLatin1(static_cast<unsigned char>(out[i + 1]))) {
            ++i;
            out[i] = static_cast<char>(DobraSegundoLatin1(static_cast<unsigned char>(out[i])));
        }
    }
}

std::string DobraCaixa(std::string_view text) {
    std::string folded;
    DobraCaixa(text, folded);
    return folded;
}

}  // namespace lumbra
