// The distribution task against the stand-in of the tax authority (mutual TLS, its hour rule, its
// faults), with the service's events on the private MariaDB and a clock the test turns.

#include "common/CertificadosEmpresas.h"
#include "common/TextCodec.h"
#include "common/platform/SingleInstance.h"
#include "service/EstadoDFe.h"
#include "service/TarefaDistribuicao.h"
#include "service/TarefasCaptura.h"
#include "support/ServiceFixture.h"
#include "support/TestDFe.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Relogio = std::chrono::system_clock;
using Rows = std::vector<std::map<std::string, std::string>>;

const std::string kAlfa = "11222333000181";
const std::string kBeta = "44555666000177";
const std::string kGama = "77888999000100";

Rows Eventos() { return AdminSelect("select cnpj,stacao,dsacao,dsdetalhe from monitor.mntr_log_dokrel order by id"); }

std::set<std::string> Arquivos(const std::string& pasta) {
    std::set<std::string> nomes;
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) nomes.insert(it->path().filename().string());
    return nomes;
}

// Every text the installation leaves behind: the day's log, the server's events, its own files.
std::string TudoQueFicou(const ServiceFixture& f) {
    std::string tudo;
    for (const auto& l : f.Log()) tudo += l + "\n";
    for (auto& e : Eventos()) tudo += e["dsacao"] + e["dsdetalhe"] + "\n";
    for (auto& p : fs::recursive_directory_iterator(f.dir.path()))
        if (p.is_regular_file()) tudo += ReadFileBytes(p.path());
    return tudo;
}

class Distribuicao : public ::testing::Test {
public:
    ServiceFixture f;
    std::unique_ptr<TLMSvc> svc;
    Relogio::time_point agora = Relogio::now();

    void SetUp() override {
        ResetServerData();
        DFeReset();
        MudaRelogio(Relogio::now());
    }
    // The stand-in's clock and the service's move together.
    void MudaRelogio(Relogio::time_point t) {
        agora = t;
        DFeRelogio(t);
    }
    void Avanca(std::chrono::seconds s) { MudaRelogio(agora + s); }

    std::string Pasta(const std::string& cnpj) const { return f.dir.folder() + "docs-" + cnpj + "/"; }
    std::string Publicar(const std::string& cnpj) {
        fs::create_directories(Pasta(cnpj));
        return "|publicar|" + cnpj + "|\"" + Pasta(cnpj) + "*.xml\"|0|";
    }
    void Servico(const std::vector<std::string>& registros) {
        svc = f.Iniciado(registros, TarefasPadrao());
        UsaServidorDFe(svc->ambiente().instalacao);
        svc->ambiente().agora = [this] { return agora; };
        svc->pArqProcessados.Add("...");
    }
    void Certificado(const std::string& nome, const std::string& cnpj) {
        GravaCertificadoEmpresa(f.dir.folder(), CertificadoDeTeste(nome, cnpj));
    }
    void Ciclo() { ProcessaDistribuicaoDFe(svc->Contexto()); }
    static std::vector<std::string> Pedidos(const std::string& cnpj, const std::string& tipo) {
        std::vector<std::string> nsus;
        for (auto& p : DFePedidos())
            if (p["cnpj"] == cnpj && p["tipo"] == tipo) nsus.push_back(p["ultNSU"].get<std::string>());
        return nsus;
    }
    std::vector<std::string> Erros() const {
        std::vector<std::string> erros;
        for (const auto& l : f.Log())
            if (l.starts_with("Erro") || l.starts_with("Certificado")) erros.push_back(l);
        return erros;
    }
};

TEST_F(Distribuicao, PagesUpToTheHighestNsuThenWaitsTheHourAndGoesOnFromTheLastNsu) {
    DFeDocumentos("nfe", kAlfa, 120);
    DFeDocumentos("cte", kAlfa, 3);
    Certificado("alfa", kAlfa);
    Servico({Publicar(kAlfa)});

    Ciclo();
    EXPECT_EQ((std::vector<std::string>{"000000000000000", "000000000000050", "000000000000100"}), Pedidos(kAlfa, "nfe"));
    EXPECT_EQ((std::vector<std::string>{"000000000000000"}), Pedidos(kAlfa, "cte"));
    const auto nomes = Arquivos(Pasta(kAlfa));
    EXPECT_EQ(123u, nomes.size());
    for (auto [tipo, quantos] : {std::pair{"-resNFe.xml", 30}, {"-procNFe.xml", 30}, {"-110111-1-resEvento.xml", 30},
                                 {"-110110-1-procEventoNFe.xml", 30}, {"-procCTe.xml", 2}, {"-110111-1-procEventoCTe.xml", 1}})
        EXPECT_EQ(quantos, std::count_if(nomes.begin(), nomes.end(), [&](const std::string& n) { return n.ends_with(tipo); })) << tipo;
    const std::string procNFe = "35261299888777000166550010000000021000000142-procNFe.xml";
    ASSERT_TRUE(nomes.count(procNFe)) << *nomes.begin();
    EXPECT_NE(ReadFileBytes(Pasta(kAlfa) + procNFe).find("<dest><CNPJ>11222333000181</CNPJ></dest>"), std::string::npos);
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"DF-e: 120 documentos de NF-e recebidos para a empresa 11222333000181 (NSU 000000000000120 de "
                                        "000000000000120), gravados em " + Pasta(kAlfa)}));
    auto eventos = Eventos();
    ASSERT_EQ(2u, eventos.size());
    EXPECT_EQ(kAlfa, eventos[0]["cnpj"]);
    EXPECT_EQ("9", eventos[0]["stacao"]);
    EXPECT_EQ("sucesso dfe nfe " + kAlfa, eventos[0]["dsacao"]);

    // Within the hour nothing is asked; a new document waits for it.
    DFeDocumentos("nfe", kAlfa, 1);
    for (auto passo : {1min, 30min, 28min}) {
        Avanca(passo);
        Ciclo();
    }
    EXPECT_EQ(3u, Pedidos(kAlfa, "nfe").size());
    Avanca(2min);
    Ciclo();
    EXPECT_EQ("000000000000120", Pedidos(kAlfa, "nfe").back());
    EXPECT_EQ("000000000000003", Pedidos(kAlfa, "cte").back());
    EXPECT_EQ(124u, Arquivos(Pasta(kAlfa)).size());
    // Nothing new: one more hour, and a line that says so.
    Avanca(61min);
    Ciclo();
    EXPECT_EQ("000000000000121", Pedidos(kAlfa, "nfe").back());
    EXPECT_EQ(1, Conta(f.Log(), "DF-e: nenhum documento novo de NF-e para a empresa 11222333000181; próxima consulta em "));
    for (auto& p : DFePedidos()) EXPECT_NE(656, p["cStat"]) << p.dump();
    EXPECT_TRUE(Erros().empty()) << Erros().front();
}

TEST_F(Distribuicao, TheDocumentsReachTheFirmsServerThroughThePublishingTaskOnce) {
    DFeDocumentos("nfe", kAlfa, 4);
    Certificado("alfa-legado", kAlfa);  // the old Windows export works the same
    Servico({Publicar(kAlfa)});
    svc->tmrCapturaTimer();
    auto recebidos = AdminSelect("select nome_arq_orig,cnpj_orig from monitor.mntr_arq_receiver order by nome_arq_orig");
    ASSERT_EQ(4u, recebidos.size());
    EXPECT_EQ("35261299888777000166550010000000011000000071-resNFe.xml", recebidos[0]["nome_arq_orig"]);
    EXPECT_EQ(kAlfa, recebidos[0]["cnpj_orig"]);
    Avanca(2h);
    svc->tmrCapturaTimer();
    EXPECT_EQ(4u, AdminSelect("select reg from monitor.mntr_arq_receiver").size());
    EXPECT_EQ(2u, Pedidos(kAlfa, "nfe").size());
}

// A run that ends between the answer and the documents' arrival in the folder (here: the folder
// is gone; a kill leaves the same state file) writes them at the next cycle and asks for what
// follows, never an NSU already answered.
TEST_F(Distribuicao, DocumentsReceivedButNotYetInTheFolderAreWrittenLaterAndNoAnsweredNsuIsAskedAgain) {
    DFeDocumentos("nfe", kAlfa, 70);
    Certificado("alfa", kAlfa);
    Servico({Publicar(kAlfa)});
    fs::remove_all(Pasta(kAlfa));

    Ciclo();
    EXPECT_EQ((std::vector<std::string>{"000000000000000"}), Pedidos(kAlfa, "nfe"));
    const EstadoDFe guardado = LeEstadoDFe(ArquivoEstadoDFe(f.dir.folder(), kAlfa, "nfe"));
    EXPECT_EQ("000000000000050", guardado.ultNsu);
    ASSERT_EQ(50u, guardado.pendentes.size());
    ASSERT_EQ(1u, Erros().size());
    EXPECT_TRUE(Erros()[0].starts_with("Erro na distribuição de NF-e da empresa 11222333000181: os documentos recebidos não puderam "
                                       "ser gravados em " + Pasta(kAlfa)))
        << Erros()[0];

    // The folder is back. Two of the documents had already reached it before the kill (the same
    // bytes), and a different file holds a third one's name.
    fs::create_directories(Pasta(kAlfa));
    f.dir.Write("docs-" + kAlfa + "/" + guardado.pendentes[0].nome, guardado.pendentes[0].xml);
    f.dir.Write("docs-" + kAlfa + "/" + guardado.pendentes[1].nome, guardado.pendentes[1].xml);
    f.dir.Write("docs-" + kAlfa + "/" + guardado.pendentes[2].nome, "outro arquivo da pessoa");
    Avanca(1min);
    Ciclo();
    EXPECT_EQ((std::vector<std::string>{"000000000000000", "000000000000050"}), Pedidos(kAlfa, "nfe"));
    const auto nomes = Arquivos(Pasta(kAlfa));
    EXPECT_EQ(71u, nomes.size());
    const std::string terceiro = guardado.pendentes[2].nome;
    EXPECT_EQ("outro arquivo da pessoa", ReadFileBytes(Pasta(kAlfa) + terceiro));
    EXPECT_EQ(guardado.pendentes[2].xml, ReadFileBytes(Pasta(kAlfa) + terceiro.substr(0, terceiro.size() - 4) + " (2).xml"));
    EXPECT_TRUE(LeEstadoDFe(ArquivoEstadoDFe(f.dir.folder(), kAlfa, "nfe")).pendentes.empty());
    for (const auto& n : nomes) EXPECT_FALSE(n.starts_with(".lumbra-dfe-")) << "work folder left behind";
}

// Every failure is told for its company, in the log and as an "E" event, and the next request
// waits the hour; the other company gets its documents in the same cycle.
TEST_F(Distribuicao, EachFailureIsToldForItsCompanyWhileTheOthersGoOn) {
    const struct {
        const char* caso;
        std::function<void(Distribuicao&)> prepara;
        const char* motivo;
        bool perguntou;  // whether the stand-in saw a request of gama's
        bool alfaRecebe = true;
    } casos[] = {
        {"SOAP fault", [](Distribuicao&) { DFeFalha(kGama, "soapfault"); }, "falha SOAP: Servidor temporariamente indisponivel", true},
        {"HTTP 500", [](Distribuicao&) { DFeFalha(kGama, "http500"); }, "HTTP 500, resposta sem retDistDFeInt", true},
        {"truncated", [](Distribuicao&) { DFeFalha(kGama, "truncado"); }, "Falha na comunicação com 127.0.0.1", true},
        {"huge", [](Distribuicao&) { DFeFalha(kGama, "enorme"); }, "A resposta de 127.0.0.1 é longa demais", true},
        {"slow", [](Distribuicao&) { DFeFalha(kGama, "lento", 1, 8); }, "Tempo esgotado aguardando 127.0.0.1", true},
        {"blocked (656)",
         [](Distribuicao& t) {
             // Another program asked for gama a moment ago and got "nothing": asking now is too early.
             RemoveCertificadoEmpresa(t.f.dir.folder(), kAlfa);
             t.Ciclo();
             t.Certificado("alfa", kAlfa);
             fs::remove(ArquivoEstadoDFe(t.f.dir.folder(), kGama, "nfe"));
         },
         "o serviço bloqueou a empresa por uma hora por consumo indevido (656 - Rejeicao: Consumo Indevido", true},
        {"untrusted client certificate", [](Distribuicao& t) { t.Certificado("gama-intrusa", kGama); }, "Falha na comunicação com 127.0.0.1",
         false},
        {"server not trusted", [](Distribuicao& t) { t.svc->ambiente().instalacao.dfeCaFile.clear(); },
         "Certificado do servidor 127.0.0.1 recusado", false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        SetUp();
        fs::remove_all(f.dir.path() / kPastaCertificados);
        fs::remove_all(f.dir.path() / kPastaEstadoDFe);
        DFeDocumentos("nfe", kAlfa, 2);
        Certificado("alfa", kAlfa);
        Certificado("gama", kGama);
        Servico({Publicar(kAlfa), Publicar(kGama)});
        c.prepara(*this);
        fs::remove_all(Pasta(kAlfa));
        fs::create_directories(Pasta(kAlfa));
        const std::size_t antes = DFePedidos().size();
        const std::size_t linhas = f.Log().size();

        Ciclo();
        const std::vector<std::string> todo = f.Log();
        const std::vector<std::string> log(todo.begin() + static_cast<std::ptrdiff_t>(linhas), todo.end());
        EXPECT_EQ(c.alfaRecebe ? 2u : 0u, Arquivos(Pasta(kAlfa)).size());
        const std::string esperado = "Erro na distribuição de NF-e da empresa 77888999000100: " + std::string(c.motivo);
        EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(esperado); }))
            << (log.empty() ? "" : log.back());
        bool evento = false;
        for (auto& e : Eventos()) evento = evento || (e["stacao"] == "E" && e["cnpj"] == kGama && e["dsacao"].starts_with(esperado));
        EXPECT_TRUE(evento);
        bool perguntou = false;
        for (std::size_t i = antes; i < DFePedidos().size(); ++i) perguntou = perguntou || DFePedidos()[i]["cnpj"] == kGama;
        EXPECT_EQ(c.perguntou, perguntou);
        // The next request waits the hour.
        const std::size_t depois = DFePedidos().size();
        Avanca(10min);
        Ciclo();
        EXPECT_EQ(depois, DFePedidos().size());
        EXPECT_EQ(std::string::npos, TudoQueFicou(f).find("senha-"));
        Avanca(50min);
    }
}

TEST_F(Distribuicao, ADocumentThatCannotBeReadIsToldAndTheRestArrive) {
    DFeDocumentos("nfe", kAlfa, 3);
    DFeFalha(kAlfa, "docruim");
    Certificado("alfa", kAlfa);
    Servico({Publicar(kAlfa)});
    Ciclo();
    EXPECT_EQ(2u, Arquivos(Pasta(kAlfa)).size());
    ASSERT_EQ(1u, Erros().size());
    EXPECT_EQ("Erro na distribuição de NF-e da empresa 11222333000181: o documento de NSU 000000000000001 (resNFe_v1.01.xsd) não pôde "
              "ser lido: documento com compactação (gzip) danificada; consulte-o no portal pela chave ou pelo NSU",
              Erros()[0]);
    EXPECT_EQ("000000000000003", LeEstadoDFe(ArquivoEstadoDFe(f.dir.folder(), kAlfa, "nfe")).ultNsu);
}

TEST_F(Distribuicao, CertificatesThatCannotServeAreToldOnceADayAndNothingIsAsked) {
    const struct {
        const char* caso;
        std::function<void(Distribuicao&)> prepara;
        std::string linha;
        bool pergunta;
    } casos[] = {
        {"wrong password",
         [](Distribuicao& t) {
             auto c = CertificadoDeTeste("alfa", kAlfa);
             c.senha = "errada";
             GravaCertificadoEmpresa(t.f.dir.folder(), c);
         },
         "Certificado da empresa 11222333000181 não pôde ser aberto: Senha do certificado incorreta. Importe-o novamente; nenhuma "
         "consulta de documentos é feita até lá",
         false},
        {"expired", [](Distribuicao& t) { t.Certificado("beta", kBeta); t.Avanca(24h * 21); },
         "Certificado da empresa 44555666000177 venceu em ", false},
        {"expiring in 20 days", [](Distribuicao& t) { t.Certificado("beta", kBeta); },
         "Certificado da empresa 44555666000177 vence em ", true},
        {"no folder that takes XML",
         [](Distribuicao& t) {
             t.Certificado("alfa", kAlfa);
             t.f.EscreveInstrucoes({"|publicar|" + kAlfa + "|\"" + t.Pasta(kAlfa) + "*.txt\"|0|"});
         },
         "A empresa 11222333000181 tem certificado mas nenhuma pasta de publicação que receba arquivos XML", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        SetUp();
        fs::remove_all(f.dir.path() / kPastaCertificados);
        Servico({Publicar(kAlfa), Publicar(kBeta)});
        c.prepara(*this);
        const std::size_t antes = DFePedidos().size();
        // Counted in the server's events: the log of another day is another file.
        auto Vezes = [&] {
            int n = 0;
            for (auto& e : Eventos()) n += e["dsacao"].starts_with(c.linha) ? 1 : 0;
            return n;
        };
        Ciclo();
        Avanca(2h);
        Ciclo();
        EXPECT_EQ(1, Vezes());
        EXPECT_EQ(c.pergunta, DFePedidos().size() > antes);
        Avanca(24h);
        Ciclo();
        EXPECT_EQ(2, Vezes()) << "told again the next day";
    }
}

TEST_F(Distribuicao, ACnpjAskedForElsewhereOnThisComputerIsLeftForTheNextCycle) {
    DFeDocumentos("nfe", kAlfa, 1);
    Certificado("alfa", kAlfa);
    Servico({Publicar(kAlfa)});
    {
        auto outro = AdquireInstanciaUnica("LMDFe-" + kAlfa);
        ASSERT_TRUE(outro);
        Ciclo();
        EXPECT_TRUE(DFePedidos().empty());
        EXPECT_TRUE(ContemEmOrdem(f.Log(), {"DF-e: a empresa 11222333000181 já está sendo consultada por outro programa neste computador; "
                                            "fica para o próximo ciclo"}));
    }
    Ciclo();
    EXPECT_EQ(1u, Arquivos(Pasta(kAlfa)).size());
}

// ---- NFS-e from the national NFS-e environment (ADN) ----

std::vector<std::string> PedidosNFSe(const std::string& cnpj) { return Distribuicao::Pedidos(cnpj, "nfse"); }

int TerminamEm(const std::set<std::string>& nomes, const std::string& fim) {
    return static_cast<int>(std::count_if(nomes.begin(), nomes.end(), [&](const std::string& n) { return n.ends_with(fim); }));
}

TEST_F(Distribuicao, NfsePagesWhileTheyComeFullThenWaitsTheHourAndGoesOnFromTheLastNsu) {
    DFeDocumentos("nfse", kAlfa, 120);
    Certificado("alfa", kAlfa);
    Servico({Publicar(kAlfa)});

    Ciclo();
    // A page of 20 is the end: no request only to hear "nothing".
    EXPECT_EQ((std::vector<std::string>{"0", "50", "100"}), PedidosNFSe(kAlfa));
    for (auto& p : DFePedidos()) {
        if (p["tipo"] != "nfse") continue;
        EXPECT_EQ(std::string::npos, p["url"].get<std::string>().find("cnpjConsulta")) << p.dump();
    }
    const auto nomes = Arquivos(Pasta(kAlfa));
    ASSERT_EQ(120u, nomes.size());
    EXPECT_EQ(80, TerminamEm(nomes, "-NFSe.xml"));
    EXPECT_EQ(40, TerminamEm(nomes, "-101101-1-Evento.xml"));
    // Issued by the company (NSU 1) and taken by it (NSU 2), each under its own key.
    const std::string emitida = "35503081211222333000181000000000000126120000000071-NFSe.xml";
    const std::string tomada = "35503081299888777000166000000000000226120000000142-NFSe.xml";
    ASSERT_TRUE(nomes.count(emitida) && nomes.count(tomada)) << *nomes.begin();
    EXPECT_NE(ReadFileBytes(Pasta(kAlfa) + emitida).find("<prest><CNPJ>11222333000181</CNPJ></prest>"), std::string::npos);
    EXPECT_NE(ReadFileBytes(Pasta(kAlfa) + tomada).find("<toma><CNPJ>11222333000181</CNPJ></toma>"), std::string::npos);
    EXPECT_TRUE(nomes.count("35503081211222333000181000000000000126120000000071-101101-1-Evento.xml"));
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"DF-e: 120 documentos de NFS-e recebidos para a empresa 11222333000181 (NSU 000000000000120), "
                                        "gravados em " + Pasta(kAlfa)}));
    bool sucesso = false;
    for (auto& e : Eventos()) sucesso = sucesso || (e["stacao"] == "9" && e["dsacao"] == "sucesso dfe nfse " + kAlfa);
    EXPECT_TRUE(sucesso);

    // Within the hour nothing is asked; a new document waits for it.
    DFeDocumentos("nfse", kAlfa, 1);
    for (auto passo : {1min, 30min, 28min}) {
        Avanca(passo);
        Ciclo();
    }
    EXPECT_EQ(3u, PedidosNFSe(kAlfa).size());
    Avanca(2min);
    Ciclo();
    EXPECT_EQ("120", PedidosNFSe(kAlfa).back());
    EXPECT_EQ(121u, Arquivos(Pasta(kAlfa)).size());
    // Nothing new: one more hour, and a line that says so.
    Avanca(61min);
    Ciclo();
    EXPECT_EQ("121", PedidosNFSe(kAlfa).back());
    EXPECT_EQ(1, Conta(f.Log(), "DF-e: nenhum documento novo de NFS-e para a empresa 11222333000181; próxima consulta em "));
    Avanca(59min);
    Ciclo();
    EXPECT_EQ(5u, PedidosNFSe(kAlfa).size());
    EXPECT_TRUE(Erros().empty()) << Erros().front();
}

TEST_F(Distribuicao, IssuedAndTakenNfseReachTheFirmsServerThroughThePublishingTask) {
    DFeDocumentos("nfse", kAlfa, 3);
    Certificado("alfa", kAlfa);
    Servico({Publicar(kAlfa)});
    svc->tmrCapturaTimer();
    auto recebidos = AdminSelect("select nome_arq_orig,cnpj_orig from monitor.mntr_arq_receiver order by nome_arq_orig");
    ASSERT_EQ(3u, recebidos.size());
    EXPECT_EQ("35503081211222333000181000000000000126120000000071-101101-1-Evento.xml", recebidos[0]["nome_arq_orig"]);
    EXPECT_EQ("35503081211222333000181000000000000126120000000071-NFSe.xml", recebidos[1]["nome_arq_orig"]);
    EXPECT_EQ("35503081299888777000166000000000000226120000000142-NFSe.xml", recebidos[2]["nome_arq_orig"]);
    for (auto& r : recebidos) EXPECT_EQ(kAlfa, r["cnpj_orig"]);
}

// Every failure of the NFS-e is told for its company, in the log and as an "E" event, and its next
// request waits the hour; its NF-e and the other company's NFS-e go on in the same cycle.
TEST_F(Distribuicao, EachNfseFailureIsToldForItsCompanyWhileTheOthersGoOn) {
    const struct {
        const char* tipo;
        const char* motivo;
    } casos[] = {
        {"rejeicao", "o serviço recusou a consulta (REJEICAO: E0012 - Certificado digital sem permissao para a consulta; E9999 - Tente "
                     "novamente mais tarde)"},
        {"http500", "HTTP 500, resposta que não é JSON"},
        {"truncado", "Falha na comunicação com 127.0.0.1"},
        {"enorme", "A resposta de 127.0.0.1 é longa demais"},
        {"lento", "Tempo esgotado aguardando 127.0.0.1"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        SetUp();
        fs::remove_all(f.dir.path() / kPastaCertificados);
        fs::remove_all(f.dir.path() / kPastaEstadoDFe);
        DFeDocumentos("nfse", kAlfa, 2);
        DFeDocumentos("nfe", kGama, 1);
        Certificado("alfa", kAlfa);
        Certificado("gama", kGama);
        Servico({Publicar(kAlfa), Publicar(kGama)});
        DFeFalhaNFSe(kGama, c.tipo, 1, 8);
        fs::remove_all(Pasta(kAlfa));
        fs::remove_all(Pasta(kGama));
        fs::create_directories(Pasta(kAlfa));
        fs::create_directories(Pasta(kGama));
        const std::size_t linhas = f.Log().size();

        Ciclo();
        const std::vector<std::string> todo = f.Log();
        const std::vector<std::string> log(todo.begin() + static_cast<std::ptrdiff_t>(linhas), todo.end());
        EXPECT_EQ(2u, Arquivos(Pasta(kAlfa)).size());
        EXPECT_EQ(1u, Arquivos(Pasta(kGama)).size()) << "gama's NF-e still arrives";
        const std::string esperado = "Erro na distribuição de NFS-e da empresa 77888999000100: " + std::string(c.motivo);
        EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(esperado); }))
            << (log.empty() ? "" : log.back());
        bool evento = false;
        for (auto& e : Eventos()) evento = evento || (e["stacao"] == "E" && e["cnpj"] == kGama && e["dsacao"].starts_with(esperado));
        EXPECT_TRUE(evento);
        ASSERT_EQ(1u, PedidosNFSe(kGama).size());
        // The next request waits the hour.
        Avanca(10min);
        Ciclo();
        EXPECT_EQ(1u, PedidosNFSe(kGama).size());
        Avanca(51min);
        Ciclo();
        EXPECT_EQ(2u, PedidosNFSe(kGama).size());
        EXPECT_EQ(std::string::npos, TudoQueFicou(f).find("senha-"));
    }
}

TEST_F(Distribuicao, AnNfseThatCannotBeReadIsToldAndTheRestArrive) {
    DFeDocumentos("nfse", kAlfa, 3);
    DFeFalhaNFSe(kAlfa, "docruim");
    Certificado("alfa", kAlfa);
    Servico({Publicar(kAlfa)});
    Ciclo();
    EXPECT_EQ(2u, Arquivos(Pasta(kAlfa)).size());
    ASSERT_EQ(1u, Erros().size());
    EXPECT_EQ("Erro na distribuição de NFS-e da empresa 11222333000181: o documento de NSU 000000000000001 (NFSE) não pôde ser lido: "
              "documento com compactação (gzip) danificada; consulte-o no portal da NFS-e pela chave ou pelo NSU",
              Erros()[0]);
    EXPECT_EQ("000000000000003", LeEstadoDFe(ArquivoEstadoDFe(f.dir.folder(), kAlfa, "nfse")).ultNsu);
}

// `lumbra args` in the folder, `entrada` on its standard input: its exit status and what it printed.
std::pair<int, std::string> Lumbra(const ServiceFixture& f, const std::string& args, const std::string& entrada) {
    const std::string comando = "printf '%s\\n' '" + entrada + "' | '" + f.programa.string() + "' " + args + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> saida(::popen(comando.c_str(), "r"), ::pclose);
    std::string tudo;
    char linha[4096];
    while (std::fgets(linha, sizeof linha, saida.get())) tudo += linha;
    const int status = ::pclose(saida.release());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, tudo};
}

TEST(CertificadoNoConsole, TheTechnicianImportsACertificateTheServiceThenUses) {
    ResetServerData();
    DFeReset();
    ServiceFixture f(true);
    const std::string pfx = TestDFe().dir + "/alfa-legado.pfx";
    const std::string pasta = f.dir.folder() + "notas alfa";
    fs::create_directories(pasta);

    auto [recusado, textoRecusa] = Lumbra(f, "/CERTIFICADO 11.222.333/0001-81 '" + pfx + "' 35", "senha-errada");
    EXPECT_EQ(1, recusado);
    EXPECT_EQ("Certificado recusado: Senha do certificado incorreta\n", textoRecusa);
    auto [outra, textoOutra] = Lumbra(f, "/CERTIFICADO " + kBeta + " '" + pfx + "' 35", "senha-alfa-legado");
    EXPECT_EQ(1, outra);
    EXPECT_NE(textoOutra.find("O certificado é do CNPJ 11222333000181, que não é da empresa 44555666000177"), std::string::npos);
    EXPECT_EQ(1, Lumbra(f, "/CERTIFICADO " + kAlfa + " '" + pfx + "' 99", "senha-alfa-legado").first);
    EXPECT_FALSE(fs::exists(f.dir.path() / kPastaCertificados / (kAlfa + ".cfg")));

    auto [importado, texto] = Lumbra(f, "/CERTIFICADO " + kAlfa + " '" + pfx + "' 35 '" + pasta + "'", "senha-alfa-legado");
    EXPECT_EQ(0, importado) << texto;
    EXPECT_TRUE(texto.starts_with("Certificado importado para a empresa 11222333000181: EMPRESA ALFA LTDA:11222333000181, CNPJ "
                                  "11222333000181, emitido por Raiz de teste, válido até "))
        << texto;
    EXPECT_EQ(std::string::npos, texto.find("senha-alfa"));

    DFeDocumentos("nfe", kAlfa, 2);
    auto svc = f.Iniciado({}, TarefasPadrao());
    UsaServidorDFe(svc->ambiente().instalacao);
    ProcessaDistribuicaoDFe(svc->Contexto());
    EXPECT_EQ(2u, Arquivos(pasta).size());
    auto [listou, lista] = Lumbra(f, "/CERTIFICADOS", "");
    EXPECT_EQ(0, listou);
    EXPECT_NE(lista.find("Empresa 11222333000181 (UF 35), documentos em " + pasta + "\n  EMPRESA ALFA LTDA:11222333000181, válido até "),
              std::string::npos)
        << lista;
    EXPECT_NE(lista.find("  NF-e: última consulta em "), std::string::npos) << lista;
    EXPECT_NE(lista.find(", 138 - Documento localizado, NSU 000000000000002\n"), std::string::npos) << lista;
    EXPECT_EQ(std::string::npos, lista.find("senha-alfa"));
}

// A company whose municipality does not share its NFS-e is turned off from the console: its NF-e
// are still asked for, the others' NFS-e too; a branch is asked for by its own CNPJ.
TEST(CertificadoNoConsole, TheNfseOfACompanyAreTurnedOffAndOnAgain) {
    ResetServerData();
    DFeReset();
    ServiceFixture f(true);
    const std::string kFilial = "11222333000262";
    for (const auto& cnpj : {kAlfa, kFilial}) {
        fs::create_directories(f.dir.folder() + "docs-" + cnpj);
        auto c = CertificadoDeTeste("alfa", cnpj);
        c.pasta = f.dir.folder() + "docs-" + cnpj;
        GravaCertificadoEmpresa(f.dir.folder(), c);
        DFeDocumentos("nfse", cnpj, 2);
    }
    DFeDocumentos("nfe", kAlfa, 1);

    EXPECT_EQ(1, Lumbra(f, "/NFSE " + kAlfa + " TALVEZ", "").first);
    EXPECT_EQ(1, Lumbra(f, "/NFSE " + kBeta + " NAO", "").first) << "a company without a certificate";
    auto [desligou, texto] = Lumbra(f, "/NFSE 11.222.333/0001-81 nao", "");
    EXPECT_EQ(0, desligou) << texto;
    EXPECT_NE(Lumbra(f, "/CERTIFICADOS", "").second.find("Empresa 11222333000181 (UF 35), documentos em " + f.dir.folder() + "docs-" +
                                                          kAlfa),
              std::string::npos);
    EXPECT_NE(Lumbra(f, "/CERTIFICADOS", "").second.find("  NFS-e: desligada para esta empresa\n"), std::string::npos);

    auto svc = f.Iniciado({}, TarefasPadrao());
    UsaServidorDFe(svc->ambiente().instalacao);
    ProcessaDistribuicaoDFe(svc->Contexto());
    EXPECT_TRUE(PedidosNFSe(kAlfa).empty());
    EXPECT_EQ(1u, Distribuicao::Pedidos(kAlfa, "nfe").size());
    EXPECT_EQ(1u, Arquivos(f.dir.folder() + "docs-" + kAlfa).size());
    ASSERT_EQ(1u, PedidosNFSe(kFilial).size());
    EXPECT_EQ("/contribuintes/DFe/0?lote=true&cnpjConsulta=11222333000262", DFePedidos().back()["url"]);
    EXPECT_EQ(2u, Arquivos(f.dir.folder() + "docs-" + kFilial).size());

    // A new certificate keeps the choice; SIM turns it back on.
    const std::string pfx = TestDFe().dir + "/alfa.pfx";
    EXPECT_EQ(0, Lumbra(f, "/CERTIFICADO " + kAlfa + " '" + pfx + "' 35 '" + f.dir.folder() + "docs-" + kAlfa + "'", "senha-alfa").first);
    EXPECT_FALSE(CertificadoDaEmpresa(f.dir.folder(), kAlfa)->nfse);
    EXPECT_EQ(0, Lumbra(f, "/NFSE " + kAlfa + " SIM", "").first);
    EXPECT_TRUE(CertificadoDaEmpresa(f.dir.folder(), kAlfa)->nfse);
    ProcessaDistribuicaoDFe(svc->Contexto());
    EXPECT_EQ((std::vector<std::string>{"0"}), PedidosNFSe(kAlfa));
    EXPECT_EQ(3u, Arquivos(f.dir.folder() + "docs-" + kAlfa).size());
}

TEST(CertificadosEmpresas, OnlyACertificateOfTheCompanysRootThatOpensAndIsValidIsKeptAndNeverInClear) {
    const auto agora = Relogio::now();
    const struct {
        const char* caso;
        std::string nome, cnpj, senha;
        const char* erro;  // nullptr: accepted
    } casos[] = {
        {"modern PFX", "alfa", kAlfa, "senha-alfa", nullptr},
        {"old Windows export (RC2-40)", "alfa-legado", kAlfa, "senha-alfa-legado", nullptr},
        {"a branch of the same root", "alfa", "11222333000262", "senha-alfa", nullptr},
        {"wrong password", "alfa", kAlfa, "senha-errada", "Senha do certificado incorreta"},
        {"another company's", "beta", kAlfa, "senha-beta", "O certificado é do CNPJ 44555666000177, que não é da empresa 11222333000181"},
        {"a person's certificate", "semcnpj", kAlfa, "senha-semcnpj", "não informa um CNPJ"},
        {"not a certificate", "", kAlfa, "x", "O arquivo não é um certificado digital A1"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        CertificadoEmpresa e;
        e.cnpj = c.cnpj;
        e.uf = "35";
        e.senha = c.senha;
        e.pfx = c.nome.empty() ? std::string("<nota/>") : ReadFileBytes(TestDFe().dir + "/" + c.nome + ".pfx");
        try {
            const DadosCertificado d = ConfereCertificado(e, agora);
            EXPECT_EQ(nullptr, c.erro) << "accepted";
            EXPECT_TRUE(d.titular.starts_with("EMPRESA ALFA LTDA")) << d.titular;
            EXPECT_EQ(kAlfa, d.cnpj);
            EXPECT_EQ("Raiz de teste", d.emissor);
            EXPECT_GT(DiasDeValidade(d, agora), 700);
        } catch (const ErroCertificado& erro) {
            ASSERT_NE(nullptr, c.erro) << erro.what();
            EXPECT_NE(std::string(erro.what()).find(c.erro), std::string::npos) << erro.what();
            EXPECT_EQ(std::string(erro.what()).find(c.senha), std::string::npos);
        }
    }
    auto beta = CertificadoDeTeste("beta", kBeta);
    EXPECT_THROW(ConfereCertificado(beta, agora + 24h * 21), ErroCertificado);

    TempDir dir;
    auto alfa = CertificadoDeTeste("alfa-legado", kAlfa);
    alfa.pasta = "/srv/notas/alfa";
    GravaCertificadoEmpresa(dir.folder(), alfa);
    const std::string guardado = ReadFileBytes(dir.path() / kPastaCertificados / (kAlfa + ".cfg"));
    EXPECT_EQ(std::string::npos, guardado.find("senha-alfa"));
    EXPECT_EQ(std::string::npos, guardado.find(alfa.pfx.substr(100, 40)));
    const auto lido = CertificadoDaEmpresa(dir.folder(), kAlfa);
    ASSERT_TRUE(lido);
    EXPECT_EQ(alfa.pfx, lido->pfx);
    EXPECT_EQ(alfa.senha, lido->senha);
    EXPECT_EQ("35", lido->uf);
    EXPECT_EQ(alfa.pasta, lido->pasta);
    std::vector<std::string> erros;
    dir.Write(std::string(kPastaCertificados) + "/" + kBeta + ".cfg", "cnpj=" + kBeta + "\r\npfx=LMP1:danificado\r\n");
    const auto todos = CertificadosEmpresas(dir.folder(), [&](const std::string& e) { erros.push_back(e); });
    ASSERT_EQ(1u, todos.size());
    ASSERT_EQ(1u, erros.size());
    EXPECT_NE(erros[0].find(kBeta + ".cfg não pôde ser lido"), std::string::npos) << erros[0];
}

}  // namespace
}  // namespace lumbra::test
