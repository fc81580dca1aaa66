// The updater's pure logic: version comparison, the swap and restore of the program over a file
// system that can be made to fail, signatures, the single-instance lock, the timer's rhythm.

#include "common/AssinaturaVersao.h"
#include "common/CommandLine.h"
#include "common/Error.h"
#include "common/RegistroServicos.h"
#include "common/SystemdUnit.h"
#include "common/platform/SingleInstance.h"
#include "support/GerenciadorRoteirizado.h"
#include "support/TempDir.h"
#include "updater/ServicoAtualizador.h"
#include "updater/TrocaPrograma.h"
#include "updater/uLMUpd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

TEST(VersaoMaisNova, ComparesTheFourPartsAsNumbersMajorFirst) {
    struct Caso {
        const char* publicada;
        const char* instalada;
        bool nova;
    };
    for (const Caso& c : std::vector<Caso>{{"1.0.0.10", "1.0.0.9", true},  // digits 10010 sort before 1009
                                           {"1.0.0.9", "1.0.0.10", false},
                                           {"1.0.10.0", "1.0.9.99", true},
                                           {"2.0.0.0", "1.99.99.99", true},
                                           {"1.2.0.0", "1.10.0.0", false},
                                           {"1.0.0.1", "1.0.0.1", false},
                                           {"4294967295.0.0.0", "4294967294.9.9.9", true},
                                           {"1.0.0.2", "", true},          // no installed program
                                           {"", "1.0.0.1", false},         // no published version
                                           {"", "", false},
                                           // a published text that is not four numbers is never newer
                                           {"10012", "1.0.0.1", false},
                                           {"1.0.0", "0.0.0.1", false},
                                           {"1.0.0.2.0", "1.0.0.1", false},
                                           {"1.0.0.-2", "1.0.0.1", false},
                                           {"1.0.0.4294967296", "1.0.0.1", false},
                                           {"1..0.2", "1.0.0.1", false}})
        EXPECT_EQ(c.nova, VersaoMaisNova(c.publicada, c.instalada)) << c.publicada << " x " << c.instalada;
}

TEST(VersaoSoDigitos, AcceptsOnlyAsciiDigits) {
    for (const char* boa : {"1", "10012", "00000000000000000001"}) EXPECT_TRUE(VersaoSoDigitos(boa)) << boa;
    for (const char* ruim : {"", "1.0.0.13", "10012a", " 10012", "１"}) EXPECT_FALSE(VersaoSoDigitos(ruim)) << ruim;
}

// Files in memory; any operation on a named file can be made to fail.
class ArquivosEmMemoria : public ArquivosPrograma {
public:
    std::map<fs::path, std::string> conteudo;
    std::set<std::string> falha;  // "copia:<destino>", "renomeia:<destino>", "remove:<arquivo>"

    bool Existe(const fs::path& a) override { return conteudo.count(a) > 0; }
    std::unique_ptr<Gravacao> CriaPrograma(const fs::path& a) override {
        struct G : Gravacao {
            ArquivosEmMemoria& m;
            fs::path a;
            std::string bytes;
            G(ArquivosEmMemoria& dono, fs::path destino) : m(dono), a(std::move(destino)) {}
            void Grava(std::string_view b) override { bytes += b; }
            void Conclui() override { m.conteudo[a] = bytes; }
        };
        return std::make_unique<G>(*this, a);
    }
    void CopiaPrograma(const fs::path& de, const fs::path& para) override {
        if (falha.count("copia:" + para.string())) throw Error("Erro ao gravar o arquivo " + para.string() + ": No space left on device");
        conteudo.at(de);
        conteudo[para] = conteudo[de];
    }
    void Renomeia(const fs::path& de, const fs::path& para) override {
        if (falha.count("renomeia:" + para.string())) throw Error("Erro ao substituir o arquivo " + para.string() + ": Permission denied");
        conteudo[para] = conteudo.at(de);
        conteudo.erase(de);
    }
    void Remove(const fs::path& a) override {
        if (falha.count("remove:" + a.string())) throw Error("Erro ao apagar o arquivo " + a.string());
        conteudo.erase(a);
    }
    int RemoveSobras(const fs::path&) override { return 0; }
};

class TrocaTest : public ::testing::Test {
protected:
    CaminhosPrograma c = CaminhosNaPasta("/p");
    ArquivosEmMemoria fs_;
    std::vector<std::string> linhas;
    std::function<void(const std::string&)> log = [this](const std::string& l) { linhas.push_back(l); };
};

TEST_F(TrocaTest, KeepsTheProgramAsFallBackAndPutsTheNewOneInPlace) {
    fs_.conteudo = {{c.programa, "velho"}, {c.novo, "novo"}, {c.anterior, "mais velho"}};
    ResultadoTroca r = TrocaPrograma(fs_, c, log);
    EXPECT_TRUE(r.trocado);
    EXPECT_TRUE(r.haviaPrograma);
    EXPECT_EQ((std::map<fs::path, std::string>{{c.programa, "novo"}, {c.anterior, "velho"}}), fs_.conteudo);
    EXPECT_TRUE(linhas.empty());

    RestauraPrograma(fs_, c, r);
    EXPECT_EQ((std::map<fs::path, std::string>{{c.programa, "velho"}, {c.anterior, "velho"}}), fs_.conteudo);
}

TEST_F(TrocaTest, WithoutAProgramTheNewOneIsPutInPlaceAndARestoreRemovesIt) {
    fs_.conteudo = {{c.novo, "novo"}, {c.anterior, "de uma atualização antiga"}};
    ResultadoTroca r = TrocaPrograma(fs_, c, log);
    EXPECT_TRUE(r.trocado);
    EXPECT_FALSE(r.haviaPrograma);
    EXPECT_EQ("novo", fs_.conteudo.at(c.programa));
    EXPECT_EQ("de uma atualização antiga", fs_.conteudo.at(c.anterior));

    // The stale fall-back of an older update is not what ran before: it is not put in place.
    RestauraPrograma(fs_, c, r);
    EXPECT_EQ((std::map<fs::path, std::string>{{c.anterior, "de uma atualização antiga"}}), fs_.conteudo);
}

TEST_F(TrocaTest, AStepThatFailsLeavesTheProgramInPlaceAndSaysSo) {
    for (const std::string falha : {"copia:/p/lumbra.old", "renomeia:/p/lumbra"}) {
        SCOPED_TRACE(falha);
        linhas.clear();
        fs_.falha = {falha};
        fs_.conteudo = {{c.programa, "velho"}, {c.novo, "novo"}, {c.anterior, "mais velho"}};
        ResultadoTroca r = TrocaPrograma(fs_, c, log);
        EXPECT_FALSE(r.trocado);
        EXPECT_EQ("velho", fs_.conteudo.at(c.programa));
        EXPECT_FALSE(fs_.conteudo.count(c.novo));
        ASSERT_EQ(2u, linhas.size());
        EXPECT_EQ("] Erro na atualizacao de lumbra.exe", linhas[0]);
        EXPECT_NE(std::string::npos, linhas[1].find("Erro ao")) << linhas[1];
    }
}

TEST(EstadoTroca, ComesBackFromItsLinesAndNothingElseIsTakenForIt) {
    for (const EstadoTroca& e : {EstadoTroca{EstadoTroca::Etapa::Troca, "10012", true},
                                 EstadoTroca{EstadoTroca::Etapa::Volta, "7", false}}) {
        const EstadoTroca lido = EstadoDasLinhas(LinhasDoEstado(e));
        EXPECT_EQ(e.etapa, lido.etapa);
        EXPECT_EQ(e.versao, lido.versao);
        EXPECT_EQ(e.haviaPrograma, lido.haviaPrograma);
    }
    using L = std::vector<std::string>;
    for (const L& outro : {L{}, L{"troca", "10012"}, L{"parada", "10012", "1"}, L{"troca", "1.0.0.12", "1"},
                           L{"troca", "", "0"}, L{"volta", "10012", "sim"}, L{"troca", "10012", "1", ""}})
        EXPECT_THROW(EstadoDasLinhas(outro), Error) << ::testing::PrintToString(outro);
}

TEST(AssinaturaVersao, VerifiesOnlyTheSignedVersionAndBytesWithTheRightKey) {
    TempDir dir;
    const fs::path programa = dir.Write("p", std::string(300000, 'x') + "fim");
    const ParDeChaves chaves = GeraParDeChaves();
    const ParDeChaves outras = GeraParDeChaves();
    const std::string publica = DecodificaBase64(chaves.publica, kBytesChavePublica, "Chave pública");
    const std::string assinatura = DecodificaBase64(AssinaArquivo(programa, "10012", chaves.secreta), kBytesAssinatura, "Assinatura");
    EXPECT_EQ(chaves.publica, ChavePublicaDe(chaves.secreta));

    EXPECT_TRUE(ConfereArquivo(programa, "10012", assinatura, publica));
    // The version text is signed too: an old program cannot be replayed under a higher version,
    // nor a digit moved between the text and the bytes.
    EXPECT_FALSE(ConfereArquivo(programa, "10013", assinatura, publica));
    EXPECT_FALSE(ConfereArquivo(programa, "1001", assinatura, publica));
    EXPECT_FALSE(ConfereArquivo(programa, "10012", assinatura,
                                DecodificaBase64(outras.publica, kBytesChavePublica, "Chave pública")));
    const fs::path alterado = dir.Write("q", std::string(300000, 'x') + "fiM");
    EXPECT_FALSE(ConfereArquivo(alterado, "10012", assinatura, publica));
}

TEST(AssinaturaVersao, Base64OfTheWrongLengthOrFormIsRefusedWithItsLength) {
    try {
        DecodificaBase64(CodificaBase64(std::string(63, 'a')), kBytesAssinatura, "Assinatura");
        FAIL() << "aceitou 63 bytes";
    } catch (const Error& e) {
        EXPECT_STREQ("Assinatura inválida: tem 63 bytes, deveria ter 64", e.what());
    }
    EXPECT_THROW(DecodificaBase64(CodificaBase64(std::string(65, 'a')), kBytesAssinatura, "Assinatura"), Error);
    EXPECT_THROW(DecodificaBase64("não é base64!", kBytesAssinatura, "Assinatura"), Error);
    EXPECT_EQ(std::string(64, 'a'), DecodificaBase64(CodificaBase64(std::string(64, 'a')), kBytesAssinatura, "A"));
}

TEST(InstanciaUnica, ASecondHolderIsRefusedUntilTheFirstEnds) {
    const std::string nome = "lumbra-teste-" + std::to_string(::getpid());
    {
        auto primeira = AdquireInstanciaUnica(nome);
        ASSERT_NE(nullptr, primeira);
        // Another process, as a second copy of the program would be.
        const pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) _exit(AdquireInstanciaUnica(nome) == nullptr ? 0 : 1);
        int status = 0;
        ASSERT_EQ(filho, ::waitpid(filho, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a segunda cópia obteve a trava";
    }
    EXPECT_NE(nullptr, AdquireInstanciaUnica(nome));
    EXPECT_THROW(AdquireInstanciaUnica("../fora"), Error);
}

// A second running updater, started while another holds the computer's lock, ends before it does
// anything.
TEST(InstanciaUnica, ASecondRunningUpdaterEndsBeforeAnyWork) {
    TempDir dir;
    const fs::path programa = dir.path() / "lmupd";
    fs::copy_file(LUMBRA_LMUPD, programa);
    auto primeira = AdquireInstanciaUnica("LMUpd-291012");
    ASSERT_NE(nullptr, primeira) << "outra cópia do atualizador roda neste computador";
    const int status = std::system((programa.string() + " 2>" + (dir.path() / "erro.txt").string()).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status));
    EXPECT_EQ("lmupd: outra cópia do atualizador já está em execução neste computador; esta termina sem fazer nada\n",
              TempDir::Read(dir.path() / "erro.txt"));
    EXPECT_EQ((std::set<fs::path>{programa, dir.path() / "erro.txt"}),
              std::set<fs::path>(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

// The technician's check on a computer where the updater runs as a service: it runs beside it,
// and waits while the service's own cycle runs.
TEST(VerificacaoManual, RunsBesideTheRunningUpdaterAndWaitsForACycleUnderWay) {
    TempDir dir;
    const fs::path programa = dir.path() / "lmupd";
    fs::copy_file(LUMBRA_LMUPD, programa);
    const fs::path versao = dir.path() / "lumbra.ver";
    const fs::path saida = dir.path() / "saida.txt";
    const std::string comando = programa.string() + " /VERIFICAR >" + saida.string() + " 2>&1";
    const std::string conclusao =
        "Conclusão: LMPub.dat não tem o servidor, o usuário e a senha (registros cfg servername, loginuser e "
        "passuser): nada foi verificado; update.publickey ausente em LMInstall.cfg: nenhuma versão será "
        "instalada\n";

    auto servico = AdquireInstanciaUnica("LMUpd-291012");
    ASSERT_NE(nullptr, servico) << "outra cópia do atualizador roda neste computador";
    {
        SCOPED_TRACE("o serviço espera pelo próximo ciclo");
        const int status = std::system(comando.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << TempDir::Read(saida);
        EXPECT_TRUE(fs::exists(versao));  // the cycle ran
        EXPECT_EQ(conclusao, TempDir::Read(saida));
    }
    {
        SCOPED_TRACE("o serviço está no meio de um ciclo");
        fs::remove(versao);
        auto ciclo = AdquireInstanciaUnica(kTravaCicloAtualizador);
        ASSERT_NE(nullptr, ciclo);
        auto verificacao = std::async(std::launch::async, [&] { return std::system(comando.c_str()); });
        EXPECT_EQ(std::future_status::timeout, verificacao.wait_for(std::chrono::milliseconds(1500)))
            << TempDir::Read(saida);
        EXPECT_FALSE(fs::exists(versao)) << "a verificação rodou durante o ciclo do serviço";
        ciclo.reset();
        const int status = verificacao.get();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
        EXPECT_TRUE(fs::exists(versao));
        EXPECT_EQ("lmupd: o atualizador em execução está verificando agora; esta verificação começa quando a dele "
                  "terminar\n" + conclusao,
                  TempDir::Read(saida));
    }
}

// An updater with no settings in a throwaway folder: its cycle only writes lumbra.ver.
struct AtualizadorSemServidor {
    TempDir dir;
    GerenciadorRoteirizado servicos;
    TfrmPrincipal frm{Ambiente()};
    AtualizadorSemServidor() { frm.FormCreate(); }
    TfrmPrincipal::Ambiente Ambiente() {
        TfrmPrincipal::Ambiente ambiente;
        ambiente.programa = dir.path() / "lmupd";
        ambiente.servicos = &servicos;
        return ambiente;
    }
};

// The program's rhythm: nothing before the first 3-hour wait ends, then one cycle after each wait.
TEST(ExecutaAtualizador, RunsOneCycleAfterEachWholeIntervalAndNothingBefore) {
    AtualizadorSemServidor a;
    TempDir& dir = a.dir;
    TfrmPrincipal& frm = a.frm;

    struct Timer : TemporizadorAtualizador {
        TfrmPrincipal& frm;
        fs::path versao;
        std::vector<std::chrono::milliseconds> esperas;
        std::vector<bool> versaoExistia, timerLigado;
        Timer(TfrmPrincipal& f, fs::path v) : frm(f), versao(std::move(v)) {}
        bool Espera(std::chrono::milliseconds intervalo) override {
            esperas.push_back(intervalo);
            versaoExistia.push_back(fs::exists(versao));
            timerLigado.push_back(frm.TimerEnabled());
            return esperas.size() < 3;
        }
    } timer(frm, dir.path() / "lumbra.ver");
    ExecutaAtualizador(frm, timer);

    EXPECT_EQ(std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(10800000)), timer.esperas);
    // lumbra.ver is written by the first cycle, which comes only after the first wait.
    EXPECT_EQ((std::vector<bool>{false, true, true}), timer.versaoExistia);
    EXPECT_EQ((std::vector<bool>{true, true, true}), timer.timerLigado);
    // No settings: the server part is skipped and no line is logged.
    EXPECT_TRUE(frm.pArqLog.empty());
    EXPECT_TRUE(a.servicos.chamadas.empty());
}

// A check by hand that starts during the three-hour wait holds the cycle lock: the service's cycle
// waits for it a second at a time, and a stop that comes meanwhile ends the program without it.
TEST(ExecutaAtualizador, ACycleWaitsForACheckByHandAndAStopEndsTheWait) {
    for (const bool parar : {false, true}) {
        SCOPED_TRACE(parar ? "parada durante a espera" : "a verificação termina");
        AtualizadorSemServidor a;
        struct Timer : TemporizadorAtualizador {
            std::string nome = "lumbra-teste-ciclo-" + std::to_string(::getpid());
            std::unique_ptr<SingleInstance> verificacao;
            fs::path versao;
            bool parar = false;
            std::vector<std::chrono::milliseconds> esperas;
            std::vector<bool> versaoExistia;
            bool Espera(std::chrono::milliseconds intervalo) override {
                esperas.push_back(intervalo);
                versaoExistia.push_back(fs::exists(versao));
                if (esperas.size() == 1) {
                    verificacao = AdquireInstanciaUnica(nome);  // the check by hand starts
                    return verificacao != nullptr;
                }
                if (esperas.size() == 2) {
                    verificacao.reset();  // and ends
                    return !parar;
                }
                return false;
            }
        } timer;
        timer.versao = a.dir.path() / "lumbra.ver";
        timer.parar = parar;
        ExecutaAtualizador(a.frm, timer, timer.nome);
        using std::chrono::milliseconds;
        const milliseconds tres(10800000), segundo(1000);
        if (parar) {
            EXPECT_EQ((std::vector<milliseconds>{tres, segundo}), timer.esperas);
            EXPECT_FALSE(fs::exists(timer.versao));
        } else {
            EXPECT_EQ((std::vector<milliseconds>{tres, segundo, tres}), timer.esperas);
            EXPECT_EQ((std::vector<bool>{false, false, true}), timer.versaoExistia);
        }
    }
}

// As a service: a stop request ends the three-hour wait at once, and one that came before the wait
// (during a cycle) ends the next wait; no cycle runs after it either way.
TEST(ServicoAtualizador, AStopRequestEndsTheWaitWithoutACycle) {
    for (const bool antes : {false, true}) {
        SCOPED_TRACE(antes ? "pedido antes da espera" : "pedido durante a espera");
        AtualizadorSemServidor a;
        ServicoAtualizador servico(a.frm);
        if (antes) servico.Pede(PedidoServico::Parar);

        int prontos = 0;
        auto fim = std::async(std::launch::async, [&] { servico.Executa([&] { ++prontos; }); });
        if (!antes) {
            // A pause or a continue is no reason to end.
            servico.Pede(PedidoServico::Pausar);
            EXPECT_EQ(std::future_status::timeout, fim.wait_for(std::chrono::milliseconds(200)));
            servico.Pede(PedidoServico::Parar);
        }
        ASSERT_EQ(std::future_status::ready, fim.wait_for(std::chrono::seconds(10)));
        EXPECT_EQ(1, prontos);
        EXPECT_FALSE(fs::exists(a.dir.path() / "lumbra.ver"));  // the first cycle would have written it
    }
}

// The program in the foreground (as systemd runs LMUpd.service): SIGTERM during its wait ends it at
// once, with exit status 0.
TEST(ServicoAtualizador, TheProgramEndsPromptlyOnSigterm) {
    TempDir dir;
    const fs::path programa = dir.path() / "lmupd";
    fs::copy_file(LUMBRA_LMUPD, programa);
    std::string caminho = programa.string();
    char* argv[] = {caminho.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, caminho.c_str(), nullptr, nullptr, argv, environ));
    // Once it takes SIGTERM as its stop request, it has reached its wait (or is about to).
    const auto bloqueiaSigterm = [&] {
        std::ifstream estado("/proc/" + std::to_string(pid) + "/status");
        for (std::string linha; std::getline(estado, linha);)
            if (linha.rfind("SigBlk:", 0) == 0) return (std::stoull(linha.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        return 0ull;
    };
    for (int i = 0; i < 600 && !bloqueiaSigterm(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto pedido = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - pedido, std::chrono::seconds(5));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(fs::exists(dir.path() / "lumbra.ver"));
}

TEST(OpcoesAtualizador, SwitchesOfTheUpdater) {
    EXPECT_TRUE(LeOpcoes({"/VERIFICAR"}).verificar);
    EXPECT_TRUE(LeOpcoes({"-verificar"}).verificar);
    for (const char* ajuda : {"--help", "/?", "/help"}) EXPECT_TRUE(LeOpcoes({ajuda}).ajuda) << ajuda;
    const OpcoesServico nenhuma = LeOpcoes({"verificar", "/outra"});
    EXPECT_FALSE(nenhuma.verificar || nenhuma.ajuda || nenhuma.instalar);
}

TEST(UnidadeAtualizador, RunsTheProgramAfterTheCaptureService) {
    const std::string unidade = UnidadeSystemd(RegistroAtualizador("/opt/lumbra/lmupd"));
    EXPECT_EQ("[Unit]\n"
              "Description=Quorvane - atualizador\n"
              "Wants=network-online.target\n"
              "After=network-online.target LMSvc.service\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=/opt/lumbra/lmupd\n"
              "WorkingDirectory=/opt/lumbra\n"
              "TimeoutStopSec=20min\n"
              "Restart=on-failure\n"
              "RestartSec=60\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n",
              unidade);
    EXPECT_THROW(UnidadeSystemd(RegistroAtualizador("/opt/lumbra dir/lmupd")), Error);
}

}  // namespace
}  // namespace lumbra::test
