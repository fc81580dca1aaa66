#pragma once
// The updater as a service of the computer's service manager: its life (ExecutaAtualizador) with a
// timer that a stop request cuts short. A request that arrives during a cycle lets the cycle end
// and is honoured at the next wait.

#include "common/platform/ServiceHost.h"
#include "updater/uLMUpd.h"

#include <condition_variable>
#include <mutex>

namespace lumbra {

class ServicoAtualizador : public ServicoHospedado, private TemporizadorAtualizador {
public:
    explicit ServicoAtualizador(TfrmPrincipal& frm) : frm_(frm) {}

    void Executa(const std::function<void()>& pronto) override;
    void Pede(PedidoServico pedido) override;

private:
    bool Espera(std::chrono::milliseconds intervalo) override;

    TfrmPrincipal& frm_;
    std::mutex mutex_;
    std::condition_variable acorda_;
    bool fim_ = false;
};

}  // namespace lumbra
