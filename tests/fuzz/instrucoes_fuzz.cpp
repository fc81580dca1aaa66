// Fuzzes the instruction-line splitter, and the imapserver record built from fields and split back.

#include "common/ArquivoInstrucoes.h"
#include "common/Error.h"
#include "common/SrvReadDat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsBlank(char c) {
    auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

std::string Quote(std::string_view field) {
    std::string out = "\"";
    for (char c : field) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    // Any line: the split ends, and its shape follows from the first characters.
    std::vector<std::string> elements = lumbra::DivideInstrucao(input);
    std::size_t first = 0;
    while (first < input.size() && IsBlank(input[first])) ++first;
    Check(elements.empty() == (first == input.size()));
    if (!input.empty() && input.front() == '|') {
        // Element 0 is the empty text in front of the "|". A kind follows unless only blanks do:
        // then the "|" is not the line's last character and adds no trailing element.
        Check(!elements.empty() && elements[0].empty());
        std::size_t next = 1;
        while (next < input.size() && IsBlank(input[next])) ++next;
        bool onlyBlanksBehind = input.size() > 1 && next == input.size();
        Check(onlyBlanksBehind ? elements.size() == 1 : elements.size() >= 2);
    }
    // Elements are made of the line's own bytes (doubled quotes shrink, nothing grows).
    std::size_t total = 0;
    for (const auto& e : elements) total += e.size();
    Check(total <= input.size());

    // Fields written quoted, as the wizard writes folders, come back exactly, whatever they hold.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\0') {
            fields.emplace_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string record = "|";
    for (const auto& f : fields) record += Quote(f) + "|";
    std::vector<std::string> expected = {""};
    expected.insert(expected.end(), fields.begin(), fields.end());
    expected.emplace_back();
    Check(lumbra::DivideInstrucao(record) == expected);

    // An imapserver record built from any fields reads them back; only a line break is refused.
    lumbra::CamposImap campos;
    std::size_t n = 0;
    for (const lumbra::CampoImap& campo : lumbra::kCamposImap) campos.*campo.membro = n < fields.size() ? fields[n++] : "";
    try {
        const lumbra::RegistroImap imap = lumbra::RegistroImap::Monta(campos);
        lumbra::CamposImap lidos;
        imap.Le(lidos);
        for (const lumbra::CampoImap& campo : lumbra::kCamposImap) {
            Check((campos.*campo.membro).find_first_of("\r\n") == std::string::npos);
            Check(lidos.*campo.membro == campos.*campo.membro);
        }
    } catch (const lumbra::Error&) {
        bool quebra = false;
        for (const lumbra::CampoImap& campo : lumbra::kCamposImap)
            quebra = quebra || (campos.*campo.membro).find_first_of("\r\n") != std::string::npos;
        Check(quebra);
    }
    return 0;
}
