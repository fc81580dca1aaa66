#pragma once
// A block of zeroed memory for a large table read at random places, such as a hash table of a
// million entries.

#include <cstddef>
#include <memory>

namespace lumbra {

class MemoriaZerada {
public:
    // No memory.
    MemoriaZerada();
    // `bytes` of zeros. Throws std::bad_alloc when the system has no room.
    //
    // On Linux a block of some megabytes is asked for in huge pages where the system grants them
    // on request: every look-up at a random place then finds its page's address in the
    // processor's cache instead of walking the page tables (a look-up in a table of 16 MB took a
    // fifth of the time). Elsewhere, and where huge pages are refused, ordinary pages.
    explicit MemoriaZerada(std::size_t bytes);
    ~MemoriaZerada();
    MemoriaZerada(MemoriaZerada&&) noexcept;
    MemoriaZerada& operator=(MemoriaZerada&&) noexcept;

    void* Dados() const;
    std::size_t Tamanho() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumbra
