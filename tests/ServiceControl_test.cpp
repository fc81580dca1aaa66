// The service control client over a scripted service manager: results, pauses, rights, handles
// closed, and the updater's lines.

#include "common/ServiceControl.h"

#include "support/ScriptedServiceManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumbra {
namespace {

using test::ScriptedService;
using test::ScriptedServiceManager;

constexpr std::uint32_t kMinuto = 60 * 1000;

ServiceStatus St(std::uint32_t estado, std::uint32_t checkpoint = 0, std::uint32_t hint = 0) {
    return {estado, checkpoint, hint};
}

const std::string kInicioPedido = "] LMUpd solicitou inicio do serviço Nostrel...";
const std::string kParadaIniciada = "] Iniciando parada do serviço LMSvc solicitado pelo LMUpd";
const std::string kParadaPedida = "] LMUpd solicitou parada do serviço Nostrel...";
std::string LinhaStatus(std::uint32_t codigo) { return "] Status do serviço, código " + std::to_string(codigo); }

// One call of the client with the updater's log, and what it left behind.
struct Resultado {
    std::uint32_t valor = 0;
    std::vector<std::string> linhas;
};

struct Caso {
    const char* nome;
    std::optional<ScriptedService> servico;  // nullopt: not installed
    bool abre;
    bool esperado;
    std::uint32_t codigo;                   // last state read, as logged
    std::vector<std::uint32_t> pausas;
    bool pediu;                             // the "solicitou" line is written (the wait was reached)
};

ScriptedService Consultas(std::vector<std::optional<ServiceStatus>> consultas) {
    ScriptedService s;
    s.consultas = std::move(consultas);
    return s;
}

ScriptedService InicioRecusado() {
    ScriptedService s = Consultas({St(kServicoRodando)});
    s.aceitaInicio = false;
    return s;
}

ScriptedService Parada(std::optional<ServiceStatus> preenche, bool aceita,
                       std::vector<std::optional<ServiceStatus>> consultas = {}) {
    ScriptedService s = Consultas(std::move(consultas));
    s.aceitaParada = aceita;
    s.statusDaParada = preenche;
    return s;
}

using Operacao = bool (ServiceControl::*)(const std::string&, const std::string&);

// Runs the operation once per case with the updater's log, and checks the result, the pauses, that
// no handle stays open, and the lines: `primeiras`, then `pedido` when the wait was reached, then
// the one status line.
void ConfereCasos(const std::vector<Caso>& casos, Operacao operacao, const std::vector<std::string>& primeiras,
                  const std::string& pedido) {
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ScriptedServiceManager scm;
        scm.abre = c.abre;
        if (c.servico) scm.servicos[kNomeServicoCaptura] = *c.servico;
        std::vector<std::string> linhas;
        ServiceControl cliente(scm, [&](const std::string& l) { linhas.push_back(l); });

        EXPECT_EQ((cliente.*operacao)("", kNomeServicoCaptura), c.esperado);
        EXPECT_EQ(scm.pausas, c.pausas);
        EXPECT_EQ(scm.abertos, 0);
        std::vector<std::string> esperadas = primeiras;
        if (c.pediu) esperadas.push_back(pedido);
        esperadas.push_back(LinhaStatus(c.codigo));
        EXPECT_EQ(linhas, esperadas);
    }
}

TEST(ServiceControl, StartFollowsTheServiceUntilRunningOrItGivesUp) {
    const std::vector<Caso> casos = {
        {"running at the first query: no pause", Consultas({St(4)}), true, true, 4, {}, true},
        {"already running: the start is refused, no wait", InicioRecusado(), true, false, 0, {}, false},
        {"rising checkpoint: one hint at a time",
         Consultas({St(2, 1, 300), St(2, 2, 400), St(4)}), true, true, 4, {300, 400}, true},
        {"equal checkpoint goes on waiting",
         Consultas({St(2, 3, 50), St(2, 3, 50), St(4)}), true, true, 4, {50, 50}, true},
        {"falling checkpoint ends the wait",
         Consultas({St(2, 5, 200), St(2, 1, 200), St(4)}), true, false, 2, {200}, true},
        {"stopped during its start with hint 0: ends at once",
         Consultas({St(2, 0, 1000), St(1, 0, 0)}), true, false, 1, {1000}, true},
        {"a failing query during the wait keeps the state read before",
         Consultas({St(2, 1, 100), std::nullopt}), true, false, 2, {100}, true},
        {"the query after the start fails", Consultas({std::nullopt}), true, false, 0, {}, false},
        {"not installed", std::nullopt, true, false, 0, {}, false},
        {"manager cannot be opened", Consultas({St(4)}), false, false, 0, {}, false},
    };
    ConfereCasos(casos, &ServiceControl::ServiceStart, {}, kInicioPedido);
}

TEST(ServiceControl, StopFollowsTheServiceUntilStoppedOrItGivesUp) {
    const std::vector<Caso> casos = {
        {"already stopped: the refused stop reports state 1", Parada(St(1), false), true, true, 1, {}, false},
        {"refused without a status (rights refused)", Parada(std::nullopt, false), true, false, 0, {}, false},
        {"refused while stopping", Parada(St(3, 4, 500), false), true, false, 3, {}, false},
        {"stopped at the first query: no pause", Parada(St(3, 1, 500), true, {St(1)}), true, true, 1, {}, true},
        {"rising checkpoint: one hint at a time",
         Parada(St(3, 1, 500), true, {St(3, 1, 500), St(3, 2, 700), St(1)}), true, true, 1, {500, 700}, true},
        {"falling checkpoint ends the wait",
         Parada(St(3, 1, 500), true, {St(3, 6, 500), St(3, 0, 500), St(1)}), true, false, 3, {500}, true},
        {"running again during its stop: ends at once",
         Parada(St(3, 0, 500), true, {St(3, 0, 500), St(4)}), true, false, 4, {500}, true},
        {"the query after the stop fails", Parada(St(3, 1, 500), true, {std::nullopt}), true, false, 3, {}, false},
        {"not installed", std::nullopt, true, false, 0, {}, false},
        {"manager cannot be opened", Parada(St(1), false), false, false, 0, {}, false},
    };
    ConfereCasos(casos, &ServiceControl::ServiceStop, {kParadaIniciada}, kParadaPedida);
}

TEST(ServiceControl, GetStatusIsTheStateOrZero) {
    struct CasoStatus {
        const char* nome;
        std::optional<ScriptedService> servico;
        bool abre;
        std::uint32_t esperado;
    };
    const std::vector<CasoStatus> casos = {
        {"running", Consultas({St(4)}), true, 4},
        {"stop pending", Consultas({St(3, 2, 500)}), true, 3},
        {"query fails", Consultas({std::nullopt}), true, 0},
        {"not installed", std::nullopt, true, 0},
        {"manager cannot be opened", Consultas({St(4)}), false, 0},
    };
    for (const CasoStatus& c : casos) {
        SCOPED_TRACE(c.nome);
        ScriptedServiceManager scm;
        scm.abre = c.abre;
        if (c.servico) scm.servicos[kNomeServicoCaptura] = *c.servico;
        ServiceControl cliente(scm);
        EXPECT_EQ(cliente.ServiceGetStatus("", kNomeServicoCaptura), c.esperado);
        EXPECT_EQ(scm.abertos, 0);
        EXPECT_TRUE(scm.pausas.empty());
    }
}

// The empty machine name reaches the manager as empty text, each operation asks for exactly its
// rights, and the service handle closes before the manager's.
TEST(ServiceControl, AsksForTheLeastRightsAndClosesInOrder) {
    ScriptedServiceManager scm;
    scm.servicos[kNomeServicoCaptura] = Parada(St(3, 1, 250), true, {St(2, 1, 300), St(4)});
    ServiceControl cliente(scm);

    EXPECT_TRUE(cliente.ServiceStart("", kNomeServicoCaptura));
    EXPECT_EQ(scm.chamadas, (std::vector<std::string>{"Open ", "OpenService LMSvc 0x14", "Start", "Query",
                                                      "Sleep 300", "Query", "CloseService LMSvc", "Close"}));

    scm.chamadas.clear();
    scm.servicos[kNomeServicoCaptura].consultas = {St(3, 1, 250), St(1)};
    scm.servicos[kNomeServicoCaptura].respondidas = 0;
    EXPECT_TRUE(cliente.ServiceStop("", kNomeServicoCaptura));
    EXPECT_EQ(scm.chamadas, (std::vector<std::string>{"Open ", "OpenService LMSvc 0x24", "Stop", "Query",
                                                      "Sleep 250", "Query", "CloseService LMSvc", "Close"}));

    scm.chamadas.clear();
    EXPECT_EQ(cliente.ServiceGetStatus("", kNomeServicoCaptura), kServicoParado);
    EXPECT_EQ(scm.chamadas, (std::vector<std::string>{"Open ", "OpenService LMSvc 0x04", "Query",
                                                      "CloseService LMSvc", "Close"}));
    EXPECT_EQ(scm.abertos, 0);
}

// A service that neither reaches the state nor lowers its checkpoint does not hold the caller
// forever; one that keeps its checkpoint for as long as the unit's stop time-out is still waited for.
TEST(ServiceControl, TheWaitIsBoundedButOutlastsTheStopTimeout) {
    struct CasoLimite {
        const char* nome;
        ServiceStatus pendente;
    };
    for (const CasoLimite& c : {CasoLimite{"hint 500", St(3, 7, 500)}, CasoLimite{"hint 0", St(3, 7, 0)},
                                CasoLimite{"a hint of 49 days", St(3, 7, 0xFFFFFFFFu)}}) {
        SCOPED_TRACE(c.nome);
        ScriptedServiceManager scm;
        scm.servicos[kNomeServicoCaptura] = Parada(c.pendente, true, {c.pendente});
        std::vector<std::string> linhas;
        ServiceControl cliente(scm, [&](const std::string& l) { linhas.push_back(l); });

        EXPECT_FALSE(cliente.ServiceStop("", kNomeServicoCaptura));
        EXPECT_LE(scm.TempoPausado(), 16u * kMinuto);
        EXPECT_LE(scm.pausas.size(), 16u * kMinuto / 100 + 1);
        if (c.pendente.dwWaitHint > 0) {
            EXPECT_GE(scm.TempoPausado(), 15u * kMinuto);
        }
        EXPECT_EQ(linhas.back(), LinhaStatus(3));
        EXPECT_EQ(scm.abertos, 0);
    }

    // Fifteen minutes of stop pending with a constant checkpoint, then stopped.
    std::vector<std::optional<ServiceStatus>> longa(15 * 60, St(3, 7, 1000));
    longa.push_back(St(1));
    ScriptedServiceManager scm;
    scm.servicos[kNomeServicoCaptura] = Parada(St(3, 7, 1000), true, longa);
    EXPECT_TRUE(ServiceControl(scm).ServiceStop("", kNomeServicoCaptura));
    EXPECT_EQ(scm.TempoPausado(), 15u * kMinuto);
}

}  // namespace
}  // namespace lumbra
