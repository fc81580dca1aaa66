#include "setup/ConfigAssistente.h"

#include "common/Rotinas.h"
#include "common/TextCodec.h"

namespace lumbra::setup {

namespace {

std::string Apara(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

SecoesIni DivideIni(const std::vector<std::string>& lines) {
    SecoesIni ini;
    std::string secao;
    for (const std::string& bruta : lines) {
        const std::string line = Apara(bruta);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const auto fim = line.find(']');
            if (fim != std::string::npos) secao = MinusculasAscii(Apara(line.substr(1, fim - 1)));
            continue;
        }
        const auto igual = line.find('=');
        if (igual == std::string::npos) continue;
        ini[secao][MinusculasAscii(Apara(line.substr(0, igual)))] = Apara(line.substr(igual + 1));
    }
    return ini;
}

std::string LeValorIni(const SecoesIni& ini, const std::string& section, const std::string& key) {
    auto s = ini.find(MinusculasAscii(section));
    if (s == ini.end()) return {};
    auto k = s->second.find(MinusculasAscii(key));
    return k == s->second.end() ? std::string() : k->second;
}

ConfigAssistente LeConfigAssistente(const std::filesystem::path& file) {
    const SecoesIni ini = DivideIni(ReadTextLines(file));
    ConfigAssistente cfg;
    cfg.servidor = LeValorIni(ini, "GERAL", "Servidor");
    cfg.driverBD = LeValorIni(ini, "GERAL", "DriverBD");
    cfg.libBD = LeValorIni(ini, "GERAL", "LibBD");
    cfg.nmSistema = LeValorIni(ini, "GERAL", "nmSistema");
    cfg.showDll = LeValorIni(ini, "GERAL", "showdll");
    return cfg;
}

}  // namespace lumbra::setup
