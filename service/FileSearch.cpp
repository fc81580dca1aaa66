#include "service/FileSearch.h"

#include "common/Wildcard.h"
#include "common/platform/FileListing.h"
#include "common/platform/HoraLocal.h"
#include "common/platform/Separadores.h"

#include <cstdio>
#include <ctime>

namespace lumbra {

std::string ArquivoEncontrado::Caminho() const { return CaminhoDaEntrada(entrada); }

std::string DigitosDataHora(std::chrono::system_clock::time_point instante) {
    const std::tm local = HoraLocal(instante).value_or(std::tm{});
    char text[32];
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0) {
        std::snprintf(text, sizeof text, "%02d%02d%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    } else {
        std::snprintf(text, sizeof text, "%02d%02d%04d%02d%02d%02d", local.tm_mday, local.tm_mon + 1,
                      local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    }
    return text;
}

std::string CaminhoDaEntrada(std::string_view entrada) {
    std::size_t bar = entrada.rfind('|');
    return std::string(bar == std::string_view::npos ? entrada : entrada.substr(0, bar));
}

std::pair<std::string, std::string> DivideFilespec(std::string_view filespec) {
    const std::size_t nome = InicioDoNome(filespec);
    return {std::string(filespec.substr(0, nome)), std::string(filespec.substr(nome))};
}

void BuscaArquivos(const std::string& folder, const std::string& mask, std::vector<ArquivoEncontrado>& out) {
    std::string d = folder;
    if (d.empty() || d.back() != SeparadorPasta()) d += SeparadorPasta();
    std::vector<ItemPasta> items = ListaPasta(d);
    for (const ItemPasta& item : items) {
        if (item.pasta || !CorrespondeMascara(item.nome, mask)) continue;
        out.push_back({d + item.nome + "|" + DigitosDataHora(item.modificado), item.tamanho, item.modificado, item.link});
    }
    for (const ItemPasta& item : items) {
        if (item.pasta && !item.oculta && !item.sistema) BuscaArquivos(d + item.nome, mask, out);
    }
}

bool TagExiste(const std::string& tag, const std::string& chave, const std::vector<std::string>& Texto) {
    std::string t;
    for (const std::string& line : Texto) t += line + "\r\n";
    const std::string o = "<" + tag, c = "</" + tag + ">", k = "<" + chave + ">";
    // Positions count from 1, 0 meaning "not found", as the slice below is defined on them.
    auto posicao = [&](const std::string& what) -> long long {
        std::size_t at = t.find(what);
        return at == std::string::npos ? 0 : static_cast<long long>(at) + 1;
    };
    long long p = posicao(o), q = posicao(c);
    long long start = p == 0 ? 1 : p;
    long long length = q + static_cast<long long>(c.size()) - p;
    if (length <= 0) return false;
    std::string slice = t.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
    return slice.find(k) != std::string::npos;
}

}  // namespace lumbra
