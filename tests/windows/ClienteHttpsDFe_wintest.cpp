// PostSoap12 of the Windows programs against the tests' stand-in of the distribution service
// (tests/fixtures/dfe.sh; wine.sh dfe runs this with its addresses): the company's certificate as
// the TLS client's, from an old (RC2-40) and a modern PFX; the server's chain judged against the
// further CA file; a client certificate the server does not trust; answers that are failures, cut
// short, endless or slow.

#include "common/CertificadoA1.h"
#include "common/TextCodec.h"
#include "common/platform/ClienteHttps.h"
#include "common/platform/TextoLargo_win.h"
#include "service/AutoridadesIcpBrasil.h"
#include "service/DistribuicaoDFe.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

using namespace lumbra;
using lumbra::test::Throws;

namespace {

std::string Variavel(const char* nome) {
    const char* v = std::getenv(nome);
    if (v == nullptr || *v == '\0') {
        ADD_FAILURE() << nome << " is not set (wine.sh dfe sets it from the DFe fixture)";
        return {};
    }
    return v;
}

// The fixture's folder as Windows sees it, its NF-e address and its control address (plain HTTP).
const std::string& Pasta() {
    static const std::string p = Variavel("LUMBRA_TESTE_DFE_DIR");
    return p;
}
const std::string& UrlNfe() {
    static const std::string u = Variavel("LUMBRA_TESTE_DFE_NFE_URL");
    return u;
}

struct FechaInternet {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, FechaInternet>;

// A request to the stand-in's control address (http://127.0.0.1:PORT), for the test's own set-up.
std::string Controle(const std::string& metodo, const std::string& caminho, const std::string& json = "") {
    const std::string base = Variavel("LUMBRA_TESTE_DFE_CONTROL");
    const std::size_t doisPontos = base.rfind(':');
    const auto porta = static_cast<INTERNET_PORT>(std::stoi(base.substr(doisPontos + 1)));
    Internet sessao(WinHttpOpen(L"teste", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    Internet conexao(sessao ? WinHttpConnect(sessao.get(), L"127.0.0.1", porta, 0) : nullptr);
    Internet pedido(conexao ? WinHttpOpenRequest(conexao.get(), Largo(metodo).c_str(), Largo(caminho).c_str(), nullptr,
                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                            : nullptr);
    if (!pedido || !WinHttpSendRequest(pedido.get(), L"Content-Type: application/json\r\n", static_cast<DWORD>(-1L),
                                       const_cast<char*>(json.data()), static_cast<DWORD>(json.size()),
                                       static_cast<DWORD>(json.size()), 0) ||
        !WinHttpReceiveResponse(pedido.get(), nullptr)) {
        ADD_FAILURE() << "the stand-in's control address did not answer " << caminho;
        return {};
    }
    std::string corpo;
    char bloco[4096];
    DWORD lidos = 0;
    while (WinHttpReadData(pedido.get(), bloco, sizeof bloco, &lidos) && lidos > 0) corpo.append(bloco, lidos);
    return corpo;
}

std::unique_ptr<CertificadoA1> Abre(const std::string& nome) {
    return std::make_unique<CertificadoA1>(ReadFileBytes(Pasta() + "\\" + nome + ".pfx"), "senha-" + nome);
}

ConfiguracaoHttps Configuracao() {
    ConfiguracaoHttps c;
    c.arquivoCa = Pasta() + "\\ca.pem";
    c.autoridadesPem = AutoridadesIcpBrasil();
    c.limite = std::chrono::seconds(20);
    return c;
}

RespostaHttps Pede(const CertificadoA1& certificado, const std::string& cnpj, const ConfiguracaoHttps& config) {
    return PostSoap12(UrlNfe(), AcaoDistribuicao(TipoDFe::NFe), PedidoDistribuicao(TipoDFe::NFe, "producao", "35", cnpj, "0"),
                      certificado, config);
}

class PostSoap12Windows : public ::testing::Test {
protected:
    void SetUp() override { Controle("POST", "/admin/reset", "{}"); }
};

TEST_F(PostSoap12Windows, OldAndModernPfxEachFetchTheirCompanysDocuments) {
    // The same certificate exported both ways; a head office and its branch share its CNPJ root.
    struct Caso {
        const char* pfx;
        const char* cnpj;
    };
    for (const Caso& caso : {Caso{"alfa-legado", "11222333000181"}, Caso{"alfa", "11222333000262"}}) {
        SCOPED_TRACE(caso.pfx);
        Controle("POST", "/admin/docs", std::string(R"({"tipo": "nfe", "quantidade": 3, "cnpj": ")") + caso.cnpj + "\"}");
        const auto certificado = Abre(caso.pfx);
        EXPECT_EQ(certificado->Dados().cnpj, "11222333000181");
        const RespostaHttps r = Pede(*certificado, caso.cnpj, Configuracao());
        ASSERT_EQ(r.status, 200) << r.corpo;
        const RespostaDistribuicao d = LeRespostaDistribuicao(r.corpo);
        EXPECT_EQ(d.cStat, 138) << d.xMotivo;
        EXPECT_EQ(d.maxNsu, "000000000000003");
        ASSERT_EQ(d.documentos.size(), 3u);
        EXPECT_NE(DescompactaDocZip(d.documentos[1].base64).find("<nfeProc"), std::string::npos);
    }
    // The stand-in saw the certificate's holder on both connections, and nothing else.
    const std::string pedidos = Controle("GET", "/admin/pedidos");
    const std::string titular = "\"cn\": \"EMPRESA ALFA LTDA:11222333000181\"";
    int vezes = 0;
    for (std::size_t i = pedidos.find("\"cn\": "); i != std::string::npos; i = pedidos.find("\"cn\": ", i + 1)) {
        EXPECT_EQ(pedidos.compare(i, titular.size(), titular), 0) << pedidos;
        ++vezes;
    }
    EXPECT_EQ(vezes, 2) << pedidos;
}

TEST_F(PostSoap12Windows, AServerWhoseAuthorityIsNotTrustedIsRefusedBeforeAnyRequest) {
    // The ICP-Brasil roots and Windows' own, without the stand-in's CA file.
    ConfiguracaoHttps semCa = Configuracao();
    semCa.arquivoCa.clear();
    const auto certificado = Abre("alfa");
    const std::string erro = Throws([&] { Pede(*certificado, "11222333000181", semCa); });
    EXPECT_EQ(erro, "Certificado do servidor 127.0.0.1 recusado: emitido por uma autoridade certificadora não reconhecida");
    EXPECT_EQ(Controle("GET", "/admin/pedidos"), "[]");
}

TEST_F(PostSoap12Windows, AClientCertificateTheServerDoesNotTrustEndsInAClearError) {
    const auto certificado = Abre("intrusa");
    const std::string erro = Throws([&] { Pede(*certificado, "55666777000188", Configuracao()); });
    EXPECT_NE(erro.find("127.0.0.1"), std::string::npos) << erro;
    EXPECT_NE(erro.find("certificado digital da empresa"), std::string::npos) << erro;
    EXPECT_EQ(Controle("GET", "/admin/pedidos"), "[]");
}

TEST_F(PostSoap12Windows, FailedCutShortEndlessAndSlowAnswersAreBounded) {
    const auto certificado = Abre("alfa");
    struct Caso {
        const char* falha;
        const char* esperado;  // in the error; empty: an answer comes back
        int status;            // of the answer that comes back
        const char* noCorpo;
    };
    const Caso casos[] = {
        {"http500", "", 500, "Runtime Error"},
        {"soapfault", "", 500, "Servidor temporariamente indisponivel"},
        {"truncado", "A resposta de 127.0.0.1 chegou incompleta", 0, ""},
        {"enorme", "A resposta de 127.0.0.1 é longa demais", 0, ""},
        {"lento", "Tempo esgotado aguardando 127.0.0.1", 0, ""},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.falha);
        Controle("POST", "/admin/falha", std::string(R"({"cnpj": "11222333000181", "vezes": 1, "segundos": 8, "tipo": ")") +
                                             caso.falha + "\"}");
        ConfiguracaoHttps config = Configuracao();
        config.limite = std::chrono::seconds(3);
        const auto inicio = std::chrono::steady_clock::now();
        if (*caso.esperado == '\0') {
            const RespostaHttps r = Pede(*certificado, "11222333000181", config);
            EXPECT_EQ(r.status, caso.status);
            EXPECT_NE(r.corpo.find(caso.noCorpo), std::string::npos) << r.corpo;
        } else {
            EXPECT_EQ(Throws([&] { Pede(*certificado, "11222333000181", config); }), caso.esperado);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(6));
    }
}

}  // namespace
