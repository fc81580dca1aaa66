// This computer's service manager on Windows: the service control manager through advapi32.

#include "common/platform/ServiceManager.h"

#include "common/platform/TextoLargo_win.h"

#include <windows.h>
#include <winsvc.h>

// <windows.h> maps OpenService to OpenServiceA or OpenServiceW; here it is the member's name and
// the wide function is called by its own name.
#undef OpenService

#include <memory>
#include <string>
#include <type_traits>

namespace lumbra {
namespace {

struct FechaHandle {
    void operator()(SC_HANDLE h) const { ::CloseServiceHandle(h); }
};
using HandleServico = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, FechaHandle>;

void Copia(const SERVICE_STATUS& de, ServiceStatus& para) {
    para.dwCurrentState = de.dwCurrentState;
    para.dwCheckPoint = de.dwCheckPoint;
    para.dwWaitHint = de.dwWaitHint;
}

class ServicoWindows : public ServiceHandle {
public:
    explicit ServicoWindows(HandleServico handle) : handle_(std::move(handle)) {}

    bool Start() override { return ::StartServiceW(handle_.get(), 0, nullptr) != FALSE; }

    bool Stop(ServiceStatus& status) override {
        SERVICE_STATUS s{};
        if (::ControlService(handle_.get(), SERVICE_CONTROL_STOP, &s)) {
            Copia(s, status);
            return true;
        }
        // With these refusals the manager still returns the service's latest status.
        switch (::GetLastError()) {
            case ERROR_SERVICE_NOT_ACTIVE:
                // Not running is stopped, even should the record come back empty.
                if (s.dwCurrentState == 0) s.dwCurrentState = SERVICE_STOPPED;
                Copia(s, status);
                break;
            case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
            case ERROR_INVALID_SERVICE_CONTROL:
                Copia(s, status);
                break;
            default:
                break;
        }
        return false;
    }

    bool Query(ServiceStatus& status) override {
        SERVICE_STATUS s{};
        if (!::QueryServiceStatus(handle_.get(), &s)) return false;
        Copia(s, status);
        return true;
    }

private:
    HandleServico handle_;
};

class SessaoWindows : public ServiceManagerSession {
public:
    explicit SessaoWindows(HandleServico scm) : scm_(std::move(scm)) {}

    std::unique_ptr<ServiceHandle> OpenService(const std::string& service, std::uint32_t rights) override {
        std::wstring nome;
        try {
            nome = Largo(service, true);
        } catch (...) {
            return nullptr;
        }
        HandleServico handle(::OpenServiceW(scm_.get(), nome.c_str(), rights));
        if (!handle) return nullptr;
        return std::make_unique<ServicoWindows>(std::move(handle));
    }

private:
    HandleServico scm_;
};

class GerenciadorWindows : public ServiceManager {
public:
    std::unique_ptr<ServiceManagerSession> Open(const std::string& machine) override {
        std::wstring computador;
        try {
            computador = Largo(machine, true);
        } catch (...) {
            return nullptr;
        }
        // This computer is an empty name, passed as empty text rather than as no text; no database
        // name is the active database.
        HandleServico scm(::OpenSCManagerW(computador.c_str(), nullptr, SC_MANAGER_CONNECT));
        if (!scm) return nullptr;
        return std::make_unique<SessaoWindows>(std::move(scm));
    }

    void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
};

}  // namespace

std::unique_ptr<ServiceManager> CriaServiceManagerDoSistema() {
    return std::make_unique<GerenciadorWindows>();
}

}  // namespace lumbra
