#pragma once
// The journal of what publishing has sent (and extraction has extracted) since LMPub.log was last
// saved: one file entry per line, appended as soon as a file is done, so that a crash (a kill, a
// power cut after the write) costs at most the file in flight instead of everything the run had done. It is folded into LMPub.log at the
// next save and replayed at the next start.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

inline constexpr const char* kArquivoDiarioEnviados = "LMPub.jnl";

class DiarioEnviados {
public:
    // The journal's file; nothing is read or written here.
    void Define(std::filesystem::path file);
    // Appends one entry in one write. False when it could not be written; never throws.
    bool Anota(std::string_view entry);
    // The entries of a journal that no save has folded in yet; none when there is no journal.
    // Throws Error when it exists and cannot be read.
    std::vector<std::string> Pendentes() const;
    // Called once LMPub.log holds every entry: the journal starts over. Never throws.
    void Esvazia();

private:
    std::filesystem::path file_;
    bool aberto_ = false;  // the file exists with its byte-order mark
};

}  // namespace lumbra
