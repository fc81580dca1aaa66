// lumbra: the capture service. Without switches it serves the service (or, from a terminal, runs
// the same way in the foreground); /INSTALL and /UNINSTALL register and remove it;
// /AUTORIZAR-EMAIL authorises a mailbox that signs in with OAuth2.

#include "common/CommandLine.h"
#include "common/DailyLog.h"
#include "common/InstallSettings.h"
#include "common/platform/ProgramPath.h"
#include "common/platform/ServiceManager.h"
#include "service/AutorizacaoEmail.h"
#include "service/ServicoCaptura.h"
#include "service/uLumbra.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    using namespace lumbra;
    OpcoesServico opcoes = LeOpcoes(std::vector<std::string>(argv + 1, argv + argc));

    TLMSvc::Ambiente ambiente;
    ambiente.programa = ProgramFilePath();
    try {
        ambiente.instalacao = CarregaInstallSettings(ProgramFolder());
    } catch (const std::exception& e) {
        // The service still runs; its connections fail and say so in the log.
        EscreveLogDiario(ProgramFolder(), std::string("Erro na leitura de ") + kArquivoInstalacao + ": " + e.what(),
                         std::chrono::system_clock::now());
    }
    if (opcoes.autorizarEmail)
        return AutorizaEmailNoConsole(ProgramFolder(), ambiente.instalacao, opcoes.email,
                                      opcoes.provedorEmail, std::cout, std::cerr);
    TLMSvc LMSvc(std::move(ambiente));

    if (opcoes.instalar || opcoes.desinstalar) {
        try {
            const auto manager = CriaServiceManagerDoSistema();
            const auto& programa = LMSvc.ambiente().programa;
            std::string done = opcoes.instalar ? InstalaServico(LMSvc, *manager, programa)
                                               : DesinstalaServico(LMSvc, *manager, programa);
            if (!opcoes.silencioso) std::cout << done;
            return 0;
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    return ExecutaServicoCaptura(LMSvc, LMSvc.ambiente().programa);
}
