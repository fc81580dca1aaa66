#include "service/DistribuicaoDFe.h"

#include "common/AssinaturaVersao.h"

#include "service/LeituraXml.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace lumbra {
namespace {

using xml::Atributo;
using xml::Doc;
using xml::LeXml;
using xml::Nome;
using xml::Procura;
using xml::Texto;
using xml::TextoDe;

bool SoDigitos(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool SoLetras(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

const char* Namespace(TipoDFe tipo) {
    return tipo == TipoDFe::NFe ? "http://www.portalfiscal.inf.br/nfe" : "http://www.portalfiscal.inf.br/cte";
}

std::string NamespaceWsdl(TipoDFe tipo) {
    return tipo == TipoDFe::NFe ? "http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe"
                                : "http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe";
}

}  // namespace

std::string NomeDoTipo(TipoDFe tipo) { return tipo == TipoDFe::NFe ? "NF-e" : "CT-e"; }
std::string SiglaDoTipo(TipoDFe tipo) { return tipo == TipoDFe::NFe ? "nfe" : "cte"; }

std::string EnderecoDistribuicao(TipoDFe tipo, const std::string& ambiente) {
    const std::string host = ambiente == "homologacao" ? "hom1" : "www1";
    return tipo == TipoDFe::NFe ? "https://" + host + ".nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"
                                : "https://" + host + ".cte.fazenda.gov.br/CTeDistribuicaoDFe/CTeDistribuicaoDFe.asmx";
}

std::string AcaoDistribuicao(TipoDFe tipo) {
    return NamespaceWsdl(tipo) + (tipo == TipoDFe::NFe ? "/nfeDistDFeInteresse" : "/cteDistDFeInteresse");
}

std::string NsuCompleto(std::string_view nsu) {
    if (!SoDigitos(nsu) || nsu.size() > kDigitosNsu) throw Error("NSU inválido: '" + std::string(nsu) + "'");
    return std::string(kDigitosNsu - nsu.size(), '0') + std::string(nsu);
}

std::string PedidoDistribuicao(TipoDFe tipo, const std::string& ambiente, const std::string& uf, const std::string& cnpj,
                               const std::string& ultNsu) {
    // Only digits go into the request: the values come from the company's settings.
    if (!SoDigitos(uf) || uf.size() != 2) throw Error("UF inválida: '" + uf + "'");
    if (!SoDigitos(cnpj) || cnpj.size() != 14) throw Error("CNPJ inválido: '" + cnpj + "'");
    const std::string prefixo = tipo == TipoDFe::NFe ? "nfe" : "cte";
    const std::string versao = tipo == TipoDFe::NFe ? "1.01" : "1.00";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<soap12:Body>"
           "<" + prefixo + "DistDFeInteresse xmlns=\"" + NamespaceWsdl(tipo) + "\">"
           "<" + prefixo + "DadosMsg>"
           "<distDFeInt xmlns=\"" + Namespace(tipo) + "\" versao=\"" + versao + "\">"
           "<tpAmb>" + std::string(ambiente == "homologacao" ? "2" : "1") + "</tpAmb>"
           "<cUFAutor>" + uf + "</cUFAutor>"
           "<CNPJ>" + cnpj + "</CNPJ>"
           "<distNSU><ultNSU>" + NsuCompleto(ultNsu) + "</ultNSU></distNSU>"
           "</distDFeInt>"
           "</" + prefixo + "DadosMsg>"
           "</" + prefixo + "DistDFeInteresse>"
           "</soap12:Body>"
           "</soap12:Envelope>";
}

RespostaDistribuicao LeRespostaDistribuicao(std::string_view corpo) {
    Doc doc = LeXml(corpo);
    if (!doc) throw ErroRespostaDFe("resposta que não é um XML válido");
    const xmlNode* raiz = xmlDocGetRootElement(doc.get());
    if (const xmlNode* falha = Procura(raiz, "Fault")) {
        std::string texto = TextoDe(falha, "Text");
        if (texto.empty()) texto = TextoDe(falha, "faultstring");
        throw ErroRespostaDFe("falha SOAP: " + (texto.empty() ? std::string("sem descrição") : texto));
    }
    const xmlNode* ret = Procura(raiz, "retDistDFeInt");
    if (ret == nullptr) throw ErroRespostaDFe("resposta sem retDistDFeInt");
    RespostaDistribuicao r;
    const std::string cStat = TextoDe(ret->children, "cStat");
    if (!SoDigitos(cStat) || cStat.size() > 4) throw ErroRespostaDFe("resposta sem cStat");
    r.cStat = std::stoi(cStat);
    r.xMotivo = TextoDe(ret->children, "xMotivo");
    const std::string ult = TextoDe(ret->children, "ultNSU");
    const std::string max = TextoDe(ret->children, "maxNSU");
    try {
        if (!ult.empty()) r.ultNsu = NsuCompleto(ult);
        if (!max.empty()) r.maxNsu = NsuCompleto(max);
    } catch (const Error& e) {
        throw ErroRespostaDFe(std::string("resposta com ") + e.what());
    }
    if (const xmlNode* lote = Procura(ret->children, "loteDistDFeInt")) {
        for (const xmlNode* n = lote->children; n != nullptr; n = n->next) {
            if (!Nome(n, "docZip")) continue;
            DocZip d;
            try {
                d.nsu = NsuCompleto(Atributo(n, "NSU"));
            } catch (const Error& e) {
                throw ErroRespostaDFe(std::string("documento com ") + e.what());
            }
            d.schema = Atributo(n, "schema");
            d.base64 = Texto(n);
            r.documentos.push_back(std::move(d));
        }
    }
    return r;
}

std::string DescompactaDocZip(std::string_view base64) {
    std::optional<std::string> comprimido = DecodificaBase64Livre(base64);
    if (!comprimido) throw Error("documento que não está em base64");
    std::string gzip = std::move(*comprimido);

    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw Error("Não foi possível iniciar a descompactação");
    struct Fim {
        z_stream& z;
        ~Fim() { inflateEnd(&z); }
    } fimZ{z};
    z.next_in = reinterpret_cast<Bytef*>(gzip.data());
    z.avail_in = static_cast<uInt>(gzip.size());
    std::string xml;
    char pedaco[65536];
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(pedaco);
        z.avail_out = sizeof pedaco;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) throw Error("documento com compactação (gzip) danificada");
        const std::size_t produzidos = sizeof pedaco - z.avail_out;
        if (xml.size() + produzidos > kMaxDocumentoDFe)
            throw Error("documento maior que " + std::to_string(kMaxDocumentoDFe >> 20) + " MB descompactado");
        xml.append(pedaco, produzidos);
        if (r == Z_OK && produzidos == 0 && z.avail_in == 0) throw Error("documento com compactação (gzip) incompleta");
    }
    return xml;
}

std::string NomeDoDocumento(const DocZip& doc, std::string_view xml) {
    // "procNFe_v4.00.xsd" -> "procNFe"
    std::string tipo = doc.schema.substr(0, doc.schema.find('_'));
    if (!SoLetras(tipo)) tipo = "documento";
    std::string chave, evento, sequencia;
    if (Doc d = LeXml(xml)) {
        const xmlNode* raiz = xmlDocGetRootElement(d.get());
        // The key the document is about: its protocol's or its event's first, since a CT-e names
        // other CT-e (chCTe) inside itself; then a summary's own; then the whole document's Id.
        auto ChaveEm = [](const xmlNode* n) {
            if (n == nullptr) return std::string();
            for (const xmlNode* c = n->children; c != nullptr; c = c->next)
                if (Nome(c, "chNFe") || Nome(c, "chCTe")) return Texto(c);
            return std::string();
        };
        for (const xmlNode* n : {Procura(raiz, "infProt"), Procura(raiz, "infEvento"), raiz}) {
            if (chave.empty()) chave = ChaveEm(n);
        }
        if (chave.empty()) {
            for (const char* elemento : {"infNFe", "infCte"}) {
                if (const xmlNode* inf = Procura(raiz, elemento)) {
                    const std::string id = Atributo(inf, "Id");
                    const auto digitos = id.find_first_of("0123456789");
                    if (digitos != std::string::npos) chave = id.substr(digitos);
                }
            }
        }
        evento = TextoDe(raiz, "tpEvento");
        sequencia = TextoDe(raiz, "nSeqEvento");
    }
    if (chave.size() != 44 || !SoDigitos(chave)) return "NSU" + doc.nsu + "-" + tipo + ".xml";
    if (tipo.find("Evento") != std::string::npos && SoDigitos(evento) && evento.size() <= 6 && SoDigitos(sequencia) &&
        sequencia.size() <= 3)
        return chave + "-" + evento + "-" + sequencia + "-" + tipo + ".xml";
    return chave + "-" + tipo + ".xml";
}

}  // namespace lumbra
