#include "service/ServiceLoop.h"

#include <exception>
#include <string>

namespace lumbra {

void ServiceLoop::Post(PedidoServico request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    wake_.notify_one();
}

bool ServiceLoop::ParadaPedida() {
    std::lock_guard lock(mutex_);
    for (PedidoServico r : requests_)
        if (r == PedidoServico::Parar || r == PedidoServico::Desligar) return true;
    return false;
}

void ServiceLoop::Run(const std::function<void()>& ready,
                      const std::function<void(const std::string&)>& systemLog) {
    handlers_.ServiceStart();
    if (ready) ready();
    handlers_.ServiceExecute();

    for (;;) {
        std::unique_lock lock(mutex_);
        if (requests_.empty()) {
            auto due = handlers_.ProximoCiclo();
            if (due) {
                wake_.wait_until(lock, *due, [&] { return !requests_.empty(); });
            } else {
                wake_.wait(lock, [&] { return !requests_.empty(); });
            }
        }
        if (requests_.empty()) {
            lock.unlock();
            auto due = handlers_.ProximoCiclo();
            if (due && std::chrono::steady_clock::now() >= *due) {
                try {
                    handlers_.ExecutaCiclo();
                } catch (const std::exception& e) {
                    // Only the save of the processed list gets here; it is not an activity-log line.
                    if (systemLog) systemLog(e.what());
                }
            }
            continue;
        }
        PedidoServico request = requests_.front();
        requests_.pop_front();
        lock.unlock();
        switch (request) {
            case PedidoServico::Parar: handlers_.ServiceStop(); return;
            case PedidoServico::Desligar: handlers_.ServiceShutdown(); return;
            case PedidoServico::Pausar: handlers_.ServicePause(); break;
            case PedidoServico::Continuar: handlers_.ServiceContinue(); break;
        }
    }
}

}  // namespace lumbra
