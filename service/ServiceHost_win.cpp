// The service host on Windows: the service control manager runs lumbra.exe as the service LMSvc.
// Started from a console instead, it runs the same loop in the foreground (Ctrl+C stops it).

#include "service/ServiceHost.h"

#include "common/Error.h"
#include "common/platform/TextoLargo_win.h"
#include "service/ServiceLoop.h"

#include <windows.h>

#include "EventosServico.h"  // generated from EventosServico.mc

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumbra {

namespace {

struct ScHandleCloser {
    void operator()(SC_HANDLE h) const {
        if (h) CloseServiceHandle(h);
    }
};
using ScHandle = std::unique_ptr<SC_HANDLE__, ScHandleCloser>;

[[noreturn]] void FalhaWin(const std::string& operation) {
    throw Error(operation + ": erro do sistema " + std::to_string(GetLastError()));
}

// State shared with the service control manager's callbacks, which take no context of ours. The
// control handler runs on the dispatcher's thread, the service on its own: one lock for both.
struct Estado {
    ServiceHandlers* service = nullptr;
    ServiceLoop* loop = nullptr;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    SERVICE_STATUS status{};
    std::mutex mutex;
};
Estado g_estado;

constexpr DWORD kEsperaMs = 5000;

void InformaEstadoTravado(DWORD state, DWORD waitHint) {
    g_estado.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    g_estado.status.dwCurrentState = state;
    g_estado.status.dwControlsAccepted =
        state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    g_estado.status.dwWin32ExitCode = NO_ERROR;
    g_estado.status.dwWaitHint = waitHint;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) ++g_estado.status.dwCheckPoint;
    else g_estado.status.dwCheckPoint = 0;
    if (g_estado.statusHandle) SetServiceStatus(g_estado.statusHandle, &g_estado.status);
}

void InformaEstado(DWORD state, DWORD waitHint = 0) {
    std::lock_guard lock(g_estado.mutex);
    InformaEstadoTravado(state, waitHint);
}

// While the start or the stop runs (a server that does not answer holds them for longer than the
// wait hint), the checkpoint keeps moving, so that the service manager sees progress instead of a
// service that hangs.
class Pulso {
public:
    Pulso()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!wake_.wait_for(lock, std::chrono::milliseconds(kEsperaMs / 2), [this] { return fim_; })) {
                  std::lock_guard estado(g_estado.mutex);
                  const DWORD atual = g_estado.status.dwCurrentState;
                  if (atual == SERVICE_START_PENDING || atual == SERVICE_STOP_PENDING) InformaEstadoTravado(atual, kEsperaMs);
              }
          }) {}
    ~Pulso() {
        {
            std::lock_guard lock(mutex_);
            fim_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Pulso(const Pulso&) = delete;
    Pulso& operator=(const Pulso&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool fim_ = false;
    std::thread thread_;  // last: starts once the members it uses exist
};

// Errors that end a cycle go to the Application event log under the source LMSvc, whose message
// table (EventosServico.mc) lumbra.exe carries and /INSTALL registers.
void RegistraNoSistema(const std::string& message) {
    HANDLE source = RegisterEventSourceW(nullptr, L"LMSvc");
    if (!source) return;
    std::wstring text = Largo(message);
    const wchar_t* strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, MSG_ERRO_SERVICO, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

const wchar_t* const kChaveEventos = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\LMSvc";

void RegistraOrigemEventos(const std::filesystem::path& program) {
    HKEY chave = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kChaveEventos, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &chave, nullptr);
    if (rc != ERROR_SUCCESS) throw Error("Não foi possível registrar a origem de eventos LMSvc: erro do sistema " + std::to_string(rc));
    const std::wstring arquivo = std::filesystem::absolute(program).wstring();
    const DWORD tipos = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    rc = RegSetValueExW(chave, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(arquivo.c_str()),
                        static_cast<DWORD>((arquivo.size() + 1) * sizeof(wchar_t)));
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExW(chave, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&tipos), sizeof tipos);
    RegCloseKey(chave);
    if (rc != ERROR_SUCCESS) throw Error("Não foi possível registrar a origem de eventos LMSvc: erro do sistema " + std::to_string(rc));
}

void CriaPastaTemporaria() {
    std::error_code ec;
    std::filesystem::create_directories("C:\\Temp", ec);
}

DWORD WINAPI Controle(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            InformaEstado(SERVICE_STOP_PENDING, kEsperaMs);
            g_estado.loop->Post(PedidoServico::Parar);
            return NO_ERROR;
        case SERVICE_CONTROL_SHUTDOWN:
            g_estado.loop->Post(PedidoServico::Desligar);
            return NO_ERROR;
        case SERVICE_CONTROL_PAUSE:
            g_estado.loop->Post(PedidoServico::Pausar);
            InformaEstado(SERVICE_PAUSED);
            return NO_ERROR;
        case SERVICE_CONTROL_CONTINUE:
            g_estado.loop->Post(PedidoServico::Continuar);
            InformaEstado(SERVICE_RUNNING);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_estado.statusHandle = RegisterServiceCtrlHandlerExW(L"LMSvc", Controle, nullptr);
    if (!g_estado.statusHandle) return;
    InformaEstado(SERVICE_START_PENDING, kEsperaMs);
    {
        Pulso pulso;
        g_estado.loop->Run(
            [] {
                InformaEstado(SERVICE_RUNNING);
                CriaPastaTemporaria();
            },
            RegistraNoSistema);
    }
    InformaEstado(SERVICE_STOPPED);
}

BOOL WINAPI ControleConsole(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        g_estado.loop->Post(PedidoServico::Parar);
        return TRUE;
    }
    return FALSE;
}

ScHandle AbreGerenciador(DWORD access) {
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, access));
    if (!manager) FalhaWin("Não foi possível abrir o gerenciador de serviços");
    return manager;
}

}  // namespace

int ExecutaServico(ServiceHandlers& service) {
    ServiceLoop loop(service);
    g_estado.service = &service;
    g_estado.loop = &loop;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L"LMSvc"), ServiceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return 0;
    if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return 1;
    // Not started by the service control manager: run in the console.
    SetConsoleCtrlHandler(ControleConsole, TRUE);
    loop.Run([] { CriaPastaTemporaria(); }, RegistraNoSistema);
    return 0;
}

std::string InstalaServico(ServiceHandlers& service, const std::filesystem::path& program) {
    service.ServiceBeforeInstall();
    ScHandle manager = AbreGerenciador(SC_MANAGER_CREATE_SERVICE);
    std::wstring command = L"\"" + std::filesystem::absolute(program).wstring() + L"\"";
    ScHandle created(CreateServiceW(manager.get(), L"LMSvc", L"Quorvane", SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                    nullptr /* LocalSystem */, nullptr));
    if (!created) FalhaWin("Não foi possível registrar o serviço LMSvc");
    RegistraOrigemEventos(program);
    service.ServiceAfterInstall();
    return "Serviço LMSvc instalado.";
}

std::string DesinstalaServico(ServiceHandlers& service) {
    service.ServiceBeforeUninstall();
    ScHandle manager = AbreGerenciador(SC_MANAGER_CONNECT);
    ScHandle existing(OpenServiceW(manager.get(), L"LMSvc", DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!existing) FalhaWin("Serviço LMSvc não encontrado");
    SERVICE_STATUS status{};
    ControlService(existing.get(), SERVICE_CONTROL_STOP, &status);
    if (!DeleteService(existing.get())) FalhaWin("Não foi possível remover o serviço LMSvc");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kChaveEventos);  // a registration without it is no failure
    service.ServiceAfterUninstall();
    return "Serviço LMSvc removido.";
}

}  // namespace lumbra
