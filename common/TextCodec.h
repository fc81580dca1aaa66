#pragma once
// The one codec for every text file the programs read or write.
//
// Files are written in Windows-1252 without byte-order mark, CR LF after every line; a file that
// starts with a UTF-8 or UTF-16 byte-order mark is read (and appended to) in that encoding, and
// one without a mark whose bytes are UTF-8 (as current editors save) is read as UTF-8.
// Inside the programs every text is UTF-8.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// Utf8: UTF-8 without a byte-order mark, only ever read (the writers choose Cp1252 or Utf8Bom).
enum class TextEncoding { Cp1252, Utf8Bom, Utf16LE, Utf16BE, Utf8 };

struct DecodedText {
    std::vector<std::string> lines;
    TextEncoding encoding = TextEncoding::Cp1252;
};

// Splits a file's bytes into UTF-8 lines. CR LF, a lone CR and a lone LF each end a line; a last
// line without an end is still a line; empty input has no lines. A UTF-8 or UTF-16 LE/BE
// byte-order mark selects that encoding (the mark is not part of the first line). Without one,
// bytes that are valid UTF-8 and hold at least one multi-byte sequence are UTF-8 (Utf8), any
// others Windows-1252. After a UTF-8 mark the bytes are kept exactly as they are, valid or not, so
// that file names that are not valid UTF-8 come back byte for byte. Unpaired UTF-16 surrogates
// and a dangling odd byte become U+FFFD.
DecodedText DecodeText(std::string_view bytes);

// One character of UTF-8 at text[i] (i < text.size()). Only well-formed UTF-8 is a character: no
// overlong form, no surrogate, nothing above U+10FFFF, nothing cut short. The one UTF-8 decoder of
// the programs; each caller decides what becomes of a byte that starts no character.
struct CaractereUtf8 {
    std::size_t tamanho = 0;  // its bytes; 0: no character starts at i
    char32_t codigo = 0;      // its code point
    bool incompleto = false;  // with tamanho 0: the text ends in what is so far a good beginning
};
CaractereUtf8 LeUtf8(std::string_view text, std::size_t i);
// Whether the whole text is well-formed UTF-8.
bool Utf8Valido(std::string_view text);
// Walks text that may not be well-formed UTF-8 a piece at a time: f(c, bytes) gets each character
// with its bytes, and each byte that starts none alone (c.tamanho 0). The walk of every mending
// of such text: where it goes, the caller says what becomes of each piece.
template <class F>
void PercorreUtf8(std::string_view text, F&& f) {
    for (std::size_t i = 0; i < text.size();) {
        const CaractereUtf8 c = LeUtf8(text, i);
        const std::size_t n = c.tamanho == 0 ? 1 : c.tamanho;
        f(c, text.substr(i, n));
        i += n;
    }
}

// True when the text is valid UTF-8 and every code point has a Windows-1252 byte.
bool FitsCp1252(std::string_view utf8);

// UTF-8 to Windows-1252; '?' for each code point without a byte and each invalid UTF-8 byte.
std::string Utf8ToCp1252(std::string_view utf8);
// Windows-1252 to UTF-8. All 256 bytes map: the five bytes that Windows-1252 leaves undefined
// (81, 8D, 8F, 90, 9D) stand for the C1 control code points of the same value.
std::string Cp1252ToUtf8(std::string_view cp1252);
// Code page 850 (the OEM code page of Western European and Brazilian Windows, in which its tools
// write names into ZIP archives) to UTF-8.
std::string Cp850ToUtf8(std::string_view cp850);
// The code point of one byte in each of the two code pages.
char32_t Cp850CodePoint(unsigned char b);
char32_t Cp1252CodePoint(unsigned char b);

// Every line followed by CR LF, in the given encoding; Utf8Bom and the UTF-16 variants start with
// the byte-order mark. Utf8Bom writes the bytes unchanged; UTF-16 writes U+FFFD for invalid UTF-8.
// A line that holds CR or LF comes back as several lines.
std::string EncodeLines(const std::vector<std::string>& lines, TextEncoding enc);

// Cp1252 when every line fits it and the file cannot be mistaken for another encoding (its first
// bytes for a byte-order mark, or all its bytes for UTF-8), otherwise Utf8Bom.
TextEncoding ChooseEncoding(const std::vector<std::string>& lines);
// The same choice over `count` lines given one at a time.
TextEncoding ChooseEncodingFor(std::size_t count, const std::function<std::string_view(std::size_t)>& line);

// For large files, line by line: `line` receives each line of `bytes` decoded to UTF-8 (the same
// lines DecodeText gives), and the encoder writes one line (with its CR LF) at a time.
void ForEachDecodedLine(std::string_view bytes, const std::function<void(std::string_view)>& line);
std::string ByteOrderMark(TextEncoding enc);
// The encoding that the first bytes of a file name by their byte-order mark; Cp1252 without one.
TextEncoding EncodingOfBytes(std::string_view head);
// The encoding in which DecodeText reads a whole file's bytes: its byte-order mark's, else Utf8
// when all of them are UTF-8 with at least one multi-byte sequence, else Cp1252.
TextEncoding EncodingOfText(std::string_view bytes);
void AppendEncodedLine(std::string& out, std::string_view utf8, TextEncoding enc);

// ---- Files. Paths are taken as given: use ResolveNoCase (FileNames.h) to find an existing
// spelling first.

// Reads and decodes a whole file. Throws Error naming the operation and the path.
std::vector<std::string> ReadTextLines(const std::filesystem::path& file);
// The file's bytes as they stand. Throws Error naming the file.
std::string ReadFileBytes(const std::filesystem::path& file);

// Replaces the file's content with the lines, in ChooseEncoding's encoding, so that it is never
// seen half-written: a temporary file in the same folder is written, flushed to disk and renamed
// over the old file. An existing file's permissions are kept. Throws Error naming the operation
// and the path; on failure the old file is untouched and the temporary is removed.
void WriteTextFileAtomic(const std::filesystem::path& file, const std::vector<std::string>& lines);

// Appends the lines with one write to a descriptor opened for appending, so that concurrent
// writers never lose each other's lines. A new (or empty) file gets ChooseEncoding's encoding; an
// existing one the encoding its byte-order mark names, or Windows-1252 when it has none. Returns
// false on any failure; never throws.
bool AppendTextLines(const std::filesystem::path& file, const std::vector<std::string>& lines);

// While an object of this class lives (a capture cycle, which writes several log lines per file it
// sends), AppendTextLines keeps the files it appends to open between calls instead of opening and
// closing them for every line; they are closed when the last such object ends. Each call is still
// one append, so other programs can read the file and add their own lines at any moment; a file
// that was deleted or replaced meanwhile is opened again.
class AcrescimosAbertos {
public:
    AcrescimosAbertos();
    ~AcrescimosAbertos();
    AcrescimosAbertos(const AcrescimosAbertos&) = delete;
    AcrescimosAbertos& operator=(const AcrescimosAbertos&) = delete;
};

}  // namespace lumbra
