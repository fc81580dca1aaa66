#include "common/Rotinas.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace lumbra {

double TamanhoArquivo(const std::filesystem::path& file) {
    static constexpr const char* kOperacao = "Não foi possível abrir o arquivo";
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer forever.
    const Descritor arquivo(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!arquivo) ThrowSystemError(kOperacao, file.string(), errno);
    struct stat info {};
    if (::fstat(arquivo.get(), &info) != 0) ThrowSystemError(kOperacao, file.string(), errno);
    if (!S_ISREG(info.st_mode)) throw Error(std::string(kOperacao) + " " + file.string() + ": não é um arquivo comum");
    // The full size, also past 2 GiB: a double holds every byte count up to 2^53 exactly.
    return static_cast<double>(info.st_size);
}

}  // namespace lumbra
