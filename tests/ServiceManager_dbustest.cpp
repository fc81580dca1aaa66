// The Linux service manager against a real D-Bus: a private bus with a stand-in for systemd's
// manager on it, reached through DBUS_SYSTEM_BUS_ADDRESS as the programs reach the real one.

#include "common/ServiceControl.h"
#include "common/platform/ServiceManager.h"

#include "support/SystemdSimulado.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lumbra {
namespace {

using test::SystemdSimulado;
using test::TestDBus;

const std::string kUnidade = "LMSvc.service";

// A state by its code, as the updater logs it; the progress and the expected wait of a pending one.
SituacaoServico St(std::uint32_t estado, std::uint32_t progresso = 0, std::uint32_t esperaMs = 0) {
    return {static_cast<EstadoServico>(estado), progresso, esperaMs};
}

std::string Texto(const SituacaoServico& s) {
    return std::to_string(static_cast<std::uint32_t>(s.estado)) + "/" + std::to_string(s.progresso) + "/" +
           std::to_string(s.esperaMs);
}

class ServiceManagerDBus : public ::testing::Test {
protected:
    void SetUp() override {
        UsaBarramento(TestDBus().comSystemd);
        systemd.Limpa();
    }
    static void UsaBarramento(const std::string& endereco) {
        ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", endereco.c_str(), 1), 0);
    }
    std::unique_ptr<ServiceHandle> Abre(std::uint32_t direitos) {
        auto sessao = scm->Open("");
        return sessao ? sessao->OpenService(kNomeServicoCaptura, direitos) : nullptr;
    }

    SystemdSimulado systemd;
    // This computer's manager, except that a pause lets the stand-in play its next step instead of
    // letting time pass.
    std::vector<std::uint32_t> pausas;
    std::unique_ptr<ServiceManager> scm = CriaServiceManagerDoSistema([this](std::uint32_t ms) {
        pausas.push_back(ms);
        systemd.Avanca();
    });
    std::vector<std::string> linhas;
    ServiceControl cliente{*scm, [this](const std::string& l) { linhas.push_back(l); }};
};

// A unit that is not installed, masked or broken cannot be opened, whatever the rights; the client
// then answers false, false and 0, and asks systemd for nothing.
TEST_F(ServiceManagerDBus, AUnitThatIsNotLoadedCannotBeOpened) {
    for (const char* carga : {"", "not-found", "masked", "error"}) {
        SCOPED_TRACE(carga);
        systemd.Limpa();
        if (*carga) systemd.AdicionaUnidade(kUnidade, carga, "inactive");
        for (std::uint32_t direitos : {kDireitoConsulta, kDireitoIniciar, kDireitoParar})
            EXPECT_EQ(Abre(direitos), nullptr);
        EXPECT_FALSE(cliente.ServiceStart("", kNomeServicoCaptura));
        EXPECT_FALSE(cliente.ServiceStop("", kNomeServicoCaptura));
        EXPECT_EQ(cliente.ServiceGetStatus("", kNomeServicoCaptura), EstadoServico::Desconhecido);
        EXPECT_TRUE(systemd.Pedidos().empty());
    }
    systemd.AdicionaUnidade(kUnidade, "loaded", "inactive");
    EXPECT_NE(Abre(kDireitoConsulta), nullptr);
}

// Each state of the unit, with and without a job, as the service manager's state code. While a job
// is queued or running the progress rises at every query and the expected wait is the short pause;
// with no job both are 0.
TEST_F(ServiceManagerDBus, StatesAndJobsMapToTheServiceStatus) {
    systemd.AdicionaUnidade(kUnidade, "loaded", "inactive");
    auto servico = Abre(kDireitoConsulta);
    ASSERT_NE(servico, nullptr);
    struct Caso {
        const char* ativo;
        const char* job;
        SituacaoServico esperado;
    };
    const std::vector<Caso> casos = {
        {"inactive", "", St(1)},
        {"inactive", "start", St(2, 1, 500)},  // a start queued, not yet begun
        {"activating", "start", St(2, 2, 500)},
        {"activating", "start", St(2, 3, 500)},
        {"active", "", St(4)},
        {"active", "stop", St(3, 1, 500)},     // a stop queued, not yet begun
        {"deactivating", "stop", St(3, 2, 500)},
        {"failed", "", St(1)},
        {"failed", "restart", St(2, 1, 500)},
        {"reloading", "reload", St(4, 2, 500)},
        {"inactive", "stop", St(1, 3, 500)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.ativo) + " " + c.job);
        systemd.DefineEstado(kUnidade, c.ativo, c.job);
        SituacaoServico lido;
        ASSERT_TRUE(servico->Query(lido));
        EXPECT_EQ(Texto(lido), Texto(c.esperado));
    }
    // A state this client does not know is a query that fails, and the record is left alone.
    systemd.DefineEstado(kUnidade, "maintenance", "");
    SituacaoServico lido = St(4, 9, 9);
    EXPECT_FALSE(servico->Query(lido));
    EXPECT_EQ(Texto(lido), "4/9/9");
}

TEST_F(ServiceManagerDBus, StartOfAStoppedUnitAsksSystemdAndFollowsTheJob) {
    for (const char* ativo : {"inactive", "failed"}) {
        SCOPED_TRACE(ativo);
        systemd.Limpa();
        systemd.AdicionaUnidade(kUnidade, "loaded", ativo);
        // The job is queued first, then the unit activates, then it runs.
        systemd.DefineRoteiro(kUnidade, "StartUnit", {{ativo, true}, {"activating", true}, {"active", false}});
        linhas.clear();
        pausas.clear();

        EXPECT_TRUE(cliente.ServiceStart("", kNomeServicoCaptura));
        EXPECT_EQ(systemd.Pedidos(), std::vector<std::string>{"StartUnit LMSvc.service replace"});
        EXPECT_EQ(pausas, (std::vector<std::uint32_t>{500, 500}));
        EXPECT_EQ(linhas, (std::vector<std::string>{"] LMUpd solicitou inicio do serviço Nostrel...",
                                                    "] Status do serviço, código 4"}));
        EXPECT_EQ(cliente.ServiceGetStatus("", kNomeServicoCaptura), EstadoServico::Rodando);
    }
}

TEST_F(ServiceManagerDBus, StartIsRefusedWhenItRunsOrSystemdRefuses) {
    struct Caso {
        const char* nome;
        const char* ativo;
        bool recusaJob;
        std::vector<std::string> pedidos;
    };
    const std::vector<Caso> casos = {
        {"active", "active", false, {}},
        {"reloading", "reloading", false, {}},
        {"systemd refuses the job", "inactive", true, {"StartUnit LMSvc.service replace"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        systemd.Limpa();
        systemd.AdicionaUnidade(kUnidade, "loaded", c.ativo);
        if (c.recusaJob) systemd.DefineRoteiro(kUnidade, "StartUnit", {});
        linhas.clear();

        EXPECT_FALSE(cliente.ServiceStart("", kNomeServicoCaptura));
        EXPECT_EQ(systemd.Pedidos(), c.pedidos);
        EXPECT_TRUE(pausas.empty());
        EXPECT_EQ(linhas, std::vector<std::string>{"] Status do serviço, código 0"});
    }
}

// A start whose service gives up ends as soon as the unit is failed, with its state.
TEST_F(ServiceManagerDBus, AStartThatFailsEndsWithTheStoppedState) {
    systemd.AdicionaUnidade(kUnidade, "loaded", "inactive");
    systemd.DefineRoteiro(kUnidade, "StartUnit", {{"activating", true}, {"failed", false}, {"active", false}});
    EXPECT_FALSE(cliente.ServiceStart("", kNomeServicoCaptura));
    EXPECT_EQ(pausas, std::vector<std::uint32_t>{500});
    EXPECT_EQ(linhas.back(), "] Status do serviço, código 1");
}

// Stopping a stopped unit asks systemd for nothing and reports state 1, so the client answers true.
TEST_F(ServiceManagerDBus, StopOfAStoppedUnitReportsStopped) {
    for (const char* ativo : {"inactive", "failed"}) {
        SCOPED_TRACE(ativo);
        systemd.Limpa();
        systemd.AdicionaUnidade(kUnidade, "loaded", ativo);
        auto servico = Abre(kDireitoParar);
        ASSERT_NE(servico, nullptr);
        SituacaoServico status;
        EXPECT_FALSE(servico->Stop(status));
        EXPECT_EQ(Texto(status), "1/0/0");
        servico.reset();

        linhas.clear();
        EXPECT_TRUE(cliente.ServiceStop("", kNomeServicoCaptura));
        EXPECT_TRUE(systemd.Pedidos().empty());
        EXPECT_TRUE(pausas.empty());
        EXPECT_EQ(linhas, (std::vector<std::string>{"] Iniciando parada do serviço LMSvc solicitado pelo LMUpd",
                                                    "] Status do serviço, código 1"}));
    }
}

TEST_F(ServiceManagerDBus, StopOfARunningUnitAsksSystemdAndFollowsTheJob) {
    systemd.AdicionaUnidade(kUnidade, "loaded", "active");
    systemd.DefineRoteiro(kUnidade, "StopUnit", {{"active", true}, {"deactivating", true}, {"inactive", false}});

    EXPECT_TRUE(cliente.ServiceStop("", kNomeServicoCaptura));
    EXPECT_EQ(systemd.Pedidos(), std::vector<std::string>{"StopUnit LMSvc.service replace"});
    EXPECT_EQ(pausas, (std::vector<std::uint32_t>{500, 500}));
    EXPECT_EQ(linhas, (std::vector<std::string>{"] Iniciando parada do serviço LMSvc solicitado pelo LMUpd",
                                                "] LMUpd solicitou parada do serviço Nostrel...",
                                                "] Status do serviço, código 1"}));
    EXPECT_EQ(cliente.ServiceGetStatus("", kNomeServicoCaptura), EstadoServico::Parado);
}

// A handle does only what its rights allow, as the Windows manager refuses it.
TEST_F(ServiceManagerDBus, AHandleDoesOnlyWhatItsRightsAllow) {
    systemd.AdicionaUnidade(kUnidade, "loaded", "inactive");
    auto consulta = Abre(kDireitoConsulta);
    ASSERT_NE(consulta, nullptr);
    EXPECT_FALSE(consulta->Start());
    systemd.DefineEstado(kUnidade, "active", "");
    SituacaoServico status;
    EXPECT_FALSE(consulta->Stop(status));
    EXPECT_EQ(status.estado, EstadoServico::Desconhecido);

    auto parar = Abre(kDireitoParar);
    ASSERT_NE(parar, nullptr);
    EXPECT_FALSE(parar->Start());
    EXPECT_TRUE(systemd.Pedidos().empty());
}

// No bus at the address, a bus with no service manager on it, or another computer: the manager
// cannot be opened, and the client answers false, false and 0 with its lines.
TEST_F(ServiceManagerDBus, AnUnreachableManagerCannotBeOpened) {
    systemd.AdicionaUnidade(kUnidade, "loaded", "active");
    ASSERT_NE(scm->Open(""), nullptr);
    EXPECT_EQ(scm->Open("outro-computador"), nullptr);

    for (const std::string& endereco : {TestDBus().inexistente, TestDBus().vazio}) {
        SCOPED_TRACE(endereco);
        UsaBarramento(endereco);
        linhas.clear();
        EXPECT_EQ(scm->Open(""), nullptr);
        EXPECT_FALSE(cliente.ServiceStart("", kNomeServicoCaptura));
        EXPECT_FALSE(cliente.ServiceStop("", kNomeServicoCaptura));
        EXPECT_EQ(cliente.ServiceGetStatus("", kNomeServicoCaptura), EstadoServico::Desconhecido);
        EXPECT_EQ(linhas, (std::vector<std::string>{"] Status do serviço, código 0",
                                                    "] Iniciando parada do serviço LMSvc solicitado pelo LMUpd",
                                                    "] Status do serviço, código 0"}));
    }
    EXPECT_TRUE(systemd.Pedidos().empty());
}

}  // namespace
}  // namespace lumbra
