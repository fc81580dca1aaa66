#include "common/SrvReadDat.h"

#include "common/FileNames.h"
#include "common/TextCodec.h"

#include <filesystem>
#include <system_error>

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
    std::filesystem::path file = ResolveNoCase(folder, kArquivoInstrucoes);
    std::error_code ec;
    if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) {
        if (logMissing) {
            logMissing("Arquivo " + folder + kArquivoInstrucoes + " não foi encontrado, leitura cancelada");
        }
        return {};
    }

    std::vector<std::string> records;
    for (auto& line : ReadTextLines(file)) {
        if (line.empty() || line.front() != '|') continue;
        std::vector<std::string> elements = DivideInstrucao(line);
        if (elements.size() > 1 && elements[1] == kind) records.push_back(std::move(line));
    }
    return records;
}

}  // namespace lumbra
