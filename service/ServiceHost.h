#pragma once
// Binds the service object to the platform's service manager: systemd on Linux
// (ServiceHost_linux.cpp), the service control manager on Windows (ServiceHost_win.cpp).

#include "service/ServiceHandlers.h"

#include <filesystem>
#include <string>

namespace lumbra {

inline constexpr const char* kNomeServico = "LMSvc";
inline constexpr const char* kNomeExibicao = "Quorvane";

// Serves the service until it is told to stop; returns the process's exit code.
int ExecutaServico(ServiceHandlers& service);

// Registers the service to start with the system, running `program`. Returns what was done, for
// the confirmation message. Throws Error when nothing could be registered.
std::string InstalaServico(ServiceHandlers& service, const std::filesystem::path& program);
// Removes the registration. Returns what was done; throws Error on failure.
std::string DesinstalaServico(ServiceHandlers& service);

}  // namespace lumbra
