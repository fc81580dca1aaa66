#pragma once
// The systemd unit that runs the capture service on Linux.

#include <filesystem>
#include <string>

namespace lumbra {

inline constexpr const char* kArquivoUnidade = "LMSvc.service";
inline constexpr const char* kPastaUnidades = "/etc/systemd/system";

// The unit's text for the program at `program` (an absolute path).
std::string UnidadeSystemd(const std::filesystem::path& program);

}  // namespace lumbra
