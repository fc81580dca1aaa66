#pragma once
// What the capture service's host asks of the service object. The loop (ServiceLoop) runs them one
// at a time, under the platform's host (ServicoCaptura); registration runs the four around it.
// Kept free of any library header.

#include <chrono>
#include <functional>
#include <optional>

namespace lumbra {

class ServiceHandlers {
public:
    virtual ~ServiceHandlers() = default;

    virtual void ServiceBeforeInstall() = 0;
    virtual void ServiceAfterInstall() = 0;
    virtual void ServiceBeforeUninstall() = 0;
    virtual void ServiceAfterUninstall() = 0;

    virtual void ServiceStart() = 0;
    virtual void ServiceExecute() = 0;
    virtual void ServiceStop() = 0;
    virtual void ServicePause() = 0;
    virtual void ServiceContinue() = 0;
    virtual void ServiceShutdown() = 0;

    // When the capture timer fires next; empty while it is disabled.
    virtual std::optional<std::chrono::steady_clock::time_point> ProximoCiclo() const = 0;
    // Runs one capture cycle (the timer's event).
    virtual void ExecutaCiclo() = 0;

    // The loop hands over how a long cycle asks, between two pieces of work, whether a stop or a
    // shutdown is waiting, so that it can give up early and let it through.
    virtual void DefineParadaPedida(std::function<bool()> paradaPedida) { (void)paradaPedida; }
};

}  // namespace lumbra
