#pragma once
// A file opened for reading without following a link: the service runs with the computer's
// highest rights, and a link put into a watched folder must never make it read another file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace lumbra {

class ArquivoLido {
public:
    // Opens `path` for reading, shared with other readers and writers. Throws Error naming the
    // file when it cannot be opened, when it is a link (on Windows any name surrogate reparse
    // point) or a link stands on its path, when it has more than one name (a hard link: another
    // name of a file that may lie anywhere) or when it is not a regular file; a named pipe never
    // makes it wait.
    explicit ArquivoLido(const std::filesystem::path& path);
    ~ArquivoLido();
    ArquivoLido(const ArquivoLido&) = delete;
    ArquivoLido& operator=(const ArquivoLido&) = delete;

    // Size of the open file.
    std::uint64_t Tamanho() const;
    // Back to the first byte.
    void Rebobina();
    // Up to `size` bytes; 0 at the end. Throws Error on a read error.
    std::size_t Le(char* buffer, std::size_t size);
    const std::filesystem::path& Caminho() const { return path_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::filesystem::path path_;
};

// True when the last component of `path` is a link (a symbolic link; on Windows any reparse
// point); false also when it does not exist.
bool EhLink(const std::filesystem::path& path);

}  // namespace lumbra
