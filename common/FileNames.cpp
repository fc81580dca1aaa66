#include "common/FileNames.h"

#include <optional>
#include <system_error>

namespace lumbra {

namespace {

unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path ResolveNoCase(const std::filesystem::path& folder, const std::string& name) {
    namespace fs = std::filesystem;
    fs::path exact = folder / name;
    std::error_code ec;
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) return exact;
    // A name with a folder part in it is not one entry of this folder.
    if (name.empty() || fs::path(name).has_parent_path()) return exact;

    std::optional<std::string> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (EqualNoCase(entry, name) && (!found || entry < *found)) found = std::move(entry);
    }
    return found ? folder / *found : exact;
}

std::string CortaUtf8(const std::string& s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t fim = max;
    while (fim > 0 && (static_cast<unsigned char>(s[fim]) & 0xC0) == 0x80) --fim;
    return s.substr(0, fim);
}

std::string EncurtaNome(const std::string& nome, std::size_t max) {
    if (nome.size() <= max) return nome;
    std::size_t ponto = nome.rfind('.');
    if (ponto == std::string::npos || ponto == 0 || nome.size() - ponto > 16 || nome.size() - ponto >= max) ponto = nome.size();
    const std::string extensao = nome.substr(ponto);
    std::string base = CortaUtf8(nome.substr(0, ponto), max - extensao.size());
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t' || base.back() == '.')) base.pop_back();
    // A name of nothing but blanks and dots up to the cut keeps its first bytes as they are.
    if (base.empty()) base = CortaUtf8(nome.substr(0, ponto), max - extensao.size());
    return base + extensao;
}

}  // namespace lumbra
