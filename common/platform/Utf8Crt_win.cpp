// UTF-8 as the narrow text of the C run-time inside the programs.
//
// libstdc++ builds a std::filesystem::path from narrow text (and gives path::string() back) through
// mbrtowc and wcrtomb, which follow the C run-time's locale; msvcrt knows no UTF-8 locale and
// maps each byte to one character in its "C" locale, so "ação" became "aÃ§Ã£o" on disk even with
// UTF-8 as the active code page of the manifest. These definitions replace mingw-w64's (the
// whole objects: mbrtowc/mbrlen/mbsrtowcs and wcrtomb/wcsrtombs), so every narrow path in the
// programs is UTF-8, as on Linux. Linked straight into each program (an object library), never
// through an archive, so that they are chosen before the run-time's.
//
// A wchar_t is one UTF-16 unit: wcrtomb joins a surrogate pair through the state; mbrtowc gives
// one unit per call and so refuses characters beyond U+FFFF (EILSEQ) rather than cut them.

#include "common/TextCodec.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

constexpr std::size_t kErro = static_cast<std::size_t>(-1);
constexpr std::size_t kIncompleto = static_cast<std::size_t>(-2);

std::size_t Falha() {
    errno = EILSEQ;
    return kErro;
}

std::size_t Utf8ParaUnidade(wchar_t* destino, const char* origem, std::size_t n) {
    if (!origem) return 0;
    if (n == 0) return kIncompleto;
    // A character is at most four bytes; `n` may stand for "to the end of the string".
    const lumbra::CaractereUtf8 c = lumbra::LeUtf8(std::string_view(origem, n < 4 ? n : 4), 0);
    // Beyond U+FFFF a character needs two units, which one call cannot give.
    if (static_cast<unsigned char>(origem[0]) >= 0xF0) return Falha();
    if (c.tamanho == 0) return c.incompleto ? kIncompleto : Falha();
    if (destino) *destino = static_cast<wchar_t>(c.codigo);
    return c.codigo == 0 ? 0 : c.tamanho;
}

// State: 0, or a high surrogate waiting for its low half (wcrtomb).
std::size_t UnidadeParaUtf8(char* destino, wchar_t w, mbstate_t* estado) {
    static mbstate_t interno = 0;
    if (!estado) estado = &interno;
    char tmp[4];
    char* d = destino ? destino : tmp;
    const std::uint32_t u = static_cast<std::uint16_t>(w);
    const std::uint32_t alta = static_cast<std::uint32_t>(*estado);
    if (alta != 0) {
        *estado = 0;
        if (u < 0xDC00 || u > 0xDFFF) return Falha();
        const std::uint32_t cp = 0x10000 + ((alta - 0xD800) << 10) + (u - 0xDC00);
        d[0] = static_cast<char>(0xF0 | (cp >> 18));
        d[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        d[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        d[3] = static_cast<char>(0x80 | (cp & 0x3F));
        return 4;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
        *estado = static_cast<mbstate_t>(u);
        return 0;  // nothing yet: the low half completes the character
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return Falha();
    if (u < 0x80) {
        d[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        d[0] = static_cast<char>(0xC0 | (u >> 6));
        d[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    d[0] = static_cast<char>(0xE0 | (u >> 12));
    d[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    d[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

}  // namespace

extern "C" {

size_t mbrtowc(wchar_t* destino, const char* origem, size_t n, mbstate_t*) { return Utf8ParaUnidade(destino, origem, n); }

size_t mbrlen(const char* origem, size_t n, mbstate_t*) { return Utf8ParaUnidade(nullptr, origem, n); }

size_t mbsrtowcs(wchar_t* destino, const char** origem, size_t n, mbstate_t*) {
    const char* s = *origem;
    size_t escritos = 0;
    for (;;) {
        if (destino && escritos == n) break;
        wchar_t w = 0;
        const size_t r = Utf8ParaUnidade(&w, s, 4);
        if (r == kErro || r == kIncompleto) return Falha();
        if (destino) destino[escritos] = w;
        if (r == 0) {
            if (destino) *origem = nullptr;
            return escritos;
        }
        ++escritos;
        s += r;
    }
    *origem = s;
    return escritos;
}

size_t wcrtomb(char* destino, wchar_t w, mbstate_t* estado) { return UnidadeParaUtf8(destino, w, estado); }

size_t wcsrtombs(char* destino, const wchar_t** origem, size_t n, mbstate_t* estado) {
    mbstate_t proprio = 0;
    if (!estado) estado = &proprio;
    const wchar_t* s = *origem;
    size_t escritos = 0;
    for (;; ++s) {
        char buffer[4];
        const size_t r = UnidadeParaUtf8(buffer, *s, estado);
        if (r == kErro) return kErro;
        if (destino && escritos + r > n) break;
        if (destino) std::memcpy(destino + escritos, buffer, r);
        if (*s == L'\0') {
            if (destino) *origem = nullptr;
            return escritos;
        }
        escritos += r;
    }
    *origem = s;
    return escritos;
}

}  // extern "C"
