/* A stand-in for the service program in the installer's test (wine.sh installer), put in place of
   lumbra.exe so that its file is held by a running process:
   - started by the service manager, it reports itself stopped when asked to stop and then lingers
     for a few seconds before its process ends, still holding its program file, as a service's
     process may after it reported the stopped state;
   - started from a console, it holds its file until its standard input ends. */
#include <windows.h>

#include <stdio.h>

static SERVICE_STATUS_HANDLE situacao;
static HANDLE pedidoDeParada;

static void Informa(DWORD estado) {
    SERVICE_STATUS s = {0};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = estado;
    s.dwControlsAccepted = estado == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(situacao, &s);
}

static DWORD WINAPI Controle(DWORD pedido, DWORD tipo, LPVOID dados, LPVOID contexto) {
    (void)tipo, (void)dados, (void)contexto;
    if (pedido == SERVICE_CONTROL_STOP) SetEvent(pedidoDeParada);
    return NO_ERROR;
}

static void WINAPI Principal(DWORD argc, LPWSTR* argv) {
    (void)argc, (void)argv;
    situacao = RegisterServiceCtrlHandlerExW(L"LMSvc", Controle, NULL);
    if (!situacao) return;
    Informa(SERVICE_RUNNING);
    WaitForSingleObject(pedidoDeParada, INFINITE);
    Informa(SERVICE_STOPPED);
}

int main(void) {
    /* Its own file, open for reading only and shared for reading only, until the process ends:
       nobody may write it meanwhile, under Wine as under Windows. */
    wchar_t programa[MAX_PATH];
    if (!GetModuleFileNameW(NULL, programa, MAX_PATH) ||
        CreateFileW(programa, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL) == INVALID_HANDLE_VALUE)
        return 1;
    pedidoDeParada = CreateEventW(NULL, TRUE, FALSE, NULL);
    SERVICE_TABLE_ENTRYW tabela[] = {{(LPWSTR)L"LMSvc", Principal}, {NULL, NULL}};
    if (StartServiceCtrlDispatcherW(tabela)) {
        Sleep(8000);
        return 0;
    }
    printf("segurando o arquivo do programa\n");
    fflush(stdout);
    while (getchar() != EOF) {
    }
    return 0;
}
