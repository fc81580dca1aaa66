#pragma once
// The service control client shared by the wizard and the updater: start, stop and query the
// capture service, each call self-contained (opens, acts, waits, closes), never throwing.

#include <cstdint>
#include <functional>
#include <string>

#include "common/RegistroServicos.h"
#include "common/platform/ServiceManager.h"

namespace lumbra {

// Receives the updater's lines, each beginning with "] " (the caller adds "[" and the time).
// The wizard passes none.
using ServiceControlLog = std::function<void(const std::string& linha)>;

class ServiceControl {
public:
    explicit ServiceControl(ServiceManager& manager, ServiceControlLog log = {});

    // True exactly when the last state read is running.
    bool ServiceStart(const std::string& sMachine, const std::string& sService);
    // True exactly when the last state read is stopped.
    bool ServiceStop(const std::string& sMachine, const std::string& sService);
    // The current state; Desconhecido when it cannot be obtained.
    EstadoServico ServiceGetStatus(const std::string& sMachine, const std::string& sService);

private:
    ServiceManager& manager_;
    ServiceControlLog log_;
};

}  // namespace lumbra
