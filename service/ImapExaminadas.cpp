#include "service/ImapExaminadas.h"

#include "common/Error.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"

#include <algorithm>
#include <charconv>

namespace lumbra {

namespace {

std::uint32_t Numero(std::string_view texto) {
    std::uint32_t n = 0;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
    if (erro != std::errc() || fim != texto.data() + texto.size() || texto.empty())
        throw Error("número inválido: \"" + std::string(texto) + "\"");
    return n;
}

}  // namespace

std::string ChaveCaixa(const std::string& host, int porta, const std::string& login) {
    return MinusculasAscii(login) + "@" + MinusculasAscii(host) + ":" + std::to_string(porta);
}

std::string ImapExaminadas::Faixas(const std::vector<std::uint32_t>& uids) {
    std::string texto;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!texto.empty()) texto += ',';
        texto += std::to_string(uids[i]);
        if (j > i) texto += "-" + std::to_string(uids[j]);
        i = j + 1;
    }
    return texto;
}

std::vector<std::uint32_t> ImapExaminadas::LeFaixas(const std::string& texto) {
    std::vector<std::uint32_t> uids;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        std::size_t fim = texto.find(',', inicio);
        if (fim == std::string::npos) fim = texto.size();
        const std::string_view faixa(texto.data() + inicio, fim - inicio);
        const std::size_t traco = faixa.find('-');
        const std::uint32_t de = Numero(faixa.substr(0, traco));
        const std::uint32_t ate = traco == std::string_view::npos ? de : Numero(faixa.substr(traco + 1));
        if (ate < de || (!uids.empty() && de <= uids.back())) throw Error("faixa fora de ordem: \"" + std::string(faixa) + "\"");
        // Only UIDs still unread are ever written; a range larger than any mailbox is damage.
        if (ate - de > 10'000'000u) throw Error("faixa grande demais: \"" + std::string(faixa) + "\"");
        for (std::uint32_t u = de;; ++u) {
            uids.push_back(u);
            if (u == ate) break;
        }
        inicio = fim + 1;
    }
    return uids;
}

void ImapExaminadas::Carrega(const std::filesystem::path& arquivo) {
    caixas_.clear();
    alterada_ = false;
    std::error_code ec;
    if (!std::filesystem::exists(arquivo, ec)) return;
    for (const std::string& linha : ReadTextLines(arquivo)) {
        const std::size_t b2 = linha.rfind('|');
        const std::size_t b1 = b2 == std::string::npos || b2 == 0 ? std::string::npos : linha.rfind('|', b2 - 1);
        if (b1 == std::string::npos || b1 == 0) continue;
        try {
            Caixa c;
            c.uidValidity = Numero(std::string_view(linha).substr(b1 + 1, b2 - b1 - 1));
            c.uids = LeFaixas(linha.substr(b2 + 1));
            if (c.uidValidity != 0) caixas_[linha.substr(0, b1)] = std::move(c);
        } catch (const Error&) {
            // A damaged line costs one more look at its messages.
        }
    }
}

void ImapExaminadas::Salva(const std::filesystem::path& arquivo) {
    if (!alterada_) return;
    std::vector<std::string> linhas;
    for (const auto& [caixa, c] : caixas_)
        if (!c.uids.empty()) linhas.push_back(caixa + "|" + std::to_string(c.uidValidity) + "|" + Faixas(c.uids));
    WriteTextFileAtomic(arquivo, linhas);
    alterada_ = false;
}

void ImapExaminadas::Mantem(const std::string& caixa, std::uint32_t uidValidity, const std::vector<std::uint32_t>& naoLidas) {
    auto it = caixas_.find(caixa);
    if (it == caixas_.end()) return;
    if (it->second.uidValidity != uidValidity || uidValidity == 0) {
        caixas_.erase(it);
        alterada_ = true;
        return;
    }
    std::vector<std::uint32_t> ordenadas = naoLidas;
    std::sort(ordenadas.begin(), ordenadas.end());
    std::vector<std::uint32_t> ficam;
    std::set_intersection(it->second.uids.begin(), it->second.uids.end(), ordenadas.begin(), ordenadas.end(),
                          std::back_inserter(ficam));
    if (ficam.size() != it->second.uids.size()) {
        it->second.uids = std::move(ficam);
        alterada_ = true;
    }
}

std::string ImapExaminadas::ConjuntoImap(const std::string& caixa, std::uint32_t uidValidity) const {
    auto it = caixas_.find(caixa);
    if (uidValidity == 0 || it == caixas_.end() || it->second.uidValidity != uidValidity) return "";
    std::string conjunto = Faixas(it->second.uids);
    std::replace(conjunto.begin(), conjunto.end(), '-', ':');
    return conjunto;
}

bool ImapExaminadas::Examinada(const std::string& caixa, std::uint32_t uidValidity, std::uint32_t uid) const {
    auto it = caixas_.find(caixa);
    return uidValidity != 0 && it != caixas_.end() && it->second.uidValidity == uidValidity &&
           std::binary_search(it->second.uids.begin(), it->second.uids.end(), uid);
}

void ImapExaminadas::Anota(const std::string& caixa, std::uint32_t uidValidity, std::uint32_t uid) {
    if (uidValidity == 0) return;
    Caixa& c = caixas_[caixa];
    if (c.uidValidity != uidValidity) {
        c.uidValidity = uidValidity;
        c.uids.clear();
    }
    auto pos = std::lower_bound(c.uids.begin(), c.uids.end(), uid);
    if (pos != c.uids.end() && *pos == uid) return;
    c.uids.insert(pos, uid);
    alterada_ = true;
}

}  // namespace lumbra
