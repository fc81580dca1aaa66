#pragma once
// The capture service under the computer's service manager: the service object served by its
// loop (ServiceLoop) through the platform's host, and its registration.

#include "common/platform/ServiceManager.h"
#include "service/ServiceHandlers.h"

#include <filesystem>
#include <string>

namespace lumbra {

// Serves the service until it is told to stop; returns the process's exit code.
int ExecutaServicoCaptura(ServiceHandlers& service, const std::filesystem::path& program);

// Registers the service to start with the system, running `program`, around the service object's
// handlers of the registration. Returns what was done, for the confirmation message. Throws Error
// when nothing could be registered.
std::string InstalaServico(ServiceHandlers& service, ServiceManager& manager, const std::filesystem::path& program);
// Removes the registration. Returns what was done; throws Error on failure.
std::string DesinstalaServico(ServiceHandlers& service, ServiceManager& manager, const std::filesystem::path& program);

}  // namespace lumbra
