#include "common/platform/TextoLargo_win.h"

#include "common/Error.h"

#include <windows.h>

namespace lumbra {

std::wstring Largo(std::string_view utf8, bool estrito) {
    if (utf8.empty()) return {};
    const DWORD flags = estrito ? MB_ERR_INVALID_CHARS : 0;
    int n = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) {
        if (estrito) throw Error("nome que não é UTF-8 válido: \"" + std::string(utf8) + "\"");
        return {};
    }
    std::wstring largo(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, utf8.data(), static_cast<int>(utf8.size()), largo.data(), n);
    return largo;
}

std::string Estreito(std::wstring_view largo) {
    if (largo.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, largo.data(), static_cast<int>(largo.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

}  // namespace lumbra
