// The updater killed (SIGKILL) at each step of a real update, and started again: the replacement
// is finished or undone at once, before its first three-hour wait, and the service runs.

#include "common/AssinaturaVersao.h"
#include "common/DailyLog.h"
#include "common/InstallSettings.h"
#include "common/ProgramFiles.h"
#include "common/TextCodec.h"
#include "support/ServiceFixture.h"
#include "support/ServicoEmArquivo.h"
#include "support/TestServers.h"
#include "updater/uLMUpd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

const std::string kEmail = "contador@escritorio.com.br";
const std::string kSenha = "s3nh@";

// Where the run is killed: the `vez`-th call of an operation, before it, halfway through (a copy:
// half the bytes written to its temporary) or after it. Operations: "parar", "iniciar", and the
// file steps "copia <destination>", "renomeia <destination>", "remove <file>".
struct PontoDeMorte {
    enum Momento { Antes, Meio, Depois };
    std::string operacao;
    int vez = 1;
    Momento quando = Antes;
};

class Morte {
public:
    explicit Morte(PontoDeMorte ponto) : ponto_(std::move(ponto)) {}
    // Counts the call at `Antes`; kills this process at the chosen point.
    void Passa(const std::string& operacao, PontoDeMorte::Momento quando) {
        if (operacao != ponto_.operacao) return;
        if (quando == PontoDeMorte::Antes) ++vezes_;
        if (vezes_ == ponto_.vez && quando == ponto_.quando) ::kill(::getpid(), SIGKILL);
    }

private:
    PontoDeMorte ponto_;
    int vezes_ = 0;
};

// The real file system, each step passing the kill point first, halfway and after.
class ArquivosQueMorrem : public ArquivosPrograma {
public:
    explicit ArquivosQueMorrem(Morte& morte) : morte_(morte) {}

    bool Existe(const fs::path& a) override { return real_->Existe(a); }
    std::unique_ptr<Gravacao> CriaPrograma(const fs::path& a) override { return real_->CriaPrograma(a); }
    void CopiaPrograma(const fs::path& de, const fs::path& para) override {
        const std::string op = "copia " + para.filename().string();
        morte_.Passa(op, PontoDeMorte::Antes);
        {
            // What the real copy has written halfway: half the bytes in its temporary.
            const std::string bytes = TempDir::Read(de);
            auto metade = real_->CriaPrograma(para);
            metade->Grava(std::string_view(bytes).substr(0, bytes.size() / 2));
            morte_.Passa(op, PontoDeMorte::Meio);
        }
        real_->CopiaPrograma(de, para);
        morte_.Passa(op, PontoDeMorte::Depois);
    }
    void Renomeia(const fs::path& de, const fs::path& para) override {
        const std::string op = "renomeia " + para.filename().string();
        morte_.Passa(op, PontoDeMorte::Antes);
        real_->Renomeia(de, para);
        morte_.Passa(op, PontoDeMorte::Depois);
    }
    void Remove(const fs::path& a) override {
        const std::string op = "remove " + a.filename().string();
        morte_.Passa(op, PontoDeMorte::Antes);
        real_->Remove(a);
        morte_.Passa(op, PontoDeMorte::Depois);
    }
    int RemoveSobras(const fs::path& a) override { return real_->RemoveSobras(a); }

private:
    Morte& morte_;
    std::unique_ptr<ArquivosPrograma> real_ = ArquivosDoSistema();
};

std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) h += {d[c >> 4], d[c & 15]};
    return h;
}

class AtualizacaoInterrompida : public ::testing::Test {
protected:
    TempDir dir, gerenciador;
    ParDeChaves chaves = GeraParDeChaves();
    std::string v1001 = TempDir::Read(LUMBRA_PROGRAMA_1001);
    std::string v1002 = TempDir::Read(LUMBRA_PROGRAMA_1002);
    std::string v1003 = TempDir::Read(LUMBRA_PROGRAMA_1003);  // does not start
    InstallSettings instalacao;

    void SetUp() override {
        ResetServerData();
        CadastraUsuarioTeste(kEmail, kSenha, "A");
        dir.Write(kProgramaServico, v1001);
        WriteTextFileAtomic(dir.path() / "LMPub.dat", ServiceFixture::Cfg(kEmail, kSenha));
        instalacao.dbUser = TestMariaDb().svcUser;
        instalacao.dbPassword = TestMariaDb().svcPassword;
        instalacao.dbPort = TestMariaDb().port;
        instalacao.dbCaFile = TestMariaDb().caFile;
        instalacao.updatePublicKey = chaves.publica;
        Servicos().DefineEstado(EstadoServico::Rodando);
    }

    ServicoEmArquivo Servicos() const { return {dir.path() / kProgramaServico, gerenciador.path(), v1003}; }

    void Publica(const std::string& versao, const char* programa) {
        const std::string bytes = TempDir::Read(programa);
        AdminExec("insert into sped0000.lmvers (versao,arquivo,assinatura,versao_maior,versao_menor,versao_revisao,"
                  "versao_compilacao) values ('" + versao + "',x'" + Hex(bytes) + "','" +
                  AssinaArquivo(programa, versao, chaves.secreta) + "'," + PartesDaVersaoSql(bytes) + ")");
    }

    TfrmPrincipal::Ambiente Ambiente(ServiceManager& servicos, ArquivosPrograma* arquivos) const {
        TfrmPrincipal::Ambiente a;
        a.programa = dir.path() / kProgramaAtualizador;
        a.instalacao = instalacao;
        a.servicos = &servicos;
        a.arquivos = arquivos;
        return a;
    }

    // One update cycle in a child process, killed at `ponto`; fails unless it died there.
    void MataCicloEm(const PontoDeMorte& ponto) {
        const pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            Morte morte(ponto);
            ServicoEmArquivo servicos = Servicos();
            servicos.gancho = [&](const std::string& pedido, bool depois) {
                morte.Passa(pedido, depois ? PontoDeMorte::Depois : PontoDeMorte::Antes);
            };
            ArquivosQueMorrem arquivos(morte);
            TfrmPrincipal frm(Ambiente(servicos.Gerenciador(), &arquivos));
            frm.FormCreate();
            frm.TimerTimer();
            ::_exit(0);  // the cycle ended without passing the point
        }
        int status = 0;
        ASSERT_EQ(filho, ::waitpid(filho, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "o ciclo não passou por " << ponto.operacao;
    }

    std::set<std::string> Arquivos() const {
        std::set<std::string> nomes;
        for (const auto& e : fs::directory_iterator(dir.path())) nomes.insert(e.path().filename().string());
        return nomes;
    }
};

// The updater started again: the service's state when it begins its first three-hour wait.
struct Reinicio : TemporizadorAtualizador {
    const ServicoEmArquivo& servicos;
    EstadoServico estadoNaEspera = EstadoServico::Desconhecido;
    explicit Reinicio(const ServicoEmArquivo& s) : servicos(s) {}
    bool Espera(std::chrono::milliseconds) override {
        estadoNaEspera = servicos.Estado();
        return false;
    }
};

TEST_F(AtualizacaoInterrompida, AKilledUpdateIsFinishedOrUndoneAtTheNextStartAndTheServiceRuns) {
    struct Caso {
        const char* nome;
        const char* publicada;  // 1002 starts, 1003 does not
        PontoDeMorte ponto;
        EstadoServico estadoDepoisDaMorte;
        const std::string& programaNoFim;
        std::vector<std::string> pedidosAoRetomar;
        bool recusada;  // lumbra.recusada names the published version at the end
        bool noCiclo = false;  // taken up by a cycle of an updater that kept running, not by a start
    };
    using P = PontoDeMorte;
    const std::vector<Caso> casos = {
        {"antes da parada", "1002", {"parar", 1, P::Antes}, EstadoServico::Rodando, v1001, {}, false},
        {"depois da parada, antes da troca", "1002", {"parar", 1, P::Depois}, EstadoServico::Parado, v1001, {"iniciar"}, false},
        {"no meio da cópia para lumbra.old", "1002", {"copia lumbra.old", 1, P::Meio}, EstadoServico::Parado, v1001, {"iniciar"}, false},
        {"depois da troca, antes do início", "1002", {"renomeia " + std::string(kProgramaServico), 1, P::Depois},
         EstadoServico::Parado, v1002, {"iniciar"}, false},
        {"depois da troca, antes do início; retomada num ciclo", "1002",
         {"renomeia " + std::string(kProgramaServico), 1, P::Depois}, EstadoServico::Parado, v1002, {"iniciar"}, false, true},
        {"depois do início, antes de apagar o registro", "1002", {"iniciar", 1, P::Depois}, EstadoServico::Rodando, v1002, {}, false},
        {"na volta, depois de gravar lumbra.recusada", "1003", {"remove lumbra.new", 1, P::Antes}, EstadoServico::Parado, v1001,
         {"iniciar"}, true},
        {"na volta, no meio da cópia de lumbra.old", "1003", {"copia " + std::string(kProgramaServico), 1, P::Meio},
         EstadoServico::Parado, v1001, {"iniciar"}, true},
        {"na volta, antes de iniciar a versão anterior", "1003", {"iniciar", 2, P::Antes}, EstadoServico::Parado, v1001,
         {"iniciar"}, true},
        {"depois da troca por uma versão que não inicia", "1003", {"renomeia " + std::string(kProgramaServico), 1, P::Depois},
         EstadoServico::Parado, v1001, {"iniciar", "iniciar"}, true},
    };
    const std::set<std::string> limpos = {kProgramaServico, kProgramaServicoAnterior, "LMPub.dat", "lumbra.ver"};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        AdminExec("delete from sped0000.lmvers");
        Publica(c.publicada, c.publicada == std::string("1002") ? LUMBRA_PROGRAMA_1002 : LUMBRA_PROGRAMA_1003);
        for (const std::string& nome : Arquivos()) {
            if (nome != "LMPub.dat") fs::remove(dir.path() / nome);
        }
        dir.Write(kProgramaServico, v1001);
        fs::remove(gerenciador.path() / "servico.pedidos");
        Servicos().DefineEstado(EstadoServico::Rodando);

        MataCicloEm(c.ponto);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(c.estadoDepoisDaMorte, Servicos().Estado());
        EXPECT_TRUE(fs::exists(dir.path() / kArquivoTrocaEmAndamento));
        const std::size_t pedidosAntes = Servicos().Pedidos().size();

        // The updater starts again and goes to its first wait, or runs a cycle.
        ServicoEmArquivo servicos = Servicos();
        TfrmPrincipal frm(Ambiente(servicos.Gerenciador(), nullptr));
        frm.FormCreate();
        if (c.noCiclo) {
            frm.TimerTimer();
            EXPECT_EQ(EstadoServico::Rodando, servicos.Estado());
        } else {
            Reinicio reinicio(servicos);
            ExecutaAtualizador(frm, reinicio);
            EXPECT_EQ(EstadoServico::Rodando, reinicio.estadoNaEspera);
        }
        const std::vector<std::string> pedidos = Servicos().Pedidos();
        EXPECT_EQ(c.pedidosAoRetomar, std::vector<std::string>(pedidos.begin() + static_cast<std::ptrdiff_t>(pedidosAntes), pedidos.end()));
        EXPECT_TRUE(TempDir::Read(dir.path() / kProgramaServico) == c.programaNoFim) << "o programa no lugar não é o esperado";
        std::set<std::string> esperados = limpos;
        if (c.recusada) esperados.insert(kArquivoVersaoRecusada);
        // The day's log holds the lines of both runs; no lumbra.new, temporary or record is left.
        std::set<std::string> arquivos = Arquivos();
        for (auto it = arquivos.begin(); it != arquivos.end();) it = it->rfind("LMSrv", 0) == 0 ? arquivos.erase(it) : std::next(it);
        if (!fs::exists(dir.path() / kProgramaServicoAnterior)) esperados.erase(kProgramaServicoAnterior);
        EXPECT_EQ(esperados, arquivos);
        std::string log;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("LMSrv", 0) == 0) log += TempDir::Read(e.path());
        EXPECT_NE(std::string::npos, log.find("] A atualiza\xE7\xE3o para a vers\xE3o " + std::string(c.publicada) +
                                              " foi interrompida antes do fim; retomando\r\n"))
            << log;
        if (c.recusada) {
            EXPECT_EQ(std::vector<std::string>{c.publicada}, ReadTextLines(dir.path() / kArquivoVersaoRecusada));
        }
    }
}

}  // namespace
}  // namespace lumbra::test
