#include "service/ProcessedList.h"

#include "common/Error.h"
#include "common/TextCodec.h"
#include "common/platform/AtomicFile.h"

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

bool IguaisSemCaixa(std::string_view x, std::string_view y) {
    std::size_t i = 0, j = 0;
    unsigned char px = 0, py = 0;
    while ((i < x.size() || px) && (j < y.size() || py)) {
        if (DobraEm(x, i, px) != DobraEm(y, j, py)) return false;
    }
    return !(i < x.size() || px) && !(j < y.size() || py);
}

}  // namespace

std::string DobraCaixa(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    unsigned char pending = 0;
    for (std::size_t i = 0; i < text.size() || pending;) folded += static_cast<char>(DobraEm(text, i, pending));
    return folded;
}

std::size_t ProcessedList::Hash(std::string_view text) const {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the folded bytes
    unsigned char pending = 0;
    for (std::size_t i = 0; i < text.size() || pending;) {
        h ^= DobraEm(text, i, pending);
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

std::string_view ProcessedList::Entry(std::size_t index) const {
    std::uint64_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
}

std::vector<std::string> ProcessedList::Entries() const {
    std::vector<std::string> entries;
    entries.reserve(Count());
    for (std::size_t i = 0; i < Count(); ++i) entries.emplace_back(Entry(i));
    return entries;
}

void ProcessedList::Clear() {
    text_.clear();
    ends_.clear();
    slots_.clear();
    changed_ = false;
}

void ProcessedList::Index(std::uint32_t position) {
    std::size_t mask = slots_.size() - 1;
    std::string_view entry = Entry(position);
    for (std::size_t at = Hash(entry) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == 0) {
            slots_[at] = position + 1;
            return;
        }
        // The same entry twice stays twice in the file but once in the index.
        if (IguaisSemCaixa(Entry(slots_[at] - 1), entry)) return;
    }
}

void ProcessedList::Grow() {
    std::size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < Count(); ++i) Index(static_cast<std::uint32_t>(i));
}

void ProcessedList::Add(std::string_view entry) {
    if (Count() >= 0xFFFFFFFEu) throw Error("Lista de arquivos processados cheia");
    text_ += entry;
    ends_.push_back(text_.size());
    // At most half full, so that probes stay short.
    if ((Count()) * 2 > slots_.size()) Grow();
    else Index(static_cast<std::uint32_t>(Count() - 1));
    changed_ = true;
}

bool ProcessedList::Contains(std::string_view entry) const {
    if (slots_.empty()) return false;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = Hash(entry) & mask; slots_[at] != 0; at = (at + 1) & mask) {
        if (IguaisSemCaixa(Entry(slots_[at] - 1), entry)) return true;
    }
    return false;
}

void ProcessedList::Load(const std::filesystem::path& file) {
    std::string bytes = ReadFileBytes(file);
    Clear();
    text_.reserve(bytes.size());
    ForEachDecodedLine(bytes, [this](std::string_view line) {
        text_ += line;
        ends_.push_back(text_.size());
    });
    bytes = std::string();
    std::size_t size = 1024;
    while (size < Count() * 2) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < Count(); ++i) Index(static_cast<std::uint32_t>(i));
    changed_ = false;
}

void ProcessedList::Save(const std::filesystem::path& file) {
    TextEncoding enc = ChooseEncodingFor(Count(), [this](std::size_t i) { return Entry(i); });
    AtomicFileWriter writer(file);
    std::string piece = ByteOrderMark(enc);
    for (std::size_t i = 0; i < Count(); ++i) {
        AppendEncodedLine(piece, Entry(i), enc);
        if (piece.size() >= (1u << 20)) {
            writer.Write(piece);
            piece.clear();
        }
    }
    writer.Write(piece);
    writer.Commit();
    changed_ = false;
}

}  // namespace lumbra
