/*
 * Runs the updater's loop with this object as its timer, which a stop or shutdown request ends
 * through a flag guarded by the mutex.
 */
#include "updater/ServicoAtualizador.h"

namespace lumbra {

void ServicoAtualizador::Executa(const std::function<void()>& pronto) {
    if (pronto) pronto();
    ExecutaAtualizador(frm_, *this);
}

void ServicoAtualizador::Pede(PedidoServico pedido) {
    if (pedido != PedidoServico::Parar && pedido != PedidoServico::Desligar) return;
    {
        std::lock_guard lock(mutex_);
        fim_ = true;
    }
    acorda_.notify_all();
}

bool ServicoAtualizador::Espera(std::chrono::milliseconds intervalo) {
    std::unique_lock lock(mutex_);
    // True after a full interval, false once fim_ is set, even before the wait.
    return !acorda_.wait_for(lock, intervalo, [this] { return fim_; });
}

}  // namespace lumbra
