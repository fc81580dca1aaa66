// The national NFS-e environment's distribution: the address asked, the JSON answer and the
// documents' names, as plain values.

#include "service/DistribuicaoDFe.h"
#include "service/DistribuicaoNFSe.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <string>

namespace lumbra::test {
namespace {

const std::string kAlfa = "11222333000181";

TEST(DistribuicaoNFSe, TheAddressAsksForAPageAfterTheNsuAndNamesOnlyABranch) {
    EXPECT_EQ("https://adn.nfse.gov.br/contribuintes", EnderecoNFSe("producao"));
    EXPECT_EQ("https://adn.producaorestrita.nfse.gov.br/contribuintes", EnderecoNFSe("homologacao"));
    const struct {
        std::string base, nsu, cnpj, url;
    } casos[] = {
        {"https://h/contribuintes", "000000000000000", kAlfa, "https://h/contribuintes/DFe/0?lote=true"},
        {"https://h/contribuintes/", "000000000000120", kAlfa, "https://h/contribuintes/DFe/120?lote=true"},
        // A branch of the certificate's root is asked for by its own CNPJ.
        {"https://h/contribuintes", "000000000000050", "11222333000262",
         "https://h/contribuintes/DFe/50?lote=true&cnpjConsulta=11222333000262"},
    };
    for (const auto& c : casos) EXPECT_EQ(c.url, UrlDistribuicaoNFSe(c.base, c.nsu, c.cnpj, kAlfa)) << c.cnpj;
    // Nothing from the settings changes the address but digits.
    for (auto [nsu, cnpj] : {std::pair{"1&x=1", kAlfa}, {"0", "11222333000181&lote=false"}, {"0", "1122233300018"}})
        EXPECT_THROW(UrlDistribuicaoNFSe("https://h", nsu, cnpj, kAlfa), Error) << nsu << " " << cnpj;
}

TEST(DistribuicaoNFSe, AnswersAreReadAsTheServiceGivesThem) {
    const auto docs = LeRespostaNFSe(200, R"({"StatusProcessamento":"DOCUMENTOS_LOCALIZADOS","Alertas":[{"Codigo":"A1","Descricao":"aviso"}],
        "Erros":null,"LoteDFe":[{"NSU":51,"ChaveAcesso":"k1","TipoDocumento":"NFSE","ArquivoXml":"H4sI","DataHoraGeracao":"2026-12-01T10:00:00"},
        {"NSU":"52","ChaveAcesso":"k2","TipoDocumento":"EVENTO","ArquivoXml":"H4sJ"}]})");
    EXPECT_EQ(RespostaNFSe::Situacao::Documentos, docs.situacao);
    ASSERT_EQ(2u, docs.documentos.size());
    EXPECT_EQ("000000000000051", docs.documentos[0].nsu);
    EXPECT_EQ("k1", docs.documentos[0].chave);
    EXPECT_EQ("NFSE", docs.documentos[0].tipo);
    EXPECT_EQ("H4sI", docs.documentos[0].base64);
    EXPECT_EQ("000000000000052", docs.documentos[1].nsu);
    EXPECT_EQ("EVENTO", docs.documentos[1].tipo);
    EXPECT_EQ(std::vector<std::string>{"A1 - aviso"}, docs.alertas);

    // The end of the stream comes as a 404.
    const auto nenhum = LeRespostaNFSe(
        404, R"({"StatusProcessamento":"NENHUM_DOCUMENTO_LOCALIZADO","LoteDFe":[],"Erros":[{"Codigo":"E2220","Descricao":"Nenhum documento localizado."}]})");
    EXPECT_EQ(RespostaNFSe::Situacao::Nenhum, nenhum.situacao);
    EXPECT_TRUE(nenhum.documentos.empty());

    const auto rejeicao = LeRespostaNFSe(400, R"({"StatusProcessamento":"REJEICAO","Erros":[{"Codigo":"E0012","Descricao":"Sem permissao",
        "Complemento":"CNPJ 1"},{"Codigo":"E9","Descricao":")" + std::string(1000, 'x') + R"("}]})");
    EXPECT_EQ(RespostaNFSe::Situacao::Rejeicao, rejeicao.situacao);
    ASSERT_EQ(2u, rejeicao.erros.size());
    EXPECT_EQ("E0012 - Sem permissao - CNPJ 1", rejeicao.erros[0]);
    EXPECT_EQ("E9 - " + std::string(295, 'x') + "...", rejeicao.erros[1]) << "a long message is cut";
}

TEST(DistribuicaoNFSe, AnAnswerThatIsNotTheServicesIsRefusedWithItsStatus) {
    std::string cinquentaEUm = R"({"StatusProcessamento":"DOCUMENTOS_LOCALIZADOS","LoteDFe":[)";
    for (int i = 1; i <= 51; ++i) cinquentaEUm += (i > 1 ? "," : "") + std::string(R"({"NSU":)") + std::to_string(i) + "}";
    cinquentaEUm += "]}";
    const struct {
        const char* caso;
        int status;
        std::string corpo;
        const char* mensagem;
    } casos[] = {
        {"an HTML error page", 500, "<html><body>Internal Server Error</body></html>", "HTTP 500, resposta que não é JSON"},
        {"cut in the middle", 200, R"({"StatusProcessamento":"DOCUMENTOS_LOCALIZADOS","LoteDFe":[{"NSU":1,"Arq)", "HTTP 200, resposta que não é JSON"},
        {"no status", 200, R"({"LoteDFe":[]})", "HTTP 200, resposta sem StatusProcessamento"},
        {"an unknown status", 200, R"({"StatusProcessamento":"OUTRO"})", "StatusProcessamento desconhecido: OUTRO"},
        {"documents without a list", 200, R"({"StatusProcessamento":"DOCUMENTOS_LOCALIZADOS"})", "sem LoteDFe"},
        {"documents in an error", 500, R"({"StatusProcessamento":"DOCUMENTOS_LOCALIZADOS","LoteDFe":[]})", "documentos numa resposta de erro"},
        {"more than a page", 200, cinquentaEUm, "resposta com 51 documentos, mais que 50"},
        {"an NSU that is no number", 200, R"({"StatusProcessamento":"DOCUMENTOS_LOCALIZADOS","LoteDFe":[{"NSU":"1&x"}]})", "NSU inválido"},
        {"a negative NSU", 200, R"({"StatusProcessamento":"DOCUMENTOS_LOCALIZADOS","LoteDFe":[{"NSU":-1}]})", "NSU inválido"},
        {"an NSU of 16 digits", 200, R"({"StatusProcessamento":"DOCUMENTOS_LOCALIZADOS","LoteDFe":[{"NSU":1234567890123456}]})", "NSU inválido"},
        {"nested deep", 200, R"({"StatusProcessamento":"REJEICAO","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "aninhada demais"},
    };
    for (const auto& c : casos) {
        try {
            LeRespostaNFSe(c.status, c.corpo);
            ADD_FAILURE() << c.caso << " was taken";
        } catch (const ErroRespostaDFe& e) {
            EXPECT_NE(std::string(e.what()).find(c.mensagem), std::string::npos) << c.caso << ": " << e.what();
        }
    }
}

TEST(DistribuicaoNFSe, EachDocumentIsNamedByItsKeyKindAndEventAndNothingElseGetsIntoTheName) {
    const std::string k = "35503081211222333000181000000000000126120000000071";
    const std::string nfse = "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe Id=\"NFS" + k + "\"/></NFSe>";
    const std::string evento = "<evento xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infEvento><nSeqEvento>002</nSeqEvento><pedRegEvento>"
                               "<infPedReg Id=\"PRE" + k + "101101\"><chNFSe>" + k + "</chNFSe><e101101><xDesc>Cancelamento</xDesc></e101101>"
                               "</infPedReg></pedRegEvento></infEvento></evento>";
    const struct {
        std::string chave, tipo, xml, nome;
    } casos[] = {
        {k, "NFSE", nfse, k + "-NFSe.xml"},
        {k, "EVENTO", evento, k + "-101101-2-Evento.xml"},
        // The key of the document itself when the answer's is missing or is no key.
        {"", "NFSE", nfse, k + "-NFSe.xml"},
        {"../../etc/passwd", "EVENTO", evento, k + "-101101-2-Evento.xml"},
        // An event whose kind cannot be read still gets a name of its own.
        {k, "EVENTO", "<evento><chNFSe>" + k + "</chNFSe></evento>", k + "-NSU000000000000007-Evento.xml"},
        {k, "EVENTO", "<evento><infPedReg><e10110/><e../1/></infPedReg><nSeqEvento>1</nSeqEvento></evento>", k + "-NSU000000000000007-Evento.xml"},
        // A kind the answer names, letters and digits only.
        {k, "DPS", "<DPS/>", k + "-DPS.xml"},
        {k, "../x", "<x/>", k + "-documento.xml"},
        {"../../etc/passwd", "NFSE", "não é XML", "NSU000000000000007-NFSe.xml"},
        {k.substr(1), "NFSE", "<NFSe><infNFSe Id=\"NFS../" + k.substr(3) + "\"/></NFSe>", "NSU000000000000007-NFSe.xml"},
    };
    for (const auto& c : casos) {
        const DocumentoNFSe doc{"000000000000007", c.chave, c.tipo, ""};
        EXPECT_EQ(c.nome, NomeDoDocumentoNFSe(doc, c.xml)) << c.chave << " " << c.tipo << " " << c.xml;
    }
}

}  // namespace
}  // namespace lumbra::test
