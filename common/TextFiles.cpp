// Reading and writing whole text files through the codec; the platform reads the bytes and
// replaces files atomically.

#include "common/TextCodec.h"
#include "common/platform/AtomicFile.h"

namespace lumbra {

std::vector<std::string> ReadTextLines(const std::filesystem::path& file) { return DecodeText(ReadFileBytes(file)).lines; }

void WriteTextFileAtomic(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    WriteBytesAtomic(file, EncodeLines(lines, ChooseEncoding(lines)));
}

}  // namespace lumbra
