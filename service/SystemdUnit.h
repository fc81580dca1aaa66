#pragma once
// The systemd unit that runs the capture service on Linux.

#include <filesystem>
#include <string>

namespace lumbra {

inline constexpr const char* kArquivoUnidade = "LMSvc.service";
inline constexpr const char* kPastaUnidades = "/etc/systemd/system";

// The unit's text for the program at `program` (an absolute path).
std::string UnidadeSystemd(const std::filesystem::path& program);

// The updater's unit: it runs after the capture service, whose program it keeps current.
inline constexpr const char* kArquivoUnidadeAtualizador = "LMUpd.service";
std::string UnidadeAtualizador(const std::filesystem::path& program);

// Linux only (with the service host): writes a unit into kPastaUnidades and enables it, or stops,
// disables and removes it. `nome` names the program in the returned confirmation text. Throw
// Error when nothing could be done.
std::string InstalaUnidade(const std::string& arquivo, const std::string& texto, const std::string& nome);
std::string RemoveUnidade(const std::string& arquivo, const std::string& nome);

}  // namespace lumbra
