#pragma once
// The computer's service manager, as far as the programs use it: open it, open one service with
// given rights, start it, send it the stop request, read its status, and pause the caller.
// Windows: advapi32 (OpenSCManagerW, OpenServiceW, StartServiceW, ControlService,
// QueryServiceStatus). Linux: systemd over D-Bus (the unit "<name>.service").
//
// Every handle closes itself when destroyed. Nothing here throws: a failure is a null handle or
// a false result, as the service manager itself reports it.

#include <cstdint>
#include <memory>
#include <string>

// <windows.h> maps OpenService to OpenServiceA/W; the member below keeps its own name wherever
// this header comes after it.
#ifdef OpenService
#undef OpenService
#endif

namespace lumbra {

// The three fields of the service manager's status record that the programs read.
struct ServiceStatus {
    std::uint32_t dwCurrentState = 0;  // 0: none obtained; 1 stopped, 2 start pending,
                                       // 3 stop pending, 4 running, 5..7 continue/pause
    std::uint32_t dwCheckPoint = 0;    // raised by the service while a step is pending
    std::uint32_t dwWaitHint = 0;      // milliseconds the pending step is expected to take
};

inline constexpr std::uint32_t kServicoParado = 1;
inline constexpr std::uint32_t kServicoIniciando = 2;
inline constexpr std::uint32_t kServicoParando = 3;
inline constexpr std::uint32_t kServicoRodando = 4;

// Rights asked for when a service is opened (the service manager's own values).
inline constexpr std::uint32_t kDireitoConsulta = 0x0004;         // SERVICE_QUERY_STATUS
inline constexpr std::uint32_t kDireitoIniciar = 0x0010 | 0x0004;  // SERVICE_START + query
inline constexpr std::uint32_t kDireitoParar = 0x0020 | 0x0004;    // SERVICE_STOP + query

// One opened service.
class ServiceHandle {
public:
    virtual ~ServiceHandle() = default;
    // Asks for a start without arguments. False when refused, also when the service already runs.
    virtual bool Start() = 0;
    // Sends the stop request. True when accepted; `status` is filled then, and also on a refusal
    // because the service is not running (state 1 then).
    virtual bool Stop(ServiceStatus& status) = 0;
    // Reads the current status; false when it cannot be read.
    virtual bool Query(ServiceStatus& status) = 0;
};

// One session with the service manager of a computer.
class ServiceManagerSession {
public:
    virtual ~ServiceManagerSession() = default;
    // Null when the service is not installed or the rights are refused.
    virtual std::unique_ptr<ServiceHandle> OpenService(const std::string& service,
                                                       std::uint32_t rights) = 0;
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // `machine` empty: this computer. Null when the service manager cannot be opened.
    virtual std::unique_ptr<ServiceManagerSession> Open(const std::string& machine) = 0;
    // Pauses the calling thread (a scripted manager lets time pass without waiting).
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// This computer's service manager.
std::unique_ptr<ServiceManager> CriaServiceManagerDoSistema();

}  // namespace lumbra
