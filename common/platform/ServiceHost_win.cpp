// The service host on Windows: the service control manager runs the program as the service it was
// registered as. Started from a console instead, it runs the same way in the foreground (Ctrl+C
// stops it).

#include "common/platform/ServiceHost.h"

#include "common/platform/TextoLargo_win.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace lumbra {

namespace {

// State shared with the service control manager's callbacks, which take no context of ours. The
// control handler runs on the dispatcher's thread, the service on its own: one lock for both.
struct Estado {
    ServicoHospedado* servico = nullptr;
    std::wstring nome;
    DWORD tipo = SERVICE_WIN32_OWN_PROCESS;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    SERVICE_STATUS status{};
    std::mutex mutex;
};
Estado g_estado;

constexpr DWORD kEsperaMs = 5000;

void InformaEstadoTravado(DWORD state, DWORD waitHint) {
    g_estado.status.dwServiceType = g_estado.tipo;
    g_estado.status.dwCurrentState = state;
    DWORD aceitos = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    if (g_estado.servico->AceitaPausa()) aceitos |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    g_estado.status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : aceitos;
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

DWORD WINAPI Controle(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            InformaEstado(SERVICE_STOP_PENDING, kEsperaMs);
            g_estado.servico->Pede(PedidoServico::Parar);
            return NO_ERROR;
        case SERVICE_CONTROL_SHUTDOWN:
            g_estado.servico->Pede(PedidoServico::Desligar);
            return NO_ERROR;
        case SERVICE_CONTROL_PAUSE:
            if (!g_estado.servico->AceitaPausa()) return ERROR_CALL_NOT_IMPLEMENTED;
            g_estado.servico->Pede(PedidoServico::Pausar);
            InformaEstado(SERVICE_PAUSED);
            return NO_ERROR;
        case SERVICE_CONTROL_CONTINUE:
            if (!g_estado.servico->AceitaPausa()) return ERROR_CALL_NOT_IMPLEMENTED;
            g_estado.servico->Pede(PedidoServico::Continuar);
            InformaEstado(SERVICE_RUNNING);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_estado.statusHandle = RegisterServiceCtrlHandlerExW(g_estado.nome.c_str(), Controle, nullptr);
    if (!g_estado.statusHandle) return;
    InformaEstado(SERVICE_START_PENDING, kEsperaMs);
    {
        Pulso pulso;
        g_estado.servico->Executa([] { InformaEstado(SERVICE_RUNNING); });
    }
    InformaEstado(SERVICE_STOPPED);
}

BOOL WINAPI ControleConsole(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        g_estado.servico->Pede(PedidoServico::Parar);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int ExecutaServico(const RegistroServico& registro, ServicoHospedado& servico) {
    g_estado.servico = &servico;
    g_estado.nome = Largo(registro.nome);
    g_estado.tipo = SERVICE_WIN32_OWN_PROCESS | (registro.interativo ? SERVICE_INTERACTIVE_PROCESS : 0);
    SERVICE_TABLE_ENTRYW table[] = {{g_estado.nome.data(), ServiceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return 0;
    if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return 1;
    // Not started by the service control manager: run in the console.
    SetConsoleCtrlHandler(ControleConsole, TRUE);
    servico.Executa([] {});
    SetConsoleCtrlHandler(ControleConsole, FALSE);
    return 0;
}

}  // namespace lumbra
