#pragma once
// Letter case as the programs compare names without it: the ASCII capitals and the Latin-1
// capitals À..Þ (but not ×) of UTF-8 text become their small letters, and every other byte stays
// as it is. Folding keeps a text's length, and never turns a byte into or out of ASCII.

#include <string>
#include <string_view>

namespace lumbra {

// An ASCII byte folded.
constexpr unsigned char DobraAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Whether `segundo`, after a lead byte C3, ends a Latin-1 capital (C3 80..C3 9E, but not × C3 97);
// its small letter ends in segundo + 0x20.
constexpr bool FechaMaiusculaLatin1(unsigned char segundo) { return segundo >= 0x80 && segundo <= 0x9E && segundo != 0x97; }
constexpr unsigned char DobraSegundoLatin1(unsigned char segundo) { return static_cast<unsigned char>(segundo + 0x20); }

std::string DobraCaixa(std::string_view text);
// The same into `out`, whose room is kept from call to call.
void DobraCaixa(std::string_view text, std::string& out);

}  // namespace lumbra
