#include "common/platform/MemoriaZerada.h"

#include <new>
#include <windows.h>

namespace lumbra {

// Huge pages on Windows need a right that a service account seldom holds: ordinary pages.
struct MemoriaZerada::Impl {
    void* dados = nullptr;
    std::size_t tamanho = 0;
    ~Impl() {
        if (dados) ::VirtualFree(dados, 0, MEM_RELEASE);
    }
};

MemoriaZerada::MemoriaZerada() = default;
MemoriaZerada::~MemoriaZerada() = default;
MemoriaZerada::MemoriaZerada(MemoriaZerada&&) noexcept = default;
MemoriaZerada& MemoriaZerada::operator=(MemoriaZerada&&) noexcept = default;

MemoriaZerada::MemoriaZerada(std::size_t bytes) : impl_(std::make_unique<Impl>()) {
    if (bytes == 0) return;
    // Committed pages are zero, and take memory only when first touched.
    impl_->dados = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!impl_->dados) throw std::bad_alloc();
    impl_->tamanho = bytes;
}

void* MemoriaZerada::Dados() const { return impl_ ? impl_->dados : nullptr; }

std::size_t MemoriaZerada::Tamanho() const { return impl_ ? impl_->tamanho : 0; }

}  // namespace lumbra
