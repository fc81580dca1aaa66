#pragma once
// A service manager that plays a script instead of talking to the computer's: each service has the
// statuses its queries return in turn, whether a start or a stop is accepted, and what a stop fills
// in. Everything asked of it is written down in order, and pauses pass no time.

#include "common/platform/ServiceManager.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::test {

struct ScriptedService {
    // Returned by the queries one after the other, the last one again once the script is played;
    // nullopt: that query fails. An empty script makes every query fail.
    std::vector<std::optional<ServiceStatus>> consultas;
    // Queries answered so far; the script goes on across handles (a stop, then a start).
    std::size_t respondidas = 0;
    bool aceitaInicio = true;
    bool aceitaParada = true;
    // What the stop request fills in, accepted or refused (nullopt: nothing).
    std::optional<ServiceStatus> statusDaParada;
};

class ScriptedServiceManager : public ServiceManager {
public:
    // False: the manager itself cannot be opened.
    bool abre = true;
    // The installed services by name; any other name is not installed.
    std::map<std::string, ScriptedService> servicos;

    // Every call in order: "Open <machine>", "OpenService <name> 0x<rights>", "Start", "Stop",
    // "Query", "Sleep <ms>", "CloseService <name>", "Close".
    std::vector<std::string> chamadas;
    // The pauses asked for, in milliseconds.
    std::vector<std::uint32_t> pausas;
    // Sessions and service handles open right now.
    int abertos = 0;

    std::unique_ptr<ServiceManagerSession> Open(const std::string& machine) override;
    void Sleep(std::uint32_t milliseconds) override;

    // The sum of the pauses, in milliseconds.
    std::uint64_t TempoPausado() const;
};

}  // namespace lumbra::test
