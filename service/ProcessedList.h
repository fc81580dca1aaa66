#pragma once
// The processed list: file entries ("path|digits of the last-write time") that need no further
// work, kept in "LMPub.log". Entries compare without regard to letter case. Look-ups are hashed,
// so a search over a large folder never re-sorts or scans a list of a million entries; the entries
// are kept end to end in one buffer, so the list costs little more memory than its file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// Folds ASCII and Latin-1 capitals (UTF-8) to small letters: the case-insensitive key of an entry.
std::string DobraCaixa(std::string_view text);

class ProcessedList {
public:
    ProcessedList() = default;
    ProcessedList(const ProcessedList&) = delete;
    ProcessedList& operator=(const ProcessedList&) = delete;

    void Clear();
    void Add(std::string_view entry);
    bool Contains(std::string_view entry) const;
    std::size_t Count() const { return ends_.size(); }
    bool Empty() const { return ends_.empty(); }
    std::string_view Entry(std::size_t index) const;
    // A copy of every entry, in the order they were added.
    std::vector<std::string> Entries() const;

    // Replaces the content with the lines of the file. Throws Error when it cannot be read.
    void Load(const std::filesystem::path& file);
    // Writes every entry, one per line, replacing the file atomically. Throws Error on failure.
    void Save(const std::filesystem::path& file);
    // True when entries were added since the last Load, Save or Clear.
    bool Changed() const { return changed_; }

private:
    std::size_t Hash(std::string_view entry) const;
    void Index(std::uint32_t position);
    void Grow();

    std::string text_;                // every entry, end to end, in the order they were added
    std::vector<std::uint64_t> ends_;  // where each entry ends in text_
    std::vector<std::uint32_t> slots_;  // open addressing: 0 empty, else entry position + 1
    bool changed_ = false;
};

}  // namespace lumbra
