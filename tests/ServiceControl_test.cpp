// The service control client over a scripted service manager: results, pauses, rights, handles
// closed, and the updater's lines.

#include "common/ServiceControl.h"

#include "support/GerenciadorRoteirizado.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumbra {
namespace {

using test::GerenciadorRoteirizado;
using test::Reacao;
using test::Recusa;
using test::Resposta;
using test::ServicoRoteirizado;

constexpr std::uint32_t kMinuto = 60 * 1000;

// A state by its code, as the updater logs it; the progress and the expected wait of a pending one.
SituacaoServico St(std::uint32_t estado, std::uint32_t progresso = 0, std::uint32_t esperaMs = 0) {
    return {static_cast<EstadoServico>(estado), progresso, esperaMs};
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
    std::optional<ServicoRoteirizado> servico;  // nullopt: not installed
    bool abre;
    bool esperado;
    std::uint32_t codigo;                   // last state read, as logged
    std::vector<std::uint32_t> pausas;
    bool pediu;                             // the "solicitou" line is written (the wait was reached)
};

// A service whose queries answer `consultas` in turn, the last one from then on.
ServicoRoteirizado Consultas(std::vector<Resposta> consultas) {
    ServicoRoteirizado s;
    s.repouso = consultas.back();
    s.passos.assign(consultas.begin(), consultas.end() - 1);
    return s;
}

// A stopped service whose start is accepted and followed by `consultas`.
ServicoRoteirizado Inicio(std::vector<Resposta> consultas) {
    ServicoRoteirizado s;
    s.aoIniciar = Reacao{true, std::nullopt, {consultas.begin(), consultas.end() - 1}, consultas.back()};
    return s;
}

ServicoRoteirizado InicioRecusado() {
    ServicoRoteirizado s = Consultas({St(4)});
    s.aoIniciar = Recusa();
    return s;
}

// A service whose stop reports `preenche` and, accepted, is followed by `consultas`.
ServicoRoteirizado Parada(std::optional<SituacaoServico> preenche, bool aceita, std::vector<Resposta> consultas = {}) {
    ServicoRoteirizado s = Consultas({St(4)});
    s.aoParar = Reacao{aceita, preenche, {}, s.repouso};
    if (!consultas.empty()) {
        s.aoParar->passos.assign(consultas.begin(), consultas.end() - 1);
        s.aoParar->repouso = consultas.back();
    }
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
        GerenciadorRoteirizado scm;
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
        {"running at the first query: no pause", Inicio({St(4)}), true, true, 4, {}, true},
        {"already running: the start is refused, no wait", InicioRecusado(), true, false, 0, {}, false},
        {"rising checkpoint: one hint at a time",
         Inicio({St(2, 1, 300), St(2, 2, 400), St(4)}), true, true, 4, {300, 400}, true},
        {"equal checkpoint goes on waiting",
         Inicio({St(2, 3, 50), St(2, 3, 50), St(4)}), true, true, 4, {50, 50}, true},
        {"falling checkpoint ends the wait",
         Inicio({St(2, 5, 200), St(2, 1, 200), St(4)}), true, false, 2, {200}, true},
        {"stopped during its start with hint 0: ends at once",
         Inicio({St(2, 0, 1000), St(1, 0, 0)}), true, false, 1, {1000}, true},
        {"a failing query during the wait keeps the state read before",
         Inicio({St(2, 1, 100), std::nullopt}), true, false, 2, {100}, true},
        {"the query after the start fails", Inicio({std::nullopt}), true, false, 0, {}, false},
        {"not installed", std::nullopt, true, false, 0, {}, false},
        {"manager cannot be opened", Inicio({St(4)}), false, false, 0, {}, false},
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
        std::optional<ServicoRoteirizado> servico;
        bool abre;
        EstadoServico esperado;
    };
    const std::vector<CasoStatus> casos = {
        {"running", Consultas({St(4)}), true, EstadoServico::Rodando},
        {"stop pending", Consultas({St(3, 2, 500)}), true, EstadoServico::Parando},
        {"query fails", Consultas({std::nullopt}), true, EstadoServico::Desconhecido},
        {"not installed", std::nullopt, true, EstadoServico::Desconhecido},
        {"manager cannot be opened", Consultas({St(4)}), false, EstadoServico::Desconhecido},
    };
    for (const CasoStatus& c : casos) {
        SCOPED_TRACE(c.nome);
        GerenciadorRoteirizado scm;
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
    GerenciadorRoteirizado scm;
    ServicoRoteirizado& servico = scm.servicos[kNomeServicoCaptura];
    servico.aoIniciar = Reacao{true, std::nullopt, {St(2, 1, 300)}, St(4)};
    servico.aoParar = Reacao{true, St(3, 1, 250), {St(3, 1, 250)}, St(1)};
    ServiceControl cliente(scm);

    EXPECT_TRUE(cliente.ServiceStart("", kNomeServicoCaptura));
    EXPECT_EQ(scm.chamadas, (std::vector<std::string>{"Open ", "OpenService LMSvc iniciar", "Start", "Query",
                                                      "Sleep 300", "Query", "CloseService LMSvc", "Close"}));

    scm.chamadas.clear();
    EXPECT_TRUE(cliente.ServiceStop("", kNomeServicoCaptura));
    EXPECT_EQ(scm.chamadas, (std::vector<std::string>{"Open ", "OpenService LMSvc parar", "Stop", "Query",
                                                      "Sleep 250", "Query", "CloseService LMSvc", "Close"}));

    scm.chamadas.clear();
    EXPECT_EQ(cliente.ServiceGetStatus("", kNomeServicoCaptura), EstadoServico::Parado);
    EXPECT_EQ(scm.chamadas, (std::vector<std::string>{"Open ", "OpenService LMSvc consulta", "Query",
                                                      "CloseService LMSvc", "Close"}));
    EXPECT_EQ(scm.abertos, 0);
}

// A service that neither reaches the state nor lowers its checkpoint does not hold the caller
// forever; one that keeps its checkpoint for as long as the unit's stop time-out is still waited for.
TEST(ServiceControl, TheWaitIsBoundedButOutlastsTheStopTimeout) {
    struct CasoLimite {
        const char* nome;
        SituacaoServico pendente;
    };
    for (const CasoLimite& c : {CasoLimite{"hint 500", St(3, 7, 500)}, CasoLimite{"hint 0", St(3, 7, 0)},
                                CasoLimite{"a hint of 49 days", St(3, 7, 0xFFFFFFFFu)}}) {
        SCOPED_TRACE(c.nome);
        GerenciadorRoteirizado scm;
        scm.servicos[kNomeServicoCaptura] = Parada(c.pendente, true, {c.pendente});
        std::vector<std::string> linhas;
        ServiceControl cliente(scm, [&](const std::string& l) { linhas.push_back(l); });

        EXPECT_FALSE(cliente.ServiceStop("", kNomeServicoCaptura));
        EXPECT_LE(scm.TempoPausado(), 16u * kMinuto);
        EXPECT_LE(scm.pausas.size(), 16u * kMinuto / 100 + 1);
        if (c.pendente.esperaMs > 0) {
            EXPECT_GE(scm.TempoPausado(), 15u * kMinuto);
        }
        EXPECT_EQ(linhas.back(), LinhaStatus(3));
        EXPECT_EQ(scm.abertos, 0);
    }

    // Fifteen minutes of stop pending with a constant checkpoint, then stopped.
    std::vector<Resposta> longa(15 * 60, St(3, 7, 1000));
    longa.push_back(St(1));
    GerenciadorRoteirizado scm;
    scm.servicos[kNomeServicoCaptura] = Parada(St(3, 7, 1000), true, longa);
    EXPECT_TRUE(ServiceControl(scm).ServiceStop("", kNomeServicoCaptura));
    EXPECT_EQ(scm.TempoPausado(), 15u * kMinuto);
}

}  // namespace
}  // namespace lumbra
