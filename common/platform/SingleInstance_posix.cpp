#include "common/platform/SingleInstance.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace lumbra {

namespace {

class LockFile : public SingleInstance {
public:
    explicit LockFile(Descritor fd) : fd_(std::move(fd)) {}

private:
    Descritor fd_;  // closing releases the lock; the file stays for the next copy
};

}  // namespace

std::unique_ptr<SingleInstance> AdquireInstanciaUnica(const std::string& nome) {
    for (char c : nome) {
        const bool permitido = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!permitido) throw Error("Nome de trava inválido: " + nome);
    }
    std::error_code ec;
    const std::filesystem::path pasta =
        std::filesystem::is_directory("/run/lock", ec) ? std::filesystem::path("/run/lock") : std::filesystem::temp_directory_path();
    const std::filesystem::path arquivo = pasta / (nome + ".lock");
    // Never through a link someone else planted in a shared folder.
    Descritor fd(::open(arquivo.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) ThrowSystemError("Erro ao abrir o arquivo de trava", arquivo.string(), errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int erro = errno;
        if (erro == EWOULDBLOCK) return nullptr;
        ThrowSystemError("Erro ao travar o arquivo", arquivo.string(), erro);
    }
    return std::make_unique<LockFile>(std::move(fd));
}

}  // namespace lumbra
