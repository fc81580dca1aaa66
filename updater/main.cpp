// lmupd: the updater. Without switches it runs hidden and checks for a new service version three
// hours after it starts and then three hours after each check, as a service of the computer's
// service manager or in the foreground; /VERIFICAR checks once, now, and ends, also beside the
// running updater; /INSTALL and /UNINSTALL register and remove its own service (the service LMUpd
// on Windows, the unit LMUpd.service on Linux).

#include "common/CommandLine.h"
#include "common/InstallSettings.h"
#include "common/RegistroServicos.h"
#include "common/platform/Console.h"
#include "common/platform/ProgramPath.h"
#include "common/platform/ServiceHost.h"
#include "common/platform/ServiceManager.h"
#include "common/platform/SingleInstance.h"
#include "updater/ServicoAtualizador.h"
#include "updater/uLMUpd.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

namespace {

// One updater per computer, whatever folder it was started from.
constexpr const char* kTravaAtualizador = "LMUpd-291012";

constexpr int kSaidaOutraCopia = 3;

const char* const kAjuda =
    "lmupd: atualizador do serviço de captura (Lumbra Update)\n"
    "\n"
    "Uso: lmupd [/VERIFICAR | /INSTALL | /UNINSTALL] [/SILENT]\n"
    "\n"
    "Sem opções, roda sem janela e verifica se há nova versão do serviço publicada no\n"
    "servidor três horas depois de iniciar e depois três horas após o fim de cada\n"
    "verificação. Uma versão nova só é instalada quando a sua assinatura confere com a\n"
    "chave do publicador (update.publickey em LMInstall.cfg).\n"
    "\n"
    "  /VERIFICAR   verifica agora (um ciclo completo, com download e troca do programa\n"
    "               quando há versão nova), mostra as linhas do ciclo e termina. As\n"
    "               linhas também vão para o log do dia (LMSrv<data>.log) na pasta do\n"
    "               programa. Funciona com o atualizador em execução (o serviço LMUpd):\n"
    "               se ele estiver verificando nesse momento, esta verificação espera o\n"
    "               fim da dele e então faz a sua.\n"
    "  /INSTALL     registra o atualizador para iniciar com o sistema, na conta do\n"
#ifdef _WIN32
    "               sistema, sem ninguém conectado: o serviço LMUpd.\n"
#else
    "               sistema, sem ninguém conectado: a unidade do systemd LMUpd.service.\n"
#endif
    "  /UNINSTALL   para o atualizador e remove esse registro.\n"
    "  /SILENT      com /INSTALL ou /UNINSTALL, não mostra o que foi feito.\n"
    "  --help, /?   mostra este texto.\n"
    "\n"
    "Só uma cópia do atualizador roda por computador: uma segunda cópia sem opções\n"
    "termina sem fazer nada, com a saída 3. Saída 0: concluído; 1: falha no registro\n"
    "ou na trava do atualizador.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace lumbra;
    // lmupd.exe has no console of its own (it runs hidden): its help and its check are shown in
    // the command prompt it was started from.
    const ConsoleDoPrograma console(true);
    const OpcoesServico opcoes = LeOpcoes(std::vector<std::string>(argv + 1, argv + argc));
    if (opcoes.ajuda) {
        std::cout << kAjuda;
        return 0;
    }
    if (opcoes.instalar || opcoes.desinstalar) {
        try {
            const RegistroServico registro = RegistroAtualizador(std::filesystem::absolute(ProgramFilePath()));
            const auto gerenciador = CriaServiceManagerDoSistema();
            const std::string feito = opcoes.instalar ? gerenciador->Instala(registro) : gerenciador->Remove(registro);
            if (!opcoes.silencioso) std::cout << feito;
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "lmupd: " << e.what() << "\n";
            return 1;
        }
    }

    // A check by hand runs beside the running updater (the service): it takes only the cycle
    // lock, so it waits for a cycle under way and the service's next cycle waits for it.
    std::unique_ptr<SingleInstance> trava;
    try {
        if (opcoes.verificar) {
            bool avisou = false;
            trava = AguardaTravaDoCiclo(kTravaCicloAtualizador, [&] {
                if (!avisou) {
                    std::cout << "lmupd: o atualizador em execução está verificando agora; esta verificação começa "
                                 "quando a dele terminar\n"
                              << std::flush;
                    avisou = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return true;
            });
        } else {
            // Before any work: a second copy leaves the first undisturbed.
            trava = AdquireInstanciaUnica(kTravaAtualizador);
            if (!trava) {
                std::cerr << "lmupd: outra cópia do atualizador já está em execução neste computador; esta termina sem "
                             "fazer nada\n";
                return kSaidaOutraCopia;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "lmupd: " << e.what() << "\n";
        return 1;
    }
    TfrmPrincipal::Ambiente ambiente;
    ambiente.programa = ProgramFilePath();
    try {
        ambiente.instalacao = CarregaInstallSettings(ProgramFolder());
    } catch (const std::exception& e) {
        // The updater still runs; its connections fail and say so in the log.
        std::cerr << "lmupd: erro na leitura de " << kArquivoInstalacao << ": " << e.what() << "\n";
    }
    std::unique_ptr<ServiceManager> servicos = CriaServiceManagerDoSistema();
    ambiente.servicos = servicos.get();
    TfrmPrincipal frmPrincipal(std::move(ambiente));
    frmPrincipal.FormCreate();

    if (opcoes.verificar) {
        frmPrincipal.TimerTimer();
        // The same lines went into the day's log; shown here for whoever asked for the check.
        for (const std::string& linha : frmPrincipal.pArqLog) std::cout << linha << "\n";
        std::cout << ConclusaoVerificacao(frmPrincipal.Resultado()) << "\n";
        return 0;
    }
    ServicoAtualizador servico(frmPrincipal);
    return ExecutaServico(RegistroAtualizador(std::filesystem::absolute(ProgramFilePath())), servico);
}
