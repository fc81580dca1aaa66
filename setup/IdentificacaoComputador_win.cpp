#include "setup/IdentificacaoComputador.h"

#include "common/platform/TextoLargo_win.h"

#include <windows.h>

#include <string>

namespace lumbra::setup {

namespace {

std::wstring NomeComputador() {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buffer, &length)) return {};
    return std::wstring(buffer, length);
}

std::wstring NomeUsuario() {
    wchar_t buffer[257];  // UNLEN + 1
    DWORD length = 257;
    // The length given back counts the terminating null.
    if (!::GetUserNameW(buffer, &length) || length == 0) return {};
    return std::wstring(buffer, length - 1);
}

// The domain of the account: the look-up of the user's own name tells it (a local account gives
// the computer's name).
std::wstring DominioDe(const std::wstring& usuario) {
    if (usuario.empty()) return {};
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    wchar_t dominio[256];
    DWORD dominioLength = 256;
    SID_NAME_USE uso;
    if (!::LookupAccountNameW(nullptr, usuario.c_str(), sid, &sidSize, dominio, &dominioLength, &uso)) return {};
    return std::wstring(dominio, dominioLength);
}

}  // namespace

IdentificacaoComputador IdentificaComputador() {
    IdentificacaoComputador info;
    info.computador = Estreito(NomeComputador());
    const std::wstring usuario = NomeUsuario();
    info.usuario = Estreito(usuario);
    info.dominio = Estreito(DominioDe(usuario));
    if (info.dominio.empty()) info.dominio = info.computador;
    return info;
}

}  // namespace lumbra::setup
