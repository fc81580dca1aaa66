/*
 * Resolves the kernel's link to the running program into a path, from which the folder text is
 * derived; a caller that wants to read gets the link itself, unresolved.
 */
#include "common/platform/ProgramPath.h"

#include "common/Error.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace lumbra {

namespace {
constexpr const char* kProcSelfExe = "/proc/self/exe";
}

std::filesystem::path ProgramFilePath() {
    // readlink does not say whether the name was cut, so grow the buffer until it fits.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(kProcSelfExe, buffer.data(), buffer.size());
        if (n < 0) ThrowSystemError("Não foi possível obter o caminho do programa em", kProcSelfExe, errno);
        // A full buffer may hold a cut name, so 256 bytes returned into 256 are retried with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path ProgramFileForReading() { return kProcSelfExe; }

std::string ProgramFolder() {
    std::string folder = ProgramFilePath().parent_path().string();
    // A program directly under the root gives "/", which stays as it is instead of becoming "//".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace lumbra
