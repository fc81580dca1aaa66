#include "service/DistribuicaoNFSe.h"

#include "service/DistribuicaoDFe.h"
#include "service/LeituraXml.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace lumbra {
namespace {

using json = nlohmann::json;

bool SoDigitos(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool SoLetrasOuDigitos(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

constexpr std::size_t kDigitosChave = 50;
// A message of the service goes into the log: a long one is cut.
constexpr std::size_t kMaxMensagem = 300;
// The answer's shape is three levels deep; a deeper one is not the service's, and is refused
// before its nesting costs anything.
constexpr int kMaxProfundidade = 8;

std::string Curta(std::string texto) {
    if (texto.size() > kMaxMensagem) texto = texto.substr(0, kMaxMensagem) + "...";
    return texto;
}

std::string TextoDoCampo(const json& objeto, const char* nome) {
    const auto it = objeto.find(nome);
    if (it == objeto.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// "E2220 - Nenhum documento localizado" from {"Codigo": ..., "Descricao": ..., "Complemento": ...}.
std::vector<std::string> Mensagens(const json& resposta, const char* nome) {
    std::vector<std::string> mensagens;
    const auto lista = resposta.find(nome);
    if (lista == resposta.end() || !lista->is_array()) return mensagens;
    for (const json& m : *lista) {
        if (!m.is_object()) continue;
        std::string texto = TextoDoCampo(m, "Codigo");
        for (const char* campo : {"Descricao", "Complemento"}) {
            const std::string parte = TextoDoCampo(m, campo);
            if (!parte.empty()) texto += (texto.empty() ? "" : " - ") + parte;
        }
        if (!texto.empty()) mensagens.push_back(Curta(std::move(texto)));
    }
    return mensagens;
}

std::string NsuDoDocumento(const json& d) {
    const auto it = d.find("NSU");
    std::string nsu;
    if (it != d.end() && it->is_number_unsigned()) nsu = std::to_string(it->get<std::uint64_t>());
    else if (it != d.end() && it->is_string()) nsu = it->get<std::string>();
    try {
        return NsuCompleto(nsu);
    } catch (const Error& e) {
        throw ErroRespostaDFe(std::string("documento com ") + e.what());
    }
}

}  // namespace

std::string EnderecoNFSe(const std::string& ambiente) {
    return ambiente == "homologacao" ? "https://adn.producaorestrita.nfse.gov.br/contribuintes" : "https://adn.nfse.gov.br/contribuintes";
}

std::string UrlDistribuicaoNFSe(const std::string& base, const std::string& ultNsu, const std::string& cnpj,
                                const std::string& cnpjCertificado) {
    if (!SoDigitos(cnpj) || cnpj.size() != 14) throw Error("CNPJ inválido: '" + cnpj + "'");
    // The service takes the NSU as a number.
    const std::string completo = NsuCompleto(ultNsu);
    const auto digito = completo.find_first_not_of('0');
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/DFe/" + (digito == std::string::npos ? std::string("0") : completo.substr(digito)) + "?lote=true";
    if (cnpj != cnpjCertificado) url += "&cnpjConsulta=" + cnpj;
    return url;
}

RespostaNFSe LeRespostaNFSe(int status, std::string_view corpo) {
    const std::string http = "HTTP " + std::to_string(status) + ", ";
    json j;
    try {
        j = json::parse(corpo.begin(), corpo.end(), [](int profundidade, json::parse_event_t, json&) {
            if (profundidade > kMaxProfundidade) throw ErroRespostaDFe("resposta JSON aninhada demais");
            return true;
        });
    } catch (const json::exception&) {
        throw ErroRespostaDFe(http + "resposta que não é JSON");
    }
    if (!j.is_object() || !j.contains("StatusProcessamento") || !j["StatusProcessamento"].is_string())
        throw ErroRespostaDFe(http + "resposta sem StatusProcessamento");
    const std::string situacao = j["StatusProcessamento"].get<std::string>();
    RespostaNFSe r;
    r.erros = Mensagens(j, "Erros");
    r.alertas = Mensagens(j, "Alertas");
    if (situacao == "NENHUM_DOCUMENTO_LOCALIZADO") {
        r.situacao = RespostaNFSe::Situacao::Nenhum;
        return r;
    }
    if (situacao == "REJEICAO") {
        r.situacao = RespostaNFSe::Situacao::Rejeicao;
        return r;
    }
    if (situacao != "DOCUMENTOS_LOCALIZADOS") throw ErroRespostaDFe(http + "StatusProcessamento desconhecido: " + Curta(situacao));
    // Documents are an answer of success only: anything else with them is not the service's.
    if (status != 200) throw ErroRespostaDFe(http + "documentos numa resposta de erro");
    r.situacao = RespostaNFSe::Situacao::Documentos;
    const auto lote = j.find("LoteDFe");
    if (lote == j.end() || !lote->is_array()) throw ErroRespostaDFe(http + "resposta DOCUMENTOS_LOCALIZADOS sem LoteDFe");
    if (lote->size() > kDocumentosPorPaginaNFSe)
        throw ErroRespostaDFe(http + "resposta com " + std::to_string(lote->size()) + " documentos, mais que " +
                              std::to_string(kDocumentosPorPaginaNFSe));
    for (const json& d : *lote) {
        if (!d.is_object()) throw ErroRespostaDFe(http + "documento que não é um objeto JSON");
        DocumentoNFSe doc;
        doc.nsu = NsuDoDocumento(d);
        doc.chave = TextoDoCampo(d, "ChaveAcesso");
        doc.tipo = TextoDoCampo(d, "TipoDocumento");
        doc.base64 = TextoDoCampo(d, "ArquivoXml");
        r.documentos.push_back(std::move(doc));
    }
    return r;
}

std::string NomeDoDocumentoNFSe(const DocumentoNFSe& doc, std::string_view xml) {
    // "NFSE" -> "NFSe", "EVENTO" -> "Evento", as people write them.
    std::string tipo = "documento";
    if (doc.tipo == "NFSE") tipo = "NFSe";
    else if (doc.tipo == "EVENTO") tipo = "Evento";
    else if (SoLetrasOuDigitos(doc.tipo) && doc.tipo.size() <= 20) tipo = doc.tipo;

    std::string chave = doc.chave, codigo, sequencia;
    if (xml::Doc d = xml::LeXml(xml)) {
        const xmlNode* raiz = xmlDocGetRootElement(d.get());
        if (!SoDigitos(chave) || chave.size() != kDigitosChave) {
            chave = xml::TextoDe(raiz, "chNFSe");
            if (chave.empty()) {
                const std::string id = xml::Atributo(xml::Procura(raiz, "infNFSe"), "Id");
                if (id.starts_with("NFS")) chave = id.substr(3);
            }
        }
        // The event's kind is the name of its group inside the request: e101101, e203202, ...
        if (const xmlNode* pedido = xml::Procura(raiz, "infPedReg")) {
            for (const xmlNode* c = pedido->children; c != nullptr; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                const char* nome = reinterpret_cast<const char*>(c->name);
                if (nome[0] == 'e' && std::strlen(nome) == 7 && SoDigitos(nome + 1)) codigo = nome + 1;
            }
        }
        sequencia = xml::TextoDe(raiz, "nSeqEvento");
        if (sequencia.empty()) sequencia = xml::TextoDe(raiz, "nPedRegEvento");
        while (sequencia.size() > 1 && sequencia[0] == '0') sequencia.erase(0, 1);
    }
    if (chave.size() != kDigitosChave || !SoDigitos(chave)) return "NSU" + doc.nsu + "-" + tipo + ".xml";
    if (tipo == "Evento") {
        if (!codigo.empty() && SoDigitos(sequencia) && sequencia.size() <= 3) return chave + "-" + codigo + "-" + sequencia + "-Evento.xml";
        // An event whose kind cannot be read still gets a name of its own.
        return chave + "-NSU" + doc.nsu + "-Evento.xml";
    }
    return chave + "-" + tipo + ".xml";
}

}  // namespace lumbra
