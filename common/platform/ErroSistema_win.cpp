/*
 * Asks Windows for the text of an error code, trims its ending and appends the number.
 */
#include "common/platform/ErroSistema_win.h"

#include "common/platform/TextoLargo_win.h"

#include <windows.h>

#include <memory>
#include <string_view>

namespace lumbra {

namespace {

struct LiberaLocal {
    void operator()(wchar_t* p) const { ::LocalFree(p); }
};

}  // namespace

std::string TextoErroSistema(unsigned long codigo, void* modulo) {
    wchar_t* texto = nullptr;
    // Inserts such as %1 stay as text, since no arguments are passed for them.
    DWORD origem = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (modulo) origem |= FORMAT_MESSAGE_FROM_HMODULE;
    const DWORD n = ::FormatMessageW(origem, modulo, codigo, 0, reinterpret_cast<LPWSTR>(&texto), 0, nullptr);
    // FormatMessageW allocated the buffer with LocalAlloc; owning it here frees it even if
    // building the strings throws.
    std::unique_ptr<wchar_t, LiberaLocal> dono(texto);
    std::wstring_view v(texto && n > 0 ? texto : L"", texto && n > 0 ? n : 0);
    // The system's texts end in a period and a line end.
    while (!v.empty() && (v.back() == L'\r' || v.back() == L'\n' || v.back() == L' ' || v.back() == L'.')) v.remove_suffix(1);
    const std::string numero = "erro do sistema " + std::to_string(codigo);
    if (v.empty()) return numero;
    return Estreito(v) + " (" + numero + ")";
}

}  // namespace lumbra
