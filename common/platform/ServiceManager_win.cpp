// This computer's service manager on Windows: the service control manager through advapi32.

#include "common/platform/ServiceManager.h"
#include "common/platform/ErroSistema_win.h"

#include "common/Error.h"
#include "common/platform/Handles.h"
#include "common/platform/TextoLargo_win.h"

#include <windows.h>
#include <winsvc.h>

// <windows.h> maps OpenService to OpenServiceA or OpenServiceW; here it is the member's name and
// the wide function is called by its own name.
#undef OpenService

#include <memory>
#include <string>

namespace lumbra {
namespace {

EstadoServico Estado(DWORD estado) {
    switch (estado) {
        case SERVICE_STOPPED: return EstadoServico::Parado;
        case SERVICE_START_PENDING: return EstadoServico::Iniciando;
        case SERVICE_STOP_PENDING: return EstadoServico::Parando;
        case SERVICE_RUNNING: return EstadoServico::Rodando;
        case SERVICE_CONTINUE_PENDING: return EstadoServico::Continuando;
        case SERVICE_PAUSE_PENDING: return EstadoServico::Pausando;
        case SERVICE_PAUSED: return EstadoServico::Pausado;
        default: return EstadoServico::Desconhecido;
    }
}

void Copia(const SERVICE_STATUS& de, SituacaoServico& para) {
    para.estado = Estado(de.dwCurrentState);
    para.progresso = de.dwCheckPoint;
    para.esperaMs = de.dwWaitHint;
}

DWORD Direitos(std::uint32_t direitos) {
    DWORD acesso = 0;
    if (direitos & kDireitoConsulta) acesso |= SERVICE_QUERY_STATUS;
    if ((direitos & kDireitoIniciar) == kDireitoIniciar) acesso |= SERVICE_START;
    if ((direitos & kDireitoParar) == kDireitoParar) acesso |= SERVICE_STOP;
    return acesso;
}

class ServicoWindows : public ServiceHandle {
public:
    explicit ServicoWindows(HandleServicoWin handle) : handle_(std::move(handle)) {}

    bool Start() override { return ::StartServiceW(handle_.get(), 0, nullptr) != FALSE; }

    bool Stop(SituacaoServico& situacao) override {
        SERVICE_STATUS s{};
        if (::ControlService(handle_.get(), SERVICE_CONTROL_STOP, &s)) {
            Copia(s, situacao);
            return true;
        }
        // With these refusals the manager still returns the service's latest status.
        switch (::GetLastError()) {
            case ERROR_SERVICE_NOT_ACTIVE:
                // Not running is stopped, even should the record come back empty.
                if (s.dwCurrentState == 0) s.dwCurrentState = SERVICE_STOPPED;
                Copia(s, situacao);
                break;
            case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
            case ERROR_INVALID_SERVICE_CONTROL:
                Copia(s, situacao);
                break;
            default:
                break;
        }
        return false;
    }

    bool Query(SituacaoServico& situacao) override {
        SERVICE_STATUS s{};
        if (!::QueryServiceStatus(handle_.get(), &s)) return false;
        Copia(s, situacao);
        return true;
    }

private:
    HandleServicoWin handle_;
};

class SessaoWindows : public ServiceManagerSession {
public:
    explicit SessaoWindows(HandleServicoWin scm) : scm_(std::move(scm)) {}

    std::unique_ptr<ServiceHandle> OpenService(const std::string& service, std::uint32_t rights) override {
        std::wstring nome;
        try {
            nome = Largo(service, true);
        } catch (...) {
            return nullptr;
        }
        HandleServicoWin handle(::OpenServiceW(scm_.get(), nome.c_str(), Direitos(rights)));
        if (!handle) return nullptr;
        return std::make_unique<ServicoWindows>(std::move(handle));
    }

private:
    HandleServicoWin scm_;
};

[[noreturn]] void FalhaWin(const std::string& operacao, DWORD erro = ::GetLastError()) {
    throw Error(operacao + ": " + TextoErroSistema(erro));
}

HandleServicoWin AbreGerenciador(DWORD acesso) {
    HandleServicoWin gerenciador(::OpenSCManagerW(nullptr, nullptr, acesso));
    if (!gerenciador) FalhaWin("Não foi possível abrir o gerenciador de serviços");
    return gerenciador;
}

std::wstring ChaveOrigemEventos(const std::string& nome) {
    return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Largo(nome, true);
}

// The program as the source of its own lines in the Application event log, with the message
// table it carries.
void RegistraOrigemEventos(const RegistroServico& registro) {
    const std::string falha = "Não foi possível registrar a origem de eventos " + registro.nome;
    HKEY bruta = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, ChaveOrigemEventos(registro.nome).c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &bruta, nullptr);
    if (rc != ERROR_SUCCESS) FalhaWin(falha, static_cast<DWORD>(rc));
    const ChaveRegistro chave(bruta);
    const std::wstring arquivo = registro.programa.wstring();
    const DWORD tipos = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    rc = ::RegSetValueExW(chave.get(), L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(arquivo.c_str()),
                          static_cast<DWORD>((arquivo.size() + 1) * sizeof(wchar_t)));
    if (rc == ERROR_SUCCESS)
        rc = ::RegSetValueExW(chave.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&tipos), sizeof tipos);
    if (rc != ERROR_SUCCESS) FalhaWin(falha, static_cast<DWORD>(rc));
}

class GerenciadorWindows : public ServiceManager {
public:
    explicit GerenciadorWindows(std::function<void(std::uint32_t)> pausa) : pausa_(std::move(pausa)) {}

    std::unique_ptr<ServiceManagerSession> Open(const std::string& machine) override {
        std::wstring computador;
        try {
            computador = Largo(machine, true);
        } catch (...) {
            return nullptr;
        }
        // This computer is an empty name, passed as empty text rather than as no text; no database
        // name is the active database.
        HandleServicoWin scm(::OpenSCManagerW(computador.c_str(), nullptr, SC_MANAGER_CONNECT));
        if (!scm) return nullptr;
        return std::make_unique<SessaoWindows>(std::move(scm));
    }

    void Sleep(std::uint32_t milliseconds) override {
        if (pausa_) pausa_(milliseconds);
        else ::Sleep(milliseconds);
    }

    std::string Instala(const RegistroServico& registro) override {
        HandleServicoWin gerenciador = AbreGerenciador(SC_MANAGER_CREATE_SERVICE);
        const std::wstring nome = Largo(registro.nome, true);
        const std::wstring comando = L"\"" + registro.programa.wstring() + L"\"";
        const DWORD tipo = SERVICE_WIN32_OWN_PROCESS | (registro.interativo ? SERVICE_INTERACTIVE_PROCESS : 0);
        // No account name: the local system account. The services started before this one at
        // boot are no dependencies here (a dependency could not be stopped while this one runs):
        // an automatic service waits for nothing it does not need.
        HandleServicoWin criado(::CreateServiceW(gerenciador.get(), nome.c_str(), Largo(registro.exibicao).c_str(),
                                                 SERVICE_ALL_ACCESS, tipo, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                                 comando.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!criado) FalhaWin("Não foi possível registrar o serviço " + registro.nome);
        if (registro.tabelaMensagens) RegistraOrigemEventos(registro);
        return "Serviço " + registro.nome + " instalado.\n";
    }

    std::string Remove(const RegistroServico& registro) override {
        HandleServicoWin gerenciador = AbreGerenciador(SC_MANAGER_CONNECT);
        HandleServicoWin existente(::OpenServiceW(gerenciador.get(), Largo(registro.nome, true).c_str(),
                                                  DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
        if (!existente) FalhaWin("Serviço " + registro.nome + " não encontrado");
        SERVICE_STATUS status{};
        ::ControlService(existente.get(), SERVICE_CONTROL_STOP, &status);
        if (!::DeleteService(existente.get())) FalhaWin("Não foi possível remover o serviço " + registro.nome);
        // A registration without its event source is no failure.
        if (registro.tabelaMensagens) ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, ChaveOrigemEventos(registro.nome).c_str());
        return "Serviço " + registro.nome + " removido.\n";
    }

private:
    std::function<void(std::uint32_t)> pausa_;
};

}  // namespace

std::unique_ptr<ServiceManager> CriaServiceManagerDoSistema(std::function<void(std::uint32_t)> pausa) {
    return std::make_unique<GerenciadorWindows>(std::move(pausa));
}

}  // namespace lumbra
