// The service host on Linux: systemd runs the program as LMSvc.service (Type=notify); SIGTERM
// (and Ctrl+C in a terminal) is the stop request. Started from a terminal it runs the same way,
// in the foreground.

#include "service/ServiceHost.h"

#include "common/Error.h"
#include "common/platform/AtomicFile.h"
#include "service/ServiceLoop.h"
#include "service/SystemdUnit.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

namespace lumbra {

int ExecutaServico(ServiceHandlers& service) {
    // The signals are taken by one thread that turns them into a stop request for the loop;
    // the cycle in progress, if any, ends first.
    // A program started in the background by a shell inherits SIGINT ignored; an ignored signal
    // never reaches sigwait, so the dispositions are set back first.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ServiceLoop loop(service);
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        sd_notify(0, "STOPPING=1");
        loop.Post(PedidoServico::Parar);
    });

    loop.Run([] { sd_notify(0, "READY=1\nSTATUS=Servico em execucao"); },
             [](const std::string& message) { std::fprintf(stderr, "lumbra: %s\n", message.c_str()); });
    waiter.join();
    return 0;
}

namespace {

using Bus = std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)>;

struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
    std::string Text(int r) const {
        return error.message ? error.message : std::string(strerror(-r));
    }
};

// The system's service manager, or nothing when it cannot be reached (no systemd running).
Bus SystemBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return Bus(nullptr, sd_bus_flush_close_unref);
    return Bus(bus, sd_bus_flush_close_unref);
}

void ChamaGerenciador(sd_bus* bus, const char* method, const char* types, auto... args) {
    BusError error;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                               "org.freedesktop.systemd1.Manager", method, &error.error, &reply, types, args...);
    sd_bus_message_unref(reply);
    if (r < 0) throw Error(std::string("systemd recusou ") + method + ": " + error.Text(r));
}

}  // namespace

std::string InstalaUnidade(const std::string& arquivo, const std::string& texto, const std::string& nome) {
    std::filesystem::path unit = std::filesystem::path(kPastaUnidades) / arquivo;
    std::string done;
    // The unit is written (and enabled) only where systemd keeps its units.
    if (std::filesystem::is_directory(kPastaUnidades)) {
        // A unit file has a format of its own (UTF-8, LF line ends): written as it stands.
        WriteBytesAtomic(unit, texto);
        done += "Unidade gravada em " + unit.string() + ".\n";
        if (Bus bus = SystemBus()) {
            ChamaGerenciador(bus.get(), "Reload", "");
            ChamaGerenciador(bus.get(), "EnableUnitFiles", "asbb", 1, arquivo.c_str(), 0, 1);
            done += "Serviço " + nome + " habilitado para iniciar com o sistema.\n";
        } else {
            done += "systemd não está em execução: o serviço não foi habilitado.\n";
        }
    } else {
        done += "systemd não encontrado (" + std::string(kPastaUnidades) + " não existe): nenhuma unidade foi gravada.\n";
    }
    return done;
}

std::string RemoveUnidade(const std::string& arquivo, const std::string& nome) {
    std::filesystem::path unit = std::filesystem::path(kPastaUnidades) / arquivo;
    std::string done;
    if (Bus bus = SystemBus()) {
        try {
            ChamaGerenciador(bus.get(), "StopUnit", "ss", arquivo.c_str(), "replace");
        } catch (const Error&) {
            // Not running, or not loaded: nothing to stop.
        }
        ChamaGerenciador(bus.get(), "DisableUnitFiles", "asb", 1, arquivo.c_str(), 0);
        done += "Serviço " + nome + " desabilitado.\n";
    }
    std::error_code ec;
    if (std::filesystem::remove(unit, ec)) done += "Unidade " + unit.string() + " removida.\n";
    else if (ec) throw Error("Não foi possível remover " + unit.string() + ": " + ec.message());
    else done += "Nenhuma unidade instalada em " + unit.string() + ".\n";
    if (Bus bus = SystemBus()) ChamaGerenciador(bus.get(), "Reload", "");
    return done;
}

std::string InstalaServico(ServiceHandlers& service, const std::filesystem::path& program) {
    service.ServiceBeforeInstall();
    std::string done = InstalaUnidade(kArquivoUnidade, UnidadeSystemd(std::filesystem::absolute(program)), kNomeServico);
    service.ServiceAfterInstall();
    return done;
}

std::string DesinstalaServico(ServiceHandlers& service) {
    service.ServiceBeforeUninstall();
    std::string done = RemoveUnidade(kArquivoUnidade, kNomeServico);
    service.ServiceAfterUninstall();
    return done;
}

}  // namespace lumbra
