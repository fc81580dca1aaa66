// The distribution service's request, answer and documents, as plain values.

#include "common/AssinaturaVersao.h"
#include "service/DistribuicaoDFe.h"
#include "support/Throws.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace lumbra::test {
namespace {

std::string Gzip(const std::string& texto) {
    z_stream z{};
    EXPECT_EQ(Z_OK, deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    std::string saida(deflateBound(&z, texto.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.data()));
    z.avail_in = static_cast<uInt>(texto.size());
    z.next_out = reinterpret_cast<Bytef*>(saida.data());
    z.avail_out = static_cast<uInt>(saida.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    saida.resize(z.total_out);
    deflateEnd(&z);
    return saida;
}

std::string DocZipDe(const std::string& xml) { return CodificaBase64(Gzip(xml)); }

std::string Envelope(const std::string& corpo) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<soap:Body><nfeDistDFeInteresseResponse xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe\">"
           "<nfeDistDFeInteresseResult>" + corpo + "</nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse></soap:Body></soap:Envelope>";
}

TEST(DistribuicaoDFe, TheRequestCarriesOnlyTheKindsVersionAndTheCompanysDigits) {
    const std::string nfe = PedidoDistribuicao(TipoDFe::NFe, "producao", "35", "11222333000181", "120");
    EXPECT_NE(nfe.find("<distDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><tpAmb>1</tpAmb><cUFAutor>35</cUFAutor>"
                       "<CNPJ>11222333000181</CNPJ><distNSU><ultNSU>000000000000120</ultNSU></distNSU></distDFeInt>"),
              std::string::npos) << nfe;
    EXPECT_NE(nfe.find("<nfeDistDFeInteresse xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe\"><nfeDadosMsg>"),
              std::string::npos);
    const std::string cte = PedidoDistribuicao(TipoDFe::CTe, "homologacao", "41", "11222333000181", "0");
    EXPECT_NE(cte.find("<cteDistDFeInteresse xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe\"><cteDadosMsg>"
                       "<distDFeInt xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"1.00\"><tpAmb>2</tpAmb>"),
              std::string::npos) << cte;
    EXPECT_EQ("http://www.portalfiscal.inf.br/cte/wsdl/CTeDistribuicaoDFe/cteDistDFeInteresse", AcaoDistribuicao(TipoDFe::CTe));
    EXPECT_EQ("https://hom1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx",
              EnderecoDistribuicao(TipoDFe::NFe, "homologacao"));
    // A value that would change the request's XML never reaches it.
    for (auto [uf, cnpj, nsu] : {std::tuple{"3<", "11222333000181", "1"}, {"35", "1122233300018</CNPJ>", "1"},
                                 {"35", "11222333000181", "1</ultNSU>"}, {"35", "11222333000181", "1234567890123456"}})
        EXPECT_THROW(PedidoDistribuicao(TipoDFe::NFe, "producao", uf, cnpj, nsu), Error) << uf << cnpj << nsu;
}

TEST(DistribuicaoDFe, AnswersAreReadAsTheServiceGivesThemAndAnythingElseIsRefused) {
    const std::string doc = DocZipDe("<resNFe><chNFe>1</chNFe></resNFe>");
    const auto r = LeRespostaDistribuicao(Envelope(
        "<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><tpAmb>1</tpAmb><cStat>138</cStat>"
        "<xMotivo>Documento localizado</xMotivo><ultNSU>000000000000052</ultNSU><maxNSU>000000000000090</maxNSU><loteDistDFeInt>"
        "<docZip NSU=\"000000000000051\" schema=\"resNFe_v1.01.xsd\">" + doc + "</docZip>"
        "<docZip NSU=\"52\" schema=\"procNFe_v4.00.xsd\">\n" + doc + "\n</docZip></loteDistDFeInt></retDistDFeInt>"));
    EXPECT_EQ(138, r.cStat);
    EXPECT_EQ("000000000000052", r.ultNsu);
    EXPECT_EQ("000000000000090", r.maxNsu);
    ASSERT_EQ(2u, r.documentos.size());
    EXPECT_EQ("000000000000052", r.documentos[1].nsu);
    EXPECT_EQ("procNFe_v4.00.xsd", r.documentos[1].schema);
    EXPECT_EQ("<resNFe><chNFe>1</chNFe></resNFe>", DescompactaDocZip(r.documentos[1].base64));

    const auto bloqueio = LeRespostaDistribuicao(Envelope(
        "<retDistDFeInt><cStat>656</cStat><xMotivo>Rejeicao: Consumo Indevido</xMotivo><ultNSU>000000000000052</ultNSU>"
        "<maxNSU>000000000000000</maxNSU></retDistDFeInt>"));
    EXPECT_EQ(656, bloqueio.cStat);
    EXPECT_TRUE(bloqueio.documentos.empty());

    const struct {
        const char* caso;
        std::string corpo;
        const char* mensagem;
    } recusadas[] = {
        {"SOAP fault", "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault><soap:Reason>"
                       "<soap:Text>Servidor indisponivel</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>",
         "falha SOAP: Servidor indisponivel"},
        {"an HTML error page", "<html><body>Server Error</body></html>", "resposta sem retDistDFeInt"},
        {"cut in the middle", Envelope("<retDistDFeInt><cStat>138</cStat>").substr(0, 150), "resposta que não é um XML válido"},
        {"no cStat", Envelope("<retDistDFeInt><xMotivo>?</xMotivo></retDistDFeInt>"), "resposta sem cStat"},
        {"entities declared", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
                                  Envelope("<retDistDFeInt><cStat>137</cStat><xMotivo>&b;</xMotivo></retDistDFeInt>").substr(38),
         "resposta que não é um XML válido"},
        {"a NSU that is no number", Envelope("<retDistDFeInt><cStat>138</cStat><ultNSU>12a</ultNSU></retDistDFeInt>"), "NSU inválido"},
    };
    for (const auto& c : recusadas) {
        try {
            LeRespostaDistribuicao(c.corpo);
            ADD_FAILURE() << c.caso << " was taken";
        } catch (const ErroRespostaDFe& e) {
            EXPECT_NE(std::string(e.what()).find(c.mensagem), std::string::npos) << c.caso << ": " << e.what();
        }
    }
}

TEST(DistribuicaoDFe, ADocumentThatIsNotGzipOrGrowsPastTheBoundIsRefused) {
    EXPECT_EQ("<a/>", DescompactaDocZip(DocZipDe("<a/>")));
    EXPECT_THROW(DescompactaDocZip("bm90IGd6aXA="), Error);             // "not gzip"
    EXPECT_THROW(DescompactaDocZip("não é base64"), Error);
    const std::string inteiro = Gzip(std::string(1000, 'x'));
    EXPECT_THROW(DescompactaDocZip(CodificaBase64(inteiro.substr(0, inteiro.size() / 2))), Error);  // cut short
    // Ten megabytes of zeros in a few kilobytes: taken up to the bound, refused past it.
    EXPECT_EQ(kMaxDocumentoDFe, DescompactaDocZip(DocZipDe(std::string(kMaxDocumentoDFe, '0'))).size());
    EXPECT_THROW(DescompactaDocZip(DocZipDe(std::string(kMaxDocumentoDFe + 1, '0'))), Error);
}

TEST(DistribuicaoDFe, EachDocumentIsNamedByItsOwnKeyKindAndEventAndNothingElseGetsIntoTheName) {
    const std::string k = "35261299888777000166550010000000011000000071";
    const std::string outra = "35261299888777000166570010000000021000000142";
    const struct {
        const char* schema;
        std::string xml;
        std::string nome;
    } casos[] = {
        {"resNFe_v1.01.xsd", "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><chNFe>" + k + "</chNFe></resNFe>", k + "-resNFe.xml"},
        {"procNFe_v4.00.xsd", "<nfeProc><NFe><infNFe Id=\"NFe" + k + "\"/></NFe><protNFe><infProt><chNFe>" + k +
                                  "</chNFe></infProt></protNFe></nfeProc>", k + "-procNFe.xml"},
        {"procNFe_v4.00.xsd", "<nfeProc><NFe><infNFe Id=\"NFe" + k + "\"/></NFe></nfeProc>", k + "-procNFe.xml"},
        {"resEvento_v1.01.xsd", "<resEvento><chNFe>" + k + "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento></resEvento>",
         k + "-110111-1-resEvento.xml"},
        {"procEventoNFe_v1.00.xsd", "<procEventoNFe><evento><infEvento><chNFe>" + k + "</chNFe><tpEvento>210210</tpEvento>"
                                    "<nSeqEvento>2</nSeqEvento></infEvento></evento></procEventoNFe>", k + "-210210-2-procEventoNFe.xml"},
        // A CT-e names earlier CT-e inside itself; its own key is its protocol's.
        {"procCTe_v4.00.xsd", "<cteProc><CTe><infCte Id=\"CTe" + k + "\"><infDocAnt><chCTe>" + outra + "</chCTe></infDocAnt></infCte></CTe>"
                              "<protCTe><infProt><chCTe>" + k + "</chCTe></infProt></protCTe></cteProc>", k + "-procCTe.xml"},
        // What a hostile or broken answer may hold never becomes a path.
        {"../../x_v1.xsd", "<resNFe><chNFe>" + k + "</chNFe></resNFe>", k + "-documento.xml"},
        {"resNFe_v1.01.xsd", "<resNFe><chNFe>../../../etc/passwd</chNFe></resNFe>", "NSU000000000000007-resNFe.xml"},
        {"resEvento_v1.01.xsd", "<resEvento><chNFe>" + k + "</chNFe><tpEvento>../1</tpEvento><nSeqEvento>1</nSeqEvento></resEvento>",
         k + "-resEvento.xml"},
        {"resNFe_v1.01.xsd", "não é XML", "NSU000000000000007-resNFe.xml"},
    };
    for (const auto& c : casos) {
        const DocZip doc{"000000000000007", c.schema, ""};
        EXPECT_EQ(c.nome, NomeDoDocumento(doc, c.xml)) << c.schema << " " << c.xml;
    }
}

}  // namespace
}  // namespace lumbra::test
