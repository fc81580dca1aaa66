#pragma once
// The bytes of a whole file, read-only, for as long as the object lives: a large file kept as it
// stands instead of as a decoded copy.

#include <filesystem>
#include <memory>
#include <string_view>

namespace lumbra {

class ConteudoArquivo {
public:
    // No bytes.
    ConteudoArquivo();
    // The file's bytes as they are now. Throws Error naming the file when it cannot be read.
    //
    // On POSIX the file is mapped: its pages are the system's file cache, there at once, instead
    // of a copy faulted into fresh memory page by page (a third of a second for 180 MB here).
    // Replacing the file by a rename or deleting it leaves the bytes intact (the old file lives on
    // until the object ends); a file shortened in place by another program would make reads past
    // its new end fail, so only files that are always replaced whole may be held this way.
    // On Windows the file is read into memory: a mapped file could not be replaced by a rename.
    explicit ConteudoArquivo(const std::filesystem::path& file);
    ~ConteudoArquivo();
    ConteudoArquivo(ConteudoArquivo&&) noexcept;
    ConteudoArquivo& operator=(ConteudoArquivo&&) noexcept;

    std::string_view Bytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumbra
