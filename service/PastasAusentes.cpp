#include "service/PastasAusentes.h"

#include <filesystem>
#include <system_error>

namespace lumbra {

bool PastasAusentes::Avisa(const std::string& registro, bool existe) {
    if (existe) {
        avisadas_.erase(registro);
        return false;
    }
    return avisadas_.insert(registro).second;
}

bool PastaExiste(const std::string& pasta) {
    if (pasta.empty()) return true;
    std::error_code ec;
    const std::filesystem::file_status estado = std::filesystem::status(std::filesystem::path(pasta), ec);
    if (estado.type() == std::filesystem::file_type::not_found) return false;
    if (ec) return true;
    return std::filesystem::is_directory(estado);
}

}  // namespace lumbra
