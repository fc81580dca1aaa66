// The service host on Linux: systemd runs the program as its unit; SIGTERM (and Ctrl+C in a
// terminal) is the stop request. A unit of Type=notify learns from sd_notify when the start is
// done; started from a terminal the program runs the same way, in the foreground.

#include "common/platform/ServiceHost.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <systemd/sd-daemon.h>
#include <thread>

namespace lumbra {

int ExecutaServico(const RegistroServico&, ServicoHospedado& servico) {
    // The signals are taken by one thread that turns them into a stop request for the service;
    // the work in progress, if any, ends first.
    // A program started in the background by a shell inherits SIGINT ignored; an ignored signal
    // never reaches sigwait, so the dispositions are set back first.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::atomic<bool> fim{false};
    std::thread waiter([&] {
        for (;;) {
            int signal = 0;
            sigwait(&signals, &signal);
            if (fim) return;
            sd_notify(0, "STOPPING=1");
            servico.Pede(PedidoServico::Parar);
        }
    });

    servico.Executa([] { sd_notify(0, "READY=1\nSTATUS=Servico em execucao"); });
    // The service may end without a signal: the waiter is woken to end too.
    fim = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

}  // namespace lumbra
