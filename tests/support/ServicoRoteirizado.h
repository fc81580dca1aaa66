#pragma once
// A service manager for the updater's tests: one service, its state kept here, the outcome of a
// start or stop chosen by the test, every request recorded. Time passes without waiting.

#include "common/platform/ServiceManager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumbra::test {

class ServicoRoteirizado : public ServiceManager {
public:
    std::uint32_t estado = kServicoRodando;
    bool alcancavel = true;   // the service manager can be reached
    bool instalado = true;    // the service exists
    bool paraDeVerdade = true;  // a stop ends with the service stopped; otherwise it keeps running
    // Whether a start brings the service up; asked at every start (the test looks at the files).
    std::function<bool()> iniciaComSucesso = [] { return true; };
    // "parar", "iniciar", "pausa 3000", in order.
    std::vector<std::string> pedidos;

    std::unique_ptr<ServiceManagerSession> Open(const std::string&) override {
        if (!alcancavel) return nullptr;
        return std::make_unique<Sessao>(*this);
    }
    void Sleep(std::uint32_t ms) override { pedidos.push_back("pausa " + std::to_string(ms)); }

private:
    struct Servico : ServiceHandle {
        explicit Servico(ServicoRoteirizado& dono) : m(dono) {}
        ServicoRoteirizado& m;
        std::uint32_t destino = 0;  // the state a pending step reaches at the next query
        std::uint32_t checkpoint = 0;

        bool Start() override {
            if (m.estado != kServicoParado) return false;
            m.pedidos.push_back("iniciar");
            m.estado = kServicoIniciando;
            // A program that does not start stops during its start.
            destino = m.iniciaComSucesso() ? kServicoRodando : kServicoParado;
            return true;
        }
        bool Stop(ServiceStatus& status) override {
            if (m.estado == kServicoParado) {
                status = {kServicoParado, 0, 0};
                return false;
            }
            m.pedidos.push_back("parar");
            m.estado = kServicoParando;
            destino = m.paraDeVerdade ? kServicoParado : kServicoRodando;
            status = {m.estado, ++checkpoint, 1000};
            return true;
        }
        bool Query(ServiceStatus& status) override {
            if (m.estado == kServicoIniciando || m.estado == kServicoParando) {
                // First query after the request: still pending; the next one: done.
                if (checkpoint >= 2) m.estado = destino;
                else ++checkpoint;
            }
            const bool pendente = m.estado == kServicoIniciando || m.estado == kServicoParando;
            status = {m.estado, pendente ? checkpoint : 0, pendente ? 1000u : 0u};
            return true;
        }
    };
    struct Sessao : ServiceManagerSession {
        explicit Sessao(ServicoRoteirizado& dono) : m(dono) {}
        ServicoRoteirizado& m;
        std::unique_ptr<ServiceHandle> OpenService(const std::string& nome, std::uint32_t) override {
            if (!m.instalado || nome != "LMSvc") return nullptr;
            return std::make_unique<Servico>(m);
        }
    };
};

}  // namespace lumbra::test
