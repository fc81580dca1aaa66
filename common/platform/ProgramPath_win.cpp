#include "common/platform/ProgramPath.h"
#include "common/platform/ErroSistema_win.h"

#include "common/Error.h"

#include <windows.h>

#include <string>

namespace lumbra {

std::filesystem::path ProgramFilePath() {
    // Long paths (up to 32767 characters) do not fit MAX_PATH: grow the buffer while the name
    // comes back cut, which GetModuleFileNameW signals by filling the buffer completely.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (n == 0) {
            throw Error("Não foi possível obter o caminho do programa: " + TextoErroSistema(::GetLastError()));
        }
        if (n < size) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 65536) throw Error("Não foi possível obter o caminho do programa: nome longo demais");
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path ProgramFileForReading() { return ProgramFilePath(); }

std::string ProgramFolder() {
    const std::u8string u8 = ProgramFilePath().parent_path().u8string();
    std::string folder(u8.begin(), u8.end());
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
    return folder;
}

}  // namespace lumbra
