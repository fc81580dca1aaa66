#pragma once
// Files that must never be seen half-written are written to a temporary file in the same folder,
// flushed to disk and renamed over the old one.

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace lumbra {

// Writes a file in pieces; the file itself changes only at Commit. Without a Commit (an error,
// an exception) the temporary is removed and the old file stays as it was. Errors throw Error
// naming the file. A replaced file keeps its permissions.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::filesystem::path& file);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void Write(std::string_view bytes);
    void Commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole content at once.
void WriteBytesAtomic(const std::filesystem::path& file, std::string_view bytes);

// Whether the file name `nome` is one of the temporaries that a writer of `file` makes beside it.
bool TemporarioAtomico(const std::filesystem::path& file, const std::filesystem::path& nome);

// Removes the temporaries of `file` that a writer killed before its Commit left beside it, and
// returns their paths. Best effort: what cannot be removed stays.
std::vector<std::filesystem::path> RemoveTemporariosAtomicos(const std::filesystem::path& file);

}  // namespace lumbra
