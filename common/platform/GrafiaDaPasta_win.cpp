// The file system matches names without regard to case (also of letters with accents) and opens
// the folder whatever capitals it is given: each name's own spelling comes from its folder entry.

#include "common/platform/GrafiaDaPasta.h"

#include "common/platform/CaminhoFinal_win.h"

#include <windows.h>

#include <string>

namespace lumbra {

namespace fs = std::filesystem;

std::optional<fs::path> GrafiaDaPasta(const fs::path& pasta) {
    std::error_code ec;
    if (!fs::is_directory(pasta, ec)) return std::nullopt;
    const std::wstring absoluto = CaminhoAbsoluto(pasta.wstring());
    if (absoluto.empty()) return pasta;
    const fs::path caminho(absoluto);
    // The drive or the share as given: not names of a folder entry.
    fs::path atual = caminho.root_path();
    for (const fs::path& parte : caminho.relative_path()) {
        if (parte.empty()) continue;
        const fs::path seguinte = atual / parte;
        WIN32_FIND_DATAW entrada{};
        const HANDLE busca = ::FindFirstFileW(ComPrefixoLongo(seguinte.wstring()).c_str(), &entrada);
        if (busca == INVALID_HANDLE_VALUE) {
            atual = seguinte;
            continue;
        }
        ::FindClose(busca);
        atual /= entrada.cFileName;
    }
    return atual;
}

}  // namespace lumbra
