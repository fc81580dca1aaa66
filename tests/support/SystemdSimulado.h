#pragma once
// The stand-in for systemd's manager that the D-Bus fixture runs on a private bus
// (tests/fixtures/systemd_mock.py), scripted from the tests through its mock interface.

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sd_bus;

namespace lumbra::test {

// The fixture's buses, from $LUMBRA_TEST_SERVERS/dbus/env; raises when the fixture did not run.
struct BarramentosDeTeste {
    std::string comSystemd;  // the stand-in is there
    std::string vazio;       // a bus with no service manager on it
    std::string inexistente; // a socket that does not exist
};
const BarramentosDeTeste& TestDBus();

class SystemdSimulado {
public:
    // Connects to the bus of the stand-in; raises when it cannot.
    SystemdSimulado();
    ~SystemdSimulado();
    SystemdSimulado(const SystemdSimulado&) = delete;
    SystemdSimulado& operator=(const SystemdSimulado&) = delete;

    // No units, no requests.
    void Limpa();
    void AdicionaUnidade(const std::string& unidade, const std::string& carga, const std::string& ativo);
    // The unit's state now; `job` "" for none, else "start", "stop", ...
    void DefineEstado(const std::string& unidade, const std::string& ativo, const std::string& job);
    // What StartUnit or StopUnit (`metodo`) does: (ActiveState, job pending) steps, the first at the
    // call, each next one at Avanca(). No steps: the call is refused.
    void DefineRoteiro(const std::string& unidade, const std::string& metodo,
                       const std::vector<std::pair<std::string, bool>>& passos);
    // Every unit plays its next step.
    void Avanca();
    // "StartUnit NAME MODE" / "StopUnit NAME MODE", in order.
    std::vector<std::string> Pedidos();

private:
    sd_bus* bus_ = nullptr;
};

}  // namespace lumbra::test
