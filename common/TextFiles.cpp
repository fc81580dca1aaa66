// Reading and writing whole text files through the codec; the platform reads the bytes and
// replaces files atomically.

#include "common/TextCodec.h"
#include "common/platform/AtomicFile.h"

namespace lumbra {

std::vector<std::string> ReadTextLines(const std::filesystem::path& file) { return DecodeText(ReadFileBytes(file)).lines; }

void WriteTextFileAtomic(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    WriteBytesAtomic(file, EncodeLines(lines, ChooseEncoding(lines)));
}

std::vector<std::filesystem::path> RemoveTemporariosAtomicos(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> removidos;
    std::error_code ec;
    const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    for (std::filesystem::directory_iterator it(folder, ec), fim; !ec && it != fim; it.increment(ec)) {
        if (!TemporarioAtomico(file, it->path().filename())) continue;
        std::error_code erro;
        // Only regular files: a link of that name is left alone, never followed.
        if (it->is_symlink(erro) || !it->is_regular_file(erro)) continue;
        if (std::filesystem::remove(it->path(), erro)) removidos.push_back(it->path());
    }
    return removidos;
}

}  // namespace lumbra
