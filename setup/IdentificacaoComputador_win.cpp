#include "setup/IdentificacaoComputador.h"

#include <windows.h>

#include <string>

namespace lumbra::setup {

namespace {

std::string Utf8(const wchar_t* text, DWORD length) {
    if (length == 0) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

IdentificacaoComputador IdentificaComputador() {
    IdentificacaoComputador info;
    wchar_t buffer[512];

    DWORD length = 512;
    if (::GetComputerNameW(buffer, &length)) info.computador = Utf8(buffer, length);

    length = 512;
    if (::GetUserNameW(buffer, &length) && length > 0) info.usuario = Utf8(buffer, length - 1);

    // The account's domain: the look-up of the user's own name tells it (a local account gives
    // the computer's name).
    std::wstring nome(buffer, length > 0 ? length - 1 : 0);
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    wchar_t dominio[256];
    DWORD dominioLength = 256;
    SID_NAME_USE uso;
    if (!nome.empty() && ::LookupAccountNameW(nullptr, nome.c_str(), sid, &sidSize, dominio, &dominioLength, &uso)) {
        info.dominio = Utf8(dominio, dominioLength);
    } else {
        info.dominio = info.computador;
    }
    return info;
}

}  // namespace lumbra::setup
