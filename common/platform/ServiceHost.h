#pragma once
// Runs a program as a service of the computer's service manager: systemd on Linux
// (ServiceHost_linux.cpp: SIGTERM is the stop request, readiness through sd_notify), the service
// control manager on Windows (ServiceHost_win.cpp). Started from a terminal or a console instead,
// the program runs the same way in the foreground, and Ctrl+C is the stop request.

#include "common/platform/ServiceManager.h"

#include <functional>

namespace lumbra {

enum class PedidoServico { Parar, Pausar, Continuar, Desligar };

// What a program does as a service.
class ServicoHospedado {
public:
    virtual ~ServicoHospedado() = default;

    // Runs the service on the calling thread until it has handled a stop or a shutdown. Calls
    // `pronto` once its start is done (the manager then reports it running).
    virtual void Executa(const std::function<void()>& pronto) = 0;
    // A request of the manager (or the terminal's): called from another thread, at any time,
    // also before Executa or after it has returned.
    virtual void Pede(PedidoServico pedido) = 0;
    // Whether the service takes pause and continue requests.
    virtual bool AceitaPausa() const { return false; }
};

// Serves `servico`, registered as `registro`, until it ends; returns the process's exit code.
int ExecutaServico(const RegistroServico& registro, ServicoHospedado& servico);

}  // namespace lumbra
