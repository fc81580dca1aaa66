#pragma once
// The service's one working thread: the start, then capture cycles when the timer is due and the
// service manager's requests in the order they arrive. Because both run on this thread, a stop
// never overlaps a running cycle: a stop that arrives during a cycle is handled right after it.

#include "common/platform/ServiceHost.h"
#include "service/ServiceHandlers.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace lumbra {

class ServiceLoop {
public:
    explicit ServiceLoop(ServiceHandlers& handlers) : handlers_(handlers) {
        handlers_.DefineParadaPedida([this] { return ParadaPedida(); });
    }
    ~ServiceLoop() { handlers_.DefineParadaPedida({}); }
    ServiceLoop(const ServiceLoop&) = delete;
    ServiceLoop& operator=(const ServiceLoop&) = delete;

    // Queues a request; safe from any thread (a signal thread, the service manager's handler).
    void Post(PedidoServico request);

    // Whether a stop or a shutdown waits to be handled; safe from any thread.
    bool ParadaPedida();

    // Runs ServiceStart, calls `ready` (the host tells the service manager that the service
    // runs), ServiceExecute, then serves cycles and requests until a stop or shutdown has been
    // handled. Returns after ServiceStop or ServiceShutdown. An error that leaves a cycle goes to
    // `systemLog`, the platform's own log (the journal, the system's event log).
    void Run(const std::function<void()>& ready, const std::function<void(const std::string&)>& systemLog);

private:
    ServiceHandlers& handlers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PedidoServico> requests_;
};

}  // namespace lumbra
