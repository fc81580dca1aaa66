#pragma once
// A service manager played from a table instead of the computer's. Each service rests in a state;
// a start and a stop are answered as the table says, or, where it says nothing, as the system's
// manager answers them: a start only of a stopped service, which then runs; a stop of a stopped
// service refused with "stopped" reported, of any other accepted, and the service stopped. Every
// call is written down in order, and pauses pass no time.

#include "common/platform/ServiceManager.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::test {

using Resposta = std::optional<SituacaoServico>;  // nullopt: that query fails

inline SituacaoServico Sit(EstadoServico estado, std::uint32_t progresso = 0, std::uint32_t esperaMs = 0) {
    return {estado, progresso, esperaMs};
}

// One row of the table: how a start or a stop is answered.
struct Reacao {
    bool aceita = true;
    std::optional<SituacaoServico> informa;  // what the answer itself reports (a stop fills it in)
    std::vector<Resposta> passos;            // the answers of the next queries, one each
    Resposta repouso;                        // the state it then rests in
};

// A row that refuses the request and reports nothing.
inline Reacao Recusa() { return Reacao{false, std::nullopt, {}, std::nullopt}; }

struct ServicoRoteirizado {
    // What a query answers once no step waits; nullopt: every such query fails.
    Resposta repouso = Sit(EstadoServico::Parado);
    // Answers of the next queries, one each, before the state at rest.
    std::deque<Resposta> passos;
    // The table; nullopt: answered as the system's manager does.
    std::optional<Reacao> aoIniciar, aoParar;
};

class GerenciadorRoteirizado : public ServiceManager {
public:
    // False: the manager itself cannot be opened.
    bool abre = true;
    // The installed services by name; any other name is not installed.
    std::map<std::string, ServicoRoteirizado> servicos;
    // Called before a start or a stop is answered ("Start", "Stop"): a test that must look at the
    // world at that moment (the program in place) writes its row of the table there.
    std::function<void(const std::string& pedido, ServicoRoteirizado&)> antesDoPedido;
    // Called once it is answered, with whether it was accepted (a test may end the process there).
    std::function<void(const std::string& pedido, bool aceito, const ServicoRoteirizado&)> depoisDoPedido;

    // Every call in order: "Open <machine>", "OpenService <name> <rights>", "Start", "Stop",
    // "Query", "Sleep <ms>", "CloseService <name>", "Close", "Instala <name>", "Remove <name>".
    std::vector<std::string> chamadas;
    // The pauses asked for, in milliseconds.
    std::vector<std::uint32_t> pausas;
    // Sessions and service handles open right now.
    int abertos = 0;

    // The state a service rests in (Desconhecido for one that is not installed or cannot be read).
    EstadoServico Estado(const std::string& nome) const;
    void DefineEstado(const std::string& nome, EstadoServico estado);
    // The sum of the pauses, in milliseconds.
    std::uint64_t TempoPausado() const;
    // The calls that are requests to the service or pauses, without the queries and the opening
    // and closing of handles.
    std::vector<std::string> Pedidos() const;

    std::unique_ptr<ServiceManagerSession> Open(const std::string& machine) override;
    void Sleep(std::uint32_t milliseconds) override;
    std::string Instala(const RegistroServico& registro) override;
    std::string Remove(const RegistroServico& registro) override;
};

}  // namespace lumbra::test
