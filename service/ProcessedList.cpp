#include "service/ProcessedList.h"

#include "common/TextCodec.h"

namespace lumbra {

namespace {

// Next byte of the folded form of text, starting at i; advances i.
inline unsigned char DobraEm(std::string_view text, std::size_t& i, unsigned char& pending) {
    if (pending) {
        unsigned char c = pending;
        pending = 0;
        return c;
    }
    unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // Latin-1 capitals À..Þ (but not ×) are C3 80..C3 9E in UTF-8; their small letters are C3 A0..C3 BE.
    if (c == 0xC3 && i < text.size()) {
        unsigned char d = static_cast<unsigned char>(text[i]);
        if (d >= 0x80 && d <= 0x9E && d != 0x97) {
            ++i;
            pending = static_cast<unsigned char>(d + 0x20);
        }
    }
    return c;
}

}  // namespace

std::string DobraCaixa(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    unsigned char pending = 0;
    for (std::size_t i = 0; i < text.size() || pending;) folded += static_cast<char>(DobraEm(text, i, pending));
    return folded;
}

std::size_t ProcessedList::Hash::operator()(std::size_t index) const {
    std::string_view text = owner->At(index);
    std::size_t h = 1469598103934665603ull;  // FNV-1a over the folded bytes
    unsigned char pending = 0;
    for (std::size_t i = 0; i < text.size() || pending;) {
        h ^= DobraEm(text, i, pending);
        h *= 1099511628211ull;
    }
    return h;
}

bool ProcessedList::Equal::operator()(std::size_t a, std::size_t b) const {
    std::string_view x = owner->At(a), y = owner->At(b);
    std::size_t i = 0, j = 0;
    unsigned char px = 0, py = 0;
    while ((i < x.size() || px) && (j < y.size() || py)) {
        if (DobraEm(x, i, px) != DobraEm(y, j, py)) return false;
    }
    return !(i < x.size() || px) && !(j < y.size() || py);
}

ProcessedList::ProcessedList() : index_(0, Hash{this}, Equal{this}) {}

void ProcessedList::Clear() {
    entries_.clear();
    index_.clear();
    changed_ = false;
}

void ProcessedList::Add(std::string entry) {
    entries_.push_back(std::move(entry));
    index_.insert(entries_.size() - 1);
    changed_ = true;
}

bool ProcessedList::Contains(std::string_view entry) const {
    probe_ = entry;
    bool found = index_.find(kProbe) != index_.end();
    probe_ = {};
    return found;
}

void ProcessedList::Load(const std::filesystem::path& file) {
    std::vector<std::string> lines = ReadTextLines(file);
    Clear();
    entries_ = std::move(lines);
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert(i);
}

void ProcessedList::Save(const std::filesystem::path& file) {
    WriteTextFileAtomic(file, entries_);
    changed_ = false;
}

}  // namespace lumbra
