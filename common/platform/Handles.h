#pragma once
// Owners of the operating system's handles, each closing its handle once, on every way out:
// file descriptors everywhere (on Windows those of the C run-time), and on Windows the kernel's
// HANDLE, the folder searches of FindFirstFileW, the service manager's SC_HANDLE, registry keys
// and event log sources. Move-only.

#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <winsvc.h>
#else
#include <unistd.h>
#endif

namespace lumbra {

// One handle of kind `Tipo`: `Tipo::Vazio()` is the value that holds none, `Tipo::Valido` says
// whether a value holds one (some calls fail with another value than the empty one), and
// `Tipo::Fecha` closes it, true when the close succeeded.
template <typename Tipo>
class Handle {
public:
    using Valor = typename Tipo::Valor;

    Handle() noexcept = default;
    explicit Handle(Valor valor) noexcept : valor_(Tipo::Valido(valor) ? valor : Tipo::Vazio()) {}
    ~Handle() { Fecha(); }
    Handle(Handle&& outro) noexcept : valor_(outro.Solta()) {}
    Handle& operator=(Handle&& outro) noexcept {
        if (this != &outro) Troca(outro.Solta());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    Valor get() const noexcept { return valor_; }
    explicit operator bool() const noexcept { return Tipo::Valido(valor_); }

    // Gives the handle up without closing it.
    Valor Solta() noexcept { return std::exchange(valor_, Tipo::Vazio()); }
    // Closes the handle held and takes `valor` instead.
    void Troca(Valor valor = Tipo::Vazio()) noexcept {
        Fecha();
        valor_ = Tipo::Valido(valor) ? valor : Tipo::Vazio();
    }
    // Closes now and says whether the close went well (a late write error of a file shows there);
    // true when nothing was held.
    bool Fecha() noexcept {
        const Valor valor = Solta();
        return !Tipo::Valido(valor) || Tipo::Fecha(valor);
    }

private:
    Valor valor_ = Tipo::Vazio();
};

struct TipoDescritor {
    using Valor = int;
    static int Vazio() noexcept { return -1; }
    static bool Valido(int fd) noexcept { return fd >= 0; }
#ifdef _WIN32
    static bool Fecha(int fd) noexcept { return ::_close(fd) == 0; }
#else
    static bool Fecha(int fd) noexcept { return ::close(fd) == 0; }
#endif
};
// A file descriptor.
using Descritor = Handle<TipoDescritor>;

#ifdef _WIN32

struct TipoHandleWin {
    using Valor = HANDLE;
    static HANDLE Vazio() noexcept { return nullptr; }
    // CreateFileW fails with INVALID_HANDLE_VALUE, most other calls with none.
    static bool Valido(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool Fecha(HANDLE h) noexcept { return ::CloseHandle(h) != FALSE; }
};
// A kernel object: a file, an event, a mutex, a process.
using HandleWin = Handle<TipoHandleWin>;

struct TipoBuscaWin {
    using Valor = HANDLE;
    static HANDLE Vazio() noexcept { return INVALID_HANDLE_VALUE; }
    static bool Valido(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool Fecha(HANDLE h) noexcept { return ::FindClose(h) != FALSE; }
};
// A folder search of FindFirstFileW.
using BuscaWin = Handle<TipoBuscaWin>;

struct TipoServicoWin {
    using Valor = SC_HANDLE;
    static SC_HANDLE Vazio() noexcept { return nullptr; }
    static bool Valido(SC_HANDLE h) noexcept { return h != nullptr; }
    static bool Fecha(SC_HANDLE h) noexcept { return ::CloseServiceHandle(h) != FALSE; }
};
// The service control manager or one of its services.
using HandleServicoWin = Handle<TipoServicoWin>;

struct TipoChaveRegistro {
    using Valor = HKEY;
    static HKEY Vazio() noexcept { return nullptr; }
    static bool Valido(HKEY h) noexcept { return h != nullptr; }
    static bool Fecha(HKEY h) noexcept { return ::RegCloseKey(h) == ERROR_SUCCESS; }
};
// An opened registry key.
using ChaveRegistro = Handle<TipoChaveRegistro>;

struct TipoOrigemEventos {
    using Valor = HANDLE;
    static HANDLE Vazio() noexcept { return nullptr; }
    static bool Valido(HANDLE h) noexcept { return h != nullptr; }
    static bool Fecha(HANDLE h) noexcept { return ::DeregisterEventSource(h) != FALSE; }
};
// A source of the system's event log.
using OrigemEventosWin = Handle<TipoOrigemEventos>;

#endif

}  // namespace lumbra
