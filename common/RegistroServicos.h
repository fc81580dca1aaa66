#pragma once
// The product's two services as the computer's service manager registers them: the capture
// service and the updater, each started with the system under the system's own account.

#include "common/platform/ServiceManager.h"

#include <filesystem>

namespace lumbra {

inline constexpr const char* kNomeServicoCaptura = "LMSvc";
inline constexpr const char* kExibicaoServicoCaptura = "Quorvane";
inline constexpr const char* kNomeAtualizador = "LMUpd";

// `programa`: the program file, an absolute path.
RegistroServico RegistroServicoCaptura(const std::filesystem::path& programa);
RegistroServico RegistroAtualizador(const std::filesystem::path& programa);

}  // namespace lumbra
