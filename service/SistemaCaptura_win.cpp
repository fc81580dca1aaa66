#include "service/SistemaCaptura.h"

#include "common/RegistroServicos.h"
#include "common/platform/Handles.h"
#include "common/platform/TextoLargo_win.h"

#include <windows.h>

#include "EventosServico.h"  // generated from EventosServico.mc

#include <filesystem>

namespace lumbra {

// Under the source LMSvc, whose message table (EventosServico.mc) lumbra.exe carries and /INSTALL
// registers.
void RelataAoSistema(const std::string& mensagem) {
    const OrigemEventosWin origem(RegisterEventSourceW(nullptr, Largo(kNomeServicoCaptura).c_str()));
    if (!origem) return;
    const std::wstring texto = Largo(mensagem);
    const wchar_t* textos[] = {texto.c_str()};
    ReportEventW(origem.get(), EVENTLOG_ERROR_TYPE, 0, MSG_ERRO_SERVICO, nullptr, 1, 0, textos, nullptr);
}

// C:\Temp, which the service writes into, with any missing parent.
void PreparaExecucao() {
    std::error_code ec;
    std::filesystem::create_directories("C:\\Temp", ec);
}

}  // namespace lumbra
