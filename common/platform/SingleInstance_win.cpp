#include "common/platform/SingleInstance.h"

#include "common/Error.h"

#include <windows.h>

#include <string>

namespace lumbra {

namespace {

class NamedMutex : public SingleInstance {
public:
    explicit NamedMutex(HANDLE mutex) : mutex_(mutex) {}
    ~NamedMutex() override { CloseHandle(mutex_); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

private:
    HANDLE mutex_;
};

}  // namespace

std::unique_ptr<SingleInstance> AdquireInstanciaUnica(const std::string& nome) {
    std::wstring nomeLargo = L"Global\\";
    for (char c : nome) {
        const bool permitido = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!permitido) throw Error("Nome de trava inválido: " + nome);
        nomeLargo += static_cast<wchar_t>(c);
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nomeLargo.c_str());
    if (!mutex) throw Error("Erro ao criar a trava " + nome + ": código " + std::to_string(GetLastError()));
    // The handle of an existing mutex is still returned; the copy that created it holds the lock.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    return std::make_unique<NamedMutex>(mutex);
}

}  // namespace lumbra
