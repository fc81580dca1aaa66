#include "common/platform/SingleInstance.h"
#include "common/platform/ErroSistema_win.h"

#include "common/Error.h"
#include "common/platform/Handles.h"

#include <windows.h>

#include <string>

namespace lumbra {

namespace {

class NamedMutex : public SingleInstance {
public:
    explicit NamedMutex(HandleWin mutex) : mutex_(std::move(mutex)) {}

private:
    HandleWin mutex_;
};

}  // namespace

std::unique_ptr<SingleInstance> AdquireInstanciaUnica(const std::string& nome) {
    std::wstring nomeLargo = L"Global\\";
    for (char c : nome) {
        const bool permitido = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!permitido) throw Error("Nome de trava inválido: " + nome);
        nomeLargo += static_cast<wchar_t>(c);
    }
    HandleWin mutex(CreateMutexW(nullptr, FALSE, nomeLargo.c_str()));
    if (!mutex) {
        const DWORD erro = GetLastError();
        // A lock created by a program of the system account (a service) exists, and its default
        // rights refuse an administrator's program the full access that CreateMutexW asks for.
        if (erro == ERROR_ACCESS_DENIED) return nullptr;
        throw Error("Erro ao criar a trava " + nome + ": " + TextoErroSistema(erro));
    }
    // The handle of an existing mutex is still returned; the copy that created it holds the lock.
    if (GetLastError() == ERROR_ALREADY_EXISTS) return nullptr;
    return std::make_unique<NamedMutex>(std::move(mutex));
}

}  // namespace lumbra
