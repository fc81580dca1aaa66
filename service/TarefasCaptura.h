#pragma once
// The capture cycle's tasks, in the order each cycle runs them. Adding a task is one entry here:
// its name, the prefix of the log line that its error leaves in the cycle, how often it runs, and
// the function, which gets the task's context.

#include <functional>
#include <string>
#include <vector>

namespace lumbra {

struct ContextoTarefa;

enum class FrequenciaTarefa {
    TodoCiclo,
    // In the republishing slot: every 60th cycle after the start. The slot's first task takes the
    // counter back to 0, so a failing republishing is tried again only 60 cycles later.
    ACada60Ciclos,
};

inline constexpr int kCiclosPorRecaptura = 60;

struct TarefaCaptura {
    std::string nome;
    std::string prefixoErro;  // the cycle logs prefixoErro + the message of an error that leaves the task
    FrequenciaTarefa frequencia = FrequenciaTarefa::TodoCiclo;
    std::function<void(const ContextoTarefa&)> executa;
    // What the task still owes when the service stops (may be empty); its error is logged the same way.
    std::function<void(const ContextoTarefa&)> encerra;
};

// The tasks of the shipped service.
std::vector<TarefaCaptura> TarefasPadrao();

}  // namespace lumbra
