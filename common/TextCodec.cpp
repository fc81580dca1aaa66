#include "common/TextCodec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

// The pure codec. The file functions declared in TextCodec.h live in platform/TextFiles_*.cpp.

namespace lumbra {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16LE = "\xFF\xFE";
constexpr std::string_view kBomUtf16BE = "\xFE\xFF";

// Code points of the bytes 80 to 9F; the five bytes Windows-1252 leaves undefined keep their own
// value, as Windows maps them.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char32_t Cp1252ToCodePoint(unsigned char b) {
    return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : char32_t{b};
}

// The Windows-1252 byte of a code point, or -1 when it has none.
int CodePointToCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        if (kCp1252High[i] == cp) return static_cast<int>(0x80 + i);
    }
    return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point at text[i]. Advances i past it and returns true; on a byte that starts
// no character advances i by that one byte and returns false.
bool NextUtf8(std::string_view text, std::size_t& i, char32_t& cp) {
    const CaractereUtf8 c = LeUtf8(text, i);
    if (c.tamanho == 0) {
        ++i;
        return false;
    }
    cp = c.codigo;
    i += c.tamanho;
    return true;
}

// Cuts UTF-8 (or any ASCII-compatible) text into lines at CR LF, CR and LF.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& line) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            line(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) line(text.substr(start));
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    ForEachLine(text, [&](std::string_view l) { lines.emplace_back(l); });
    return lines;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t k) -> char16_t {
        auto a = static_cast<unsigned char>(bytes[2 * k]);
        auto b = static_cast<unsigned char>(bytes[2 * k + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (std::size_t k = 0; k < units; ++k) {
        char16_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            char16_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
                ++k;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t{u});
    }
    if (bytes.size() % 2 != 0) AppendUtf8(out, kReplacement);
    return out;
}

void AppendUtf16(std::string& out, char32_t cp, bool bigEndian) {
    const auto put = [&](char16_t u) {
        char hi = static_cast<char>(u >> 8);
        char lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    if (cp >= 0x10000) {
        cp -= 0x10000;
        put(static_cast<char16_t>(0xD800 + (cp >> 10)));
        put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        put(static_cast<char16_t>(cp));
    }
}

std::string Utf8ToUtf16(std::string_view utf8, bool bigEndian) {
    std::string out;
    out.reserve(utf8.size() * 2);
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        if (!NextUtf8(utf8, i, cp)) cp = kReplacement;
        AppendUtf16(out, cp, bigEndian);
    }
    return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Bytes without a byte-order mark that are valid UTF-8 and hold at least one multi-byte sequence:
// what current editors (Notepad among them) save. Windows-1252 text with accents is practically
// never valid UTF-8, and pure ASCII reads the same either way.
bool Utf8SemMarca(std::string_view bytes) {
    bool multibyte = false;
    for (std::size_t i = 0; i < bytes.size();) {
        // Eight ASCII bytes at a time: a list of a million plain paths is read at start.
        std::uint64_t oito;
        if (i + 8 <= bytes.size() && (std::memcpy(&oito, bytes.data() + i, 8), (oito & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        if (!NextUtf8(bytes, i, cp)) return false;
        multibyte = true;
    }
    return multibyte;
}

}  // namespace

CaractereUtf8 LeUtf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {1, b0, false};
    // The lead byte gives the length and the range of the second byte that keeps the form
    // shortest and outside the surrogates and beyond U+10FFFF; the later bytes are 80 to BF.
    std::size_t tamanho = 0;
    unsigned char min2 = 0x80, max2 = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        tamanho = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        tamanho = 3, cp = b0 & 0x0F;
        if (b0 == 0xE0) min2 = 0xA0;  // below: an overlong form
        if (b0 == 0xED) max2 = 0x9F;  // above: a surrogate
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        tamanho = 4, cp = b0 & 0x07;
        if (b0 == 0xF0) min2 = 0x90;  // below: an overlong form
        if (b0 == 0xF4) max2 = 0x8F;  // above: beyond U+10FFFF
    } else {
        return {};
    }
    for (std::size_t k = 1; k < tamanho; ++k) {
        if (i + k >= text.size()) return {0, 0, true};
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? min2 : 0x80) || b > (k == 1 ? max2 : 0xBF)) return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {tamanho, cp, false};
}

bool Utf8Valido(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = LeUtf8(text, i).tamanho;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

namespace {

// UTF-16 saved without its mark (some editors and scripts do): the first character is ASCII, so
// one of its two bytes is zero, which Windows-1252 and UTF-8 text hold only by accident. Which one
// tells the byte order. A CR LF as two bytes is no UTF-16 line end ("\r\0\n\0"): text that holds
// one, as everything the writers here write does, is read as 8-bit text.
std::optional<bool> Utf16SemMarca(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.find("\r\n") != std::string_view::npos) return std::nullopt;
    if (bytes[0] != '\0' && bytes[1] == '\0') return false;
    if (bytes[0] == '\0' && bytes[1] != '\0') return true;
    return std::nullopt;
}

}  // namespace

DecodedText DecodeText(std::string_view bytes) {
    DecodedText result;
    if (StartsWith(bytes, kBomUtf8)) {
        result.encoding = TextEncoding::Utf8Bom;
        result.lines = SplitLines(bytes.substr(kBomUtf8.size()));
    } else if (StartsWith(bytes, kBomUtf16LE)) {
        result.encoding = TextEncoding::Utf16LE;
        result.lines = SplitLines(Utf16ToUtf8(bytes.substr(kBomUtf16LE.size()), false));
    } else if (StartsWith(bytes, kBomUtf16BE)) {
        result.encoding = TextEncoding::Utf16BE;
        result.lines = SplitLines(Utf16ToUtf8(bytes.substr(kBomUtf16BE.size()), true));
    } else if (const std::optional<bool> bigEndian = Utf16SemMarca(bytes)) {
        // Written back with its mark.
        result.encoding = *bigEndian ? TextEncoding::Utf16BE : TextEncoding::Utf16LE;
        result.lines = SplitLines(Utf16ToUtf8(bytes, *bigEndian));
    } else if (Utf8SemMarca(bytes)) {
        result.encoding = TextEncoding::Utf8;
        result.lines = SplitLines(bytes);
    } else {
        result.encoding = TextEncoding::Cp1252;
        result.lines = SplitLines(Cp1252ToUtf8(bytes));
    }
    return result;
}

bool FitsCp1252(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        if (!NextUtf8(utf8, i, cp) || CodePointToCp1252(cp) < 0) return false;
    }
    return true;
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        int b = NextUtf8(utf8, i, cp) ? CodePointToCp1252(cp) : -1;
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view cp1252) {
    std::string out;
    out.reserve(cp1252.size() + cp1252.size() / 4);
    for (char c : cp1252) AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

namespace {

constexpr std::array<char32_t, 128> kCp850High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

char32_t Cp850CodePoint(unsigned char b) { return b < 0x80 ? char32_t{b} : kCp850High[b - 0x80]; }
char32_t Cp1252CodePoint(unsigned char b) { return Cp1252ToCodePoint(b); }

std::string Cp850ToUtf8(std::string_view cp850) {
    std::string out;
    out.reserve(cp850.size() + cp850.size() / 2);
    for (char c : cp850) AppendUtf8(out, Cp850CodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string ByteOrderMark(TextEncoding enc) {
    switch (enc) {
        case TextEncoding::Utf8Bom: return std::string(kBomUtf8);
        case TextEncoding::Utf16LE: return std::string(kBomUtf16LE);
        case TextEncoding::Utf16BE: return std::string(kBomUtf16BE);
        case TextEncoding::Cp1252:
        case TextEncoding::Utf8: break;
    }
    return {};
}

TextEncoding EncodingOfText(std::string_view bytes) {
    const TextEncoding marca = EncodingOfBytes(bytes);
    if (marca != TextEncoding::Cp1252) return marca;
    return Utf8SemMarca(bytes) ? TextEncoding::Utf8 : TextEncoding::Cp1252;
}

TextEncoding EncodingOfBytes(std::string_view head) {
    if (StartsWith(head, kBomUtf8)) return TextEncoding::Utf8Bom;
    if (StartsWith(head, kBomUtf16LE)) return TextEncoding::Utf16LE;
    if (StartsWith(head, kBomUtf16BE)) return TextEncoding::Utf16BE;
    return TextEncoding::Cp1252;
}

void AppendEncodedLine(std::string& out, std::string_view utf8, TextEncoding enc) {
    switch (enc) {
        case TextEncoding::Cp1252:
            out += Utf8ToCp1252(utf8);
            out += "\r\n";
            break;
        case TextEncoding::Utf8Bom:
        case TextEncoding::Utf8:
            out += utf8;
            out += "\r\n";
            break;
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE: {
            bool bigEndian = enc == TextEncoding::Utf16BE;
            out += Utf8ToUtf16(utf8, bigEndian);
            out += Utf8ToUtf16("\r\n", bigEndian);
            break;
        }
    }
}

std::string EncodeLines(const std::vector<std::string>& lines, TextEncoding enc) {
    std::string out = ByteOrderMark(enc);
    for (const auto& line : lines) AppendEncodedLine(out, line, enc);
    return out;
}

TextEncoding ChooseEncodingFor(std::size_t count, const std::function<std::string_view(std::size_t)>& line) {
    // The processed list holds file paths: a path that has no Windows-1252 form (or that is not
    // valid UTF-8 at all, as Linux file names may be) would be read back as another text, and the
    // file would be sent again at every cycle. Such a file is written as UTF-8 with a byte-order
    // mark instead, which every reader honours.
    // Nor may the Windows-1252 bytes of the lines be read back as UTF-8 ("Ã©" is C3 A9, which is
    // UTF-8 for "é"): where all of them would be, the mark settles it too.
    bool lidoComoUtf8 = true, multibyte = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view texto = line(i);
        if (!FitsCp1252(texto)) return TextEncoding::Utf8Bom;
        if (!lidoComoUtf8 || std::all_of(texto.begin(), texto.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            continue;
        const std::string bytes = Utf8ToCp1252(texto);
        lidoComoUtf8 = Utf8SemMarca(bytes);
        multibyte = multibyte || lidoComoUtf8;
    }
    if (lidoComoUtf8 && multibyte) return TextEncoding::Utf8Bom;
    // A Windows-1252 file whose first bytes look like a byte-order mark ("ï»¿", "ÿþ", "þÿ"), or
    // like UTF-16 without one (a zero byte among the first two), would be read in the wrong
    // encoding; the mark of a UTF-8 file settles it.
    if (count > 0) {
        const std::string head = Utf8ToCp1252(line(0).substr(0, 6)) + "\r\n";
        if (StartsWith(head, kBomUtf8) || StartsWith(head, kBomUtf16LE) || StartsWith(head, kBomUtf16BE) ||
            head[0] == '\0' || head[1] == '\0') {
            return TextEncoding::Utf8Bom;
        }
    }
    return TextEncoding::Cp1252;
}

TextEncoding ChooseEncoding(const std::vector<std::string>& lines) {
    return ChooseEncodingFor(lines.size(), [&](std::size_t i) { return std::string_view(lines[i]); });
}

void ForEachDecodedLine(std::string_view bytes, const std::function<void(std::string_view)>& line) {
    if (StartsWith(bytes, kBomUtf8)) {
        ForEachLine(bytes.substr(kBomUtf8.size()), line);
    } else if (StartsWith(bytes, kBomUtf16LE)) {
        ForEachLine(Utf16ToUtf8(bytes.substr(kBomUtf16LE.size()), false), line);
    } else if (StartsWith(bytes, kBomUtf16BE)) {
        ForEachLine(Utf16ToUtf8(bytes.substr(kBomUtf16BE.size()), true), line);
    } else if (const std::optional<bool> bigEndian = Utf16SemMarca(bytes)) {
        ForEachLine(Utf16ToUtf8(bytes, *bigEndian), line);
    } else if (Utf8SemMarca(bytes)) {
        ForEachLine(bytes, line);
    } else {
        // CR and LF are the same bytes in Windows-1252 and UTF-8: cut first, then decode each line.
        ForEachLine(bytes, [&](std::string_view l) { line(Cp1252ToUtf8(l)); });
    }
}

}  // namespace lumbra
