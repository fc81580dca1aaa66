#include "common/platform/ArquivoLido.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra {

struct ArquivoLido::Impl {
    Descritor fd;
    std::uint64_t tamanho = 0;
};

ArquivoLido::ArquivoLido(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()), path_(path) {
    static constexpr const char* kOperacao = "Falha ao abrir o arquivo";
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer forever.
    impl_->fd.Troca(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!impl_->fd) {
        const int erro = errno;
        if (erro == ELOOP) throw Error(std::string(kOperacao) + " " + path.string() + ": é um link, que não é seguido");
        ThrowSystemError(kOperacao, path.string(), erro);
    }
    struct stat info {};
    if (::fstat(impl_->fd.get(), &info) != 0) ThrowSystemError(kOperacao, path.string(), errno);
    if (!S_ISREG(info.st_mode)) throw Error(std::string(kOperacao) + " " + path.string() + ": não é um arquivo comum");
    const int flags = ::fcntl(impl_->fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(impl_->fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) ThrowSystemError(kOperacao, path.string(), errno);
    impl_->tamanho = static_cast<std::uint64_t>(info.st_size);
}

ArquivoLido::~ArquivoLido() = default;

std::uint64_t ArquivoLido::Tamanho() const { return impl_->tamanho; }

void ArquivoLido::Rebobina() {
    if (::lseek(impl_->fd.get(), 0, SEEK_SET) < 0) ThrowSystemError("Falha ao ler o arquivo", path_.string(), errno);
}

std::size_t ArquivoLido::Le(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(impl_->fd.get(), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) ThrowSystemError("Falha ao ler o arquivo", path_.string(), errno);
    }
}

bool EhLink(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace lumbra
