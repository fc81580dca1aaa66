// Fuzzes the text codec: decoding any bytes, and writing lines back so they read the same.

#include "common/TextCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using lumbra::TextEncoding;

void Check(bool ok) {
    if (!ok) std::abort();
}

bool HasLineEnd(const std::string& line) {
    return line.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    // Any bytes decode into lines without line ends; what was decoded writes back the same.
    lumbra::DecodedText decoded = lumbra::DecodeText(input);
    for (const auto& line : decoded.lines) Check(!HasLineEnd(line));
    Check(lumbra::DecodeText(lumbra::EncodeLines(decoded.lines, decoded.encoding)).lines == decoded.lines);
    if (decoded.encoding != TextEncoding::Utf8Bom) {
        // Windows-1252 and UTF-16 decode to valid UTF-8 that every encoding can carry back.
        for (TextEncoding enc : {TextEncoding::Utf8Bom, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
            Check(lumbra::DecodeText(lumbra::EncodeLines(decoded.lines, enc)).lines == decoded.lines);
        }
    }

    // Windows-1252 is a bijection of all 256 bytes.
    std::string utf8 = lumbra::Cp1252ToUtf8(input);
    Check(lumbra::FitsCp1252(utf8));
    Check(lumbra::Utf8ToCp1252(utf8) == input);

    // The input taken as UTF-8 lines (any bytes, cut at line ends): the encoding the writers choose
    // reads back the very same lines, valid UTF-8 or not.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\r' || input[i] == '\n') {
            lines.emplace_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    TextEncoding chosen = lumbra::ChooseEncoding(lines);
    lumbra::DecodedText back = lumbra::DecodeText(lumbra::EncodeLines(lines, chosen));
    Check(back.lines == lines);
    Check(back.encoding == chosen);
    bool allFit = true;
    for (const auto& line : lines) {
        bool fits = lumbra::FitsCp1252(line);
        allFit = allFit && fits;
        if (fits) Check(lumbra::Cp1252ToUtf8(lumbra::Utf8ToCp1252(line)) == line);
    }
    if (!allFit) Check(chosen == TextEncoding::Utf8Bom);
    return 0;
}
