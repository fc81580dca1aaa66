#pragma once
// The processed list: file entries ("path|digits of the last-write time") that need no further
// work, kept in "LMPub.log". Entries compare without regard to letter case. Look-ups are hashed,
// so a search over a large folder never re-sorts or scans a list of a million entries.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lumbra {

// Folds ASCII and Latin-1 capitals (UTF-8) to small letters: the case-insensitive key of an entry.
std::string DobraCaixa(std::string_view text);

class ProcessedList {
public:
    ProcessedList();
    ProcessedList(const ProcessedList&) = delete;
    ProcessedList& operator=(const ProcessedList&) = delete;

    void Clear();
    void Add(std::string entry);
    bool Contains(std::string_view entry) const;
    std::size_t Count() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    const std::vector<std::string>& Entries() const { return entries_; }

    // Replaces the content with the lines of the file. Throws Error when it cannot be read.
    void Load(const std::filesystem::path& file);
    // Writes every entry, one per line, replacing the file atomically. Throws Error on failure.
    void Save(const std::filesystem::path& file);
    // True when entries were added since the last Load, Save or Clear.
    bool Changed() const { return changed_; }

private:
    struct Hash {
        const ProcessedList* owner;
        std::size_t operator()(std::size_t index) const;
    };
    struct Equal {
        const ProcessedList* owner;
        bool operator()(std::size_t a, std::size_t b) const;
    };
    static constexpr std::size_t kProbe = static_cast<std::size_t>(-1);
    std::string_view At(std::size_t index) const { return index == kProbe ? probe_ : entries_[index]; }

    std::vector<std::string> entries_;  // in the order they were added: the file keeps that order
    std::unordered_set<std::size_t, Hash, Equal> index_;
    mutable std::string_view probe_;  // the text being looked up, stood in by kProbe
    bool changed_ = false;
};

}  // namespace lumbra
