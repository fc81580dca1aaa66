/*
 * Reads the whole file into a string when constructed; Bytes views that string, so the view must
 * not outlive the object.
 */
#include "common/platform/ConteudoArquivo.h"

#include "common/TextCodec.h"

#include <string>

namespace lumbra {

struct ConteudoArquivo::Impl {
    std::string bytes;
};

ConteudoArquivo::ConteudoArquivo() = default;
ConteudoArquivo::~ConteudoArquivo() = default;
ConteudoArquivo::ConteudoArquivo(ConteudoArquivo&&) noexcept = default;
ConteudoArquivo& ConteudoArquivo::operator=(ConteudoArquivo&&) noexcept = default;

ConteudoArquivo::ConteudoArquivo(const std::filesystem::path& file)
    : impl_(std::make_unique<Impl>(Impl{ReadFileBytes(file)})) {}

// A default-built or moved-from object has no Impl and gives an empty view.
std::string_view ConteudoArquivo::Bytes() const { return impl_ ? std::string_view(impl_->bytes) : std::string_view(); }

}  // namespace lumbra
