#include "common/SrvReadDat.h"

#include "common/ArquivoInstrucoes.h"

namespace lumbra {

namespace {

bool IsBlank(char c) {
    auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

void SkipBlanks(std::string_view line, std::size_t& i) {
    while (i < line.size() && IsBlank(line[i])) ++i;
}

}  // namespace

std::vector<std::string> DivideInstrucao(std::string_view line) {
    std::vector<std::string> elements;
    std::size_t i = 0;
    SkipBlanks(line, i);
    while (i < line.size()) {
        std::string element;
        if (line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        element += '"';
                        i += 2;
                        continue;
                    }
                    ++i;  // the closing quote
                    break;
                }
                element += line[i++];
            }
        } else {
            std::size_t start = i;
            while (i < line.size() && line[i] != '|' && !IsBlank(line[i])) ++i;
            element.assign(line.substr(start, i - start));
        }
        elements.push_back(std::move(element));
        SkipBlanks(line, i);
        if (i < line.size() && line[i] == '|') {
            if (i + 1 == line.size()) elements.emplace_back();
            ++i;
            SkipBlanks(line, i);
        }
    }
    return elements;
}

std::vector<std::string> CarregaInstrucoes(const std::string& folder, std::string_view kind,
                                           const std::function<void(const std::string&)>& logMissing) {
    std::vector<std::string> records;
    const std::optional<ArquivoInstrucoes> file = LeArquivoInstrucoes(folder, logMissing);
    if (!file) return records;
    for (const LinhaInstrucao& line : file->Linhas()) {
        const RegistroInstrucao* record = RegistroDaLinha(line);
        if (record && record->DoTipo(kind)) records.push_back(record->Linha());
    }
    return records;
}

}  // namespace lumbra
