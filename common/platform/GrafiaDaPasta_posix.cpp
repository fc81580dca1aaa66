// Names keep their case here: the one entry that matches each name without regard to case is the
// folder's spelling.

#include "common/platform/GrafiaDaPasta.h"

#include "common/FileNames.h"

namespace lumbra {

namespace fs = std::filesystem;

std::optional<fs::path> GrafiaDaPasta(const fs::path& pasta) {
    std::error_code ec;
    if (fs::is_directory(pasta, ec)) return pasta;
    fs::path atual = pasta.root_path();
    if (atual.empty()) return std::nullopt;
    for (const fs::path& parte : pasta.relative_path()) {
        if (parte.empty()) continue;
        atual = ResolveNoCase(atual, parte.string());
        if (!fs::is_directory(atual, ec)) return std::nullopt;
    }
    return atual;
}

}  // namespace lumbra
