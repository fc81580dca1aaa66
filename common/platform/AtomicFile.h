#pragma once
// Files that must never be seen half-written are written to a temporary file in the same folder,
// flushed to disk and renamed over the old one.

#include <filesystem>
#include <memory>
#include <string_view>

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
    // The file will be a program: executable by whoever may read it (Linux; nothing on Windows).
    void SetExecutable();
    void Commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole content at once.
void WriteBytesAtomic(const std::filesystem::path& file, std::string_view bytes);

// Removes the temporaries that writers of `file` left behind when their process ended before a
// Commit or the temporary's removal (a crash, a power loss). Only for a file that no other writer
// is writing now. Returns how many were removed; never throws.
int RemoveLeftoverTemporaries(const std::filesystem::path& file);

// Puts `from` in place of `to` in one step, replacing it: `to` is at every moment either the
// whole old file or the whole new one, also across a power loss. Both lie in one folder.
// Errors throw Error naming the files.
void RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lumbra
