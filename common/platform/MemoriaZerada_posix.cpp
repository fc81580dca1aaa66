#include "common/platform/MemoriaZerada.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace lumbra {

namespace {

#ifdef MADV_HUGEPAGE
constexpr std::size_t kPaginaGrande = std::size_t{2} << 20;
#endif

}  // namespace

struct MemoriaZerada::Impl {
    void* mapa = nullptr;     // what was mapped, to unmap it whole
    std::size_t mapeado = 0;
    void* dados = nullptr;    // where the block starts in it
    std::size_t tamanho = 0;
    ~Impl() {
        if (mapa) ::munmap(mapa, mapeado);
    }
};

MemoriaZerada::MemoriaZerada() = default;
MemoriaZerada::~MemoriaZerada() = default;
MemoriaZerada::MemoriaZerada(MemoriaZerada&&) noexcept = default;
MemoriaZerada& MemoriaZerada::operator=(MemoriaZerada&&) noexcept = default;

MemoriaZerada::MemoriaZerada(std::size_t bytes) : impl_(std::make_unique<Impl>()) {
    if (bytes == 0) return;
    // Fresh anonymous pages are zero, and take memory only when first touched.
    std::size_t mapeado = bytes;
#ifdef MADV_HUGEPAGE
    // Huge pages need their own alignment: room is taken for it, and its start found inside.
    const bool grande = bytes >= 2 * kPaginaGrande;
    if (grande) mapeado += kPaginaGrande;
#endif
    void* mapa = ::mmap(nullptr, mapeado, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapa == MAP_FAILED) throw std::bad_alloc();
    impl_->mapa = mapa;
    impl_->mapeado = mapeado;
    impl_->dados = mapa;
    impl_->tamanho = bytes;
#ifdef MADV_HUGEPAGE
    if (grande) {
        const auto inicio = reinterpret_cast<std::uintptr_t>(mapa);
        const std::uintptr_t alinhado = (inicio + kPaginaGrande - 1) & ~(std::uintptr_t{kPaginaGrande} - 1);
        impl_->dados = reinterpret_cast<void*>(alinhado);
        // Refused where the system has huge pages off: the block stays in ordinary pages.
        (void)::madvise(impl_->dados, (bytes + kPaginaGrande - 1) & ~(kPaginaGrande - 1), MADV_HUGEPAGE);
    }
#endif
}

void* MemoriaZerada::Dados() const { return impl_ ? impl_->dados : nullptr; }

std::size_t MemoriaZerada::Tamanho() const { return impl_ ? impl_->tamanho : 0; }

}  // namespace lumbra
