#pragma once
// The computer's service manager, as far as the programs use it: register a service to start with
// the system and remove it again; open one service with given rights, start it, send it the stop
// request, read its state; and pause the caller.
// Windows: the service control manager (ServiceManager_win.cpp). Linux: systemd over D-Bus, the
// service "LMSvc" being the unit "LMSvc.service" (ServiceManager_linux.cpp).
//
// Every handle closes itself when destroyed. Control never throws: a failure is a null handle or
// a false result, as the service manager itself reports it. Registration throws Error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// <windows.h> maps OpenService to OpenServiceA/W; the member below keeps its own name wherever
// this header comes after it.
#ifdef OpenService
#undef OpenService
#endif

namespace lumbra {

// The state of a service. The numbers are the state codes that the updater writes into its log.
enum class EstadoServico : std::uint32_t {
    Desconhecido = 0,  // none obtained
    Parado = 1,
    Iniciando = 2,
    Parando = 3,
    Rodando = 4,
    Continuando = 5,
    Pausando = 6,
    Pausado = 7,
};

// What a service reports: its state and, while a start or a stop is pending, how that goes.
struct SituacaoServico {
    EstadoServico estado = EstadoServico::Desconhecido;
    std::uint32_t progresso = 0;  // raised by the service as the pending step advances
    std::uint32_t esperaMs = 0;   // how long the service expects the pending step still to take
};

inline bool operator==(const SituacaoServico& a, const SituacaoServico& b) {
    return a.estado == b.estado && a.progresso == b.progresso && a.esperaMs == b.esperaMs;
}

// What a handle is opened for; each operation asks for the least it needs.
enum DireitoServico : std::uint32_t {
    kDireitoConsulta = 0x1,
    kDireitoIniciar = 0x2 | kDireitoConsulta,
    kDireitoParar = 0x4 | kDireitoConsulta,
};

// One opened service.
class ServiceHandle {
public:
    virtual ~ServiceHandle() = default;
    // Asks for a start without arguments. False when refused, also when the service already runs.
    virtual bool Start() = 0;
    // Sends the stop request. True when accepted; `situacao` is filled then, and also on a refusal
    // because the service is not running (stopped then).
    virtual bool Stop(SituacaoServico& situacao) = 0;
    // Reads the current state; false when it cannot be read.
    virtual bool Query(SituacaoServico& situacao) = 0;
};

// One session with the service manager of a computer.
class ServiceManagerSession {
public:
    virtual ~ServiceManagerSession() = default;
    // Null when the service is not installed or the rights are refused.
    virtual std::unique_ptr<ServiceHandle> OpenService(const std::string& service, std::uint32_t rights) = 0;
};

// A service as it is registered: started with the system, under the system's own account, by
// nobody logged on.
struct RegistroServico {
    std::string nome;                // the service's name ("LMSvc"; on Linux the unit "LMSvc.service")
    std::string exibicao;            // the name the service manager shows
    std::filesystem::path programa;  // the program the manager runs, an absolute path
    bool avisaPronto = false;        // the program tells the manager when its start is done
    bool interativo = false;         // may interact with the desktop (Windows)
    // Services started before this one at boot. An order, never a dependency: stopping one of
    // them leaves this one running.
    std::vector<std::string> depoisDe;
    std::chrono::minutes esperaParada{0};  // how long a stop may take (a running cycle ends first)
    std::chrono::seconds pausaReinicio{0};  // a program that ends in failure is started again after it
    // The program carries its own message table for the system's event log (Windows).
    bool tabelaMensagens = false;
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // `machine` empty: this computer. Null when the service manager cannot be opened.
    virtual std::unique_ptr<ServiceManagerSession> Open(const std::string& machine) = 0;
    // Pauses the calling thread (a scripted manager lets time pass without waiting).
    virtual void Sleep(std::uint32_t milliseconds) = 0;

    // Registers the service on this computer. Returns what was done, in lines for whoever asked,
    // each ending in a line end.
    // Throws Error when it could not be registered.
    virtual std::string Instala(const RegistroServico& registro) = 0;
    // Stops the service and removes its registration. Returns what was done; throws Error on failure.
    virtual std::string Remove(const RegistroServico& registro) = 0;
};

// This computer's service manager. `pausa` replaces the real pause (a test lets a stand-in for
// the manager play its next step instead).
std::unique_ptr<ServiceManager> CriaServiceManagerDoSistema(std::function<void(std::uint32_t)> pausa = {});

}  // namespace lumbra
