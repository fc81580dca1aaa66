#include "service/DiarioEnviados.h"

#include "common/TextCodec.h"
#include "common/platform/AtomicFile.h"

#include <system_error>

namespace lumbra {

void DiarioEnviados::Define(std::filesystem::path file) {
    file_ = std::move(file);
    aberto_ = false;
}

bool DiarioEnviados::Anota(std::string_view entry) {
    if (file_.empty()) return false;
    try {
        if (!aberto_) {
            // A byte-order mark first, so that every entry is written in UTF-8 whatever it holds.
            std::error_code ec;
            if (!std::filesystem::exists(file_, ec) || std::filesystem::file_size(file_, ec) == 0)
                WriteBytesAtomic(file_, ByteOrderMark(TextEncoding::Utf8Bom));
            aberto_ = true;
        }
        return AppendTextLines(file_, {std::string(entry)});
    } catch (...) {
        return false;
    }
}

std::vector<std::string> DiarioEnviados::Pendentes() const {
    std::error_code ec;
    if (file_.empty() || !std::filesystem::exists(file_, ec)) return {};
    std::vector<std::string> entries;
    for (std::string& line : ReadTextLines(file_))
        if (!line.empty()) entries.push_back(std::move(line));
    return entries;
}

void DiarioEnviados::Esvazia() {
    if (file_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    aberto_ = false;
}

}  // namespace lumbra
