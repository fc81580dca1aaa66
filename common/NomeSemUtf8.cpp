#include "common/NomeSemUtf8.h"

#include "common/TextCodec.h"

#include <vector>

namespace lumbra {

namespace {

bool LetraAscii(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// The lower-case forms of the letters with accents that Portuguese uses; their upper-case forms
// lie 0x20 below, as in all of Latin-1.
bool AcentuadaMinuscula(char32_t c) {
    switch (c) {
        case U'á': case U'à': case U'â': case U'ã': case U'é': case U'ê': case U'í':
        case U'ó': case U'ô': case U'õ': case U'ú': case U'ü': case U'ç':
            return true;
        default:
            return false;
    }
}
bool AcentuadaMaiuscula(char32_t c) { return c >= 0xC0 && c <= 0xDF && AcentuadaMinuscula(c + 0x20); }
bool Acentuada(char32_t c) { return AcentuadaMinuscula(c) || AcentuadaMaiuscula(c); }

bool Letra(char32_t c) { return LetraAscii(c) || Acentuada(c); }
bool Maiuscula(char32_t c) { return (c >= U'A' && c <= U'Z') || AcentuadaMaiuscula(c); }
char32_t Minuscula(char32_t c) { return Maiuscula(c) ? c + 0x20 : c; }

bool Sinal(char32_t c) { return c == U'ª' || c == U'º' || c == U'°'; }
bool Pontuacao(char32_t c) { return c == U'–' || c == U'—' || c == U'‘' || c == U'’' || c == U'“' || c == U'”'; }

// Whether the accented letter at `i` breaks Portuguese spelling. `minusculas` and `maiusculas`
// count the letters of its word.
bool QuebraGrafia(std::u32string_view t, std::size_t i, std::size_t inicioPalavra, int minusculas, int maiusculas) {
    const char32_t c = t[i];
    const bool maiuscula = Maiuscula(c);
    if (maiuscula && i > inicioPalavra && minusculas > 0) return true;
    if (!maiuscula && minusculas == 1 && maiusculas >= 2) return true;
    const char32_t letra = Minuscula(c);
    const bool haSeguinte = i + 1 < t.size() && Letra(t[i + 1]);
    const char32_t seguinte = haSeguinte ? Minuscula(t[i + 1]) : 0;
    if (letra == U'ç') return seguinte != U'a' && seguinte != U'o' && seguinte != U'u';
    if (letra == U'ã' || letra == U'õ') return haSeguinte && seguinte != U'o' && seguinte != U'e' && seguinte != U's';
    return false;
}

}  // namespace

int PontosDeNomePortugues(std::u32string_view t) {
    int pontos = 0;
    // One pass over the words: a name as long as an archive allows costs as much as its length.
    for (std::size_t inicio = 0; inicio < t.size();) {
        if (!Letra(t[inicio])) {
            const char32_t c = t[inicio++];
            if (c < 0x80 || Pontuacao(c)) continue;
            pontos += Sinal(c) ? 1 : -4;
            continue;
        }
        std::size_t fim = inicio;
        int minusculas = 0, maiusculas = 0;
        for (; fim < t.size() && Letra(t[fim]); ++fim) (Maiuscula(t[fim]) ? maiusculas : minusculas)++;
        for (std::size_t i = inicio; i < fim; ++i) {
            if (Acentuada(t[i])) pontos += QuebraGrafia(t, i, inicio, minusculas, maiusculas) ? -2 : 1;
        }
        inicio = fim;
    }
    return pontos;
}

std::string NomeSemUtf8(std::string_view bruto) {
    std::u32string cp850, cp1252;
    cp850.reserve(bruto.size());
    cp1252.reserve(bruto.size());
    for (char c : bruto) {
        cp850 += Cp850CodePoint(static_cast<unsigned char>(c));
        cp1252 += Cp1252CodePoint(static_cast<unsigned char>(c));
    }
    return PontosDeNomePortugues(cp1252) > PontosDeNomePortugues(cp850) ? Cp1252ToUtf8(bruto) : Cp850ToUtf8(bruto);
}

}  // namespace lumbra
