/*
 * Maps a regular file read-only and hands out its bytes as a view into the mapping. The
 * constructor opens, checks and maps; the mapping outlives the descriptor and ends with Impl.
 */
#include "common/platform/ConteudoArquivo.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra {

struct ConteudoArquivo::Impl {
    void* mapa = nullptr;
    std::size_t tamanho = 0;
    ~Impl() {
        if (mapa) ::munmap(mapa, tamanho);
    }
};

ConteudoArquivo::ConteudoArquivo() = default;
ConteudoArquivo::~ConteudoArquivo() = default;
ConteudoArquivo::ConteudoArquivo(ConteudoArquivo&&) noexcept = default;
ConteudoArquivo& ConteudoArquivo::operator=(ConteudoArquivo&&) noexcept = default;

ConteudoArquivo::ConteudoArquivo(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
    Descritor fd;
    do {
        fd.Troca(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    } while (!fd && errno == EINTR);
    if (!fd) ThrowSystemError("Erro ao abrir o arquivo", file.string(), errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) ThrowSystemError("Erro ao ler o arquivo", file.string(), errno);
    if (!S_ISREG(st.st_mode)) throw Error("Erro ao ler o arquivo " + file.string() + ": não é um arquivo comum");
    // mmap refuses a length of zero, so an empty file keeps `mapa` null and Bytes gives an empty
    // view.
    if (st.st_size == 0) return;
    void* mapa = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (mapa == MAP_FAILED) ThrowSystemError("Erro ao ler o arquivo", file.string(), errno);
    // Stored only after the MAP_FAILED test: that value is not null, and ~Impl would try to unmap
    // it.
    impl_->mapa = mapa;
    impl_->tamanho = static_cast<std::size_t>(st.st_size);
}

std::string_view ConteudoArquivo::Bytes() const {
    // `impl_` is null in a default-built or moved-from object.
    if (!impl_ || !impl_->mapa) return {};
    return {static_cast<const char*>(impl_->mapa), impl_->tamanho};
}

}  // namespace lumbra
