#pragma once
// The processed list: file entries ("path|digits of the last-write time") that need no further
// work, kept in "LMPub.log". Entries compare without regard to letter case.
//
// An office that keeps its files reaches a million entries, so the list keeps its file's bytes as
// they stand (Windows-1252 or UTF-8) instead of a decoded copy, indexes them with a hash of each
// line computed in place, and compares a looked-up entry with a stored one without decoding
// either. Entries added later are held apart, in UTF-8, and written after the file's own bytes.

#include "common/platform/ConteudoArquivo.h"
#include "common/platform/MemoriaZerada.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

class AtomicFileWriter;

// How the list holds an entry: not at all, only spelled in another letter case, or as spelled.
enum class Presenca { Ausente, OutraCaixa, Exata };

class ProcessedList {
public:
    ProcessedList() = default;
    ProcessedList(const ProcessedList&) = delete;
    ProcessedList& operator=(const ProcessedList&) = delete;

    void Clear();
    void Add(std::string_view entry);
    // Whether the list holds the entry in any letter case.
    bool Contains(std::string_view entry) const { return Procura(entry) != Presenca::Ausente; }
    Presenca Procura(std::string_view entry) const;
    // Whether each entry of one folder's listing counts as in the list: held as spelled, or held
    // only in another case while no other of `entradas` is that entry in another case. Where the
    // file system tells case apart, "a.xml" and "A.xml" are two files and the one the list does
    // not spell is new; a list written in other capitals (by an older program) still names the
    // one file of the folder that its entry matches. Fast over many entries.
    std::vector<bool> ContainsEach(const std::vector<std::string_view>& entradas) const;
    std::size_t Count() const { return linhasLidas_ + fimNovas_.size(); }
    bool Empty() const { return Count() == 0; }
    // A copy of every entry in UTF-8, in their order: the file's, then those added.
    std::vector<std::string> Entries() const;

    // Replaces the content with the lines of the file. Throws Error when it cannot be read.
    void Load(const std::filesystem::path& file);
    // Writes every entry, one per line, replacing the file atomically: the loaded file's bytes as
    // they were, then the entries added since, each followed by CR LF. Throws Error on failure.
    void Save(const std::filesystem::path& file);
    // What Save writes, into a writer whose Commit is the caller's: the list put in place together
    // with another file. Leaves Changed as it was. Throws Error on failure.
    void Save(AtomicFileWriter& writer) const;
    // True when entries were added since the last Load, Save or Clear.
    bool Changed() const { return changed_; }

private:
    struct Linha {
        std::string_view texto;
        std::size_t proxima;  // where the next line starts
    };
    Linha LinhaEm(std::size_t inicio) const;
    std::string_view Nova(std::size_t indice) const;
    void Indexa(std::size_t entradas);
    void Insere(std::uint64_t chave, std::uint64_t valor);
    Presenca Procura(std::string_view entry, std::uint64_t chave) const;

    ConteudoArquivo arquivo_;          // the loaded file
    std::string_view lidas_;           // its entries' bytes: the file without its byte-order mark
    std::string decodificadas_;        // a UTF-16 file's entries in UTF-8, one per LF
    bool lidas1252_ = true;            // lidas_ is Windows-1252, else UTF-8
    bool regravaComoEsta_ = true;      // the loaded file can be written back byte for byte
    std::size_t linhasLidas_ = 0;
    std::string novas_;                // entries added since the load, end to end, UTF-8
    std::vector<std::uint64_t> fimNovas_;  // where each ends in novas_
    MemoriaZerada memoriaSlots_;
    std::span<std::uint64_t> slots_;       // open addressing in memoriaSlots_, see ProcessedList.cpp
    bool changed_ = false;
};

}  // namespace lumbra
