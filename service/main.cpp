// lumbra: the capture service. Without switches it serves the service (or, from a terminal, runs
// the same way in the foreground); /INSTALL and /UNINSTALL register and remove it;
// /AUTORIZAR-EMAIL authorises a mailbox that signs in with OAuth2; /CERTIFICADO imports a
// company's certificate, /CERTIFICADOS lists them.

#include "common/CommandLine.h"
#include "common/DailyLog.h"
#include "common/InstallSettings.h"
#include "common/platform/Console.h"
#include "common/platform/ProgramPath.h"
#include "common/platform/ServiceManager.h"
#include "common/platform/SingleInstance.h"
#include "service/AutorizacaoEmail.h"
#include "service/CertificadoNoConsole.h"
#include "service/ServicoCaptura.h"
#include "service/TravaDoServico.h"
#include "service/uLumbra.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

namespace {

const char* const kAjuda =
    "lumbra: serviço de captura (Quorvane)\n"
    "\n"
    "Uso: lumbra [/INSTALL | /UNINSTALL] [/SILENT]\n"
    "     lumbra /AUTORIZAR-EMAIL e-mail [microsoft | google]\n"
    "     lumbra /CERTIFICADO CNPJ arquivo.pfx UF [pasta]\n"
    "     lumbra /CERTIFICADOS\n"
    "     lumbra /NFSE CNPJ SIM|NAO\n"
    "\n"
    "Sem opções, roda como o serviço LMSvc (no Windows, pelo gerenciador de serviços; no\n"
    "Linux, pela unidade LMSvc.service); iniciado num terminal, roda em primeiro plano\n"
    "até Ctrl+C. Envia ao servidor os arquivos das pastas e das caixas de e-mail de\n"
    "LMPub.dat; a conexão com o servidor vem de LMInstall.cfg. Os dois ficam na pasta do\n"
    "programa, como o log do dia (LMSrv<data>.log). Mudanças nesses arquivos valem\n"
    "depois que o serviço reinicia.\n"
    "\n"
    "  /INSTALL          registra o serviço LMSvc para iniciar com o sistema, na conta\n"
    "                    do sistema, e grava um modelo de LMPub.dat quando não existe.\n"
    "  /UNINSTALL        para o serviço e remove esse registro.\n"
    "  /SILENT           com /INSTALL ou /UNINSTALL, não mostra o que foi feito.\n"
    "  /AUTORIZAR-EMAIL  autoriza uma caixa de e-mail que entra com OAuth2 (Microsoft\n"
    "                    ou Google): mostra o endereço e o código a informar no\n"
    "                    navegador, espera a autorização e a guarda na pasta do\n"
    "                    programa. O provedor só precisa ser dito quando LMPub.dat\n"
    "                    não o diz.\n"
    "  /CERTIFICADO      importa o certificado A1 (arquivo PFX ou P12) da empresa do\n"
    "                    CNPJ, para que o serviço busque as suas NF-e e CT-e na\n"
    "                    distribuição nacional; pede a senha do certificado sem\n"
    "                    mostrá-la. UF é o código IBGE do estado da empresa (35 para\n"
    "                    São Paulo); os documentos vão para a pasta dita ou, sem ela,\n"
    "                    para a primeira pasta de publicação da empresa.\n"
    "  /CERTIFICADOS     lista os certificados importados, a validade e a última\n"
    "                    consulta de cada empresa.\n"
    "  /NFSE             liga (SIM) ou desliga (NAO) a busca das NFS-e da empresa no\n"
    "                    ambiente nacional da NFS-e; desligue quando o município da\n"
    "                    empresa não compartilha as suas notas com ele.\n"
    "  --help, /?        mostra este texto.\n"
    "\n"
    "Saída 0: concluído; 1: falha; 3: outra cópia do serviço já roda nesta pasta.\n";

constexpr int kSaidaOutraCopia = 3;

}  // namespace

int main(int argc, char** argv) {
    using namespace lumbra;
    const ConsoleDoPrograma console;
    OpcoesServico opcoes = LeOpcoes(std::vector<std::string>(argv + 1, argv + argc));
    if (opcoes.ajuda) {
        std::cout << kAjuda;
        return 0;
    }

    TLMSvc::Ambiente ambiente;
    ambiente.programa = ProgramFilePath();
    try {
        ambiente.instalacao = CarregaInstallSettings(ProgramFolder());
    } catch (const std::exception& e) {
        // The service still runs; its connections fail and say so in the log.
        EscreveLogDiario(ProgramFolder(), std::string("Erro na leitura de ") + kArquivoInstalacao + ": " + e.what(),
                         std::chrono::system_clock::now());
    }
    if (opcoes.importarCertificado)
        return ImportaCertificadoNoConsole(ProgramFolder(), opcoes.certificado,
                                           [] { return LeSegredoDoConsole("Senha do certificado: "); }, std::cout, std::cerr,
                                           std::chrono::system_clock::now());
    if (opcoes.nfse) return DefineNfseNoConsole(ProgramFolder(), opcoes.argumentosNfse, std::cout, std::cerr);
    if (opcoes.listarCertificados) return ListaCertificadosNoConsole(ProgramFolder(), std::cout, std::chrono::system_clock::now());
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
    // One copy per program folder, held for the program's life: a second one (a terminal run beside
    // the running service) would send every new file again. A copy that was just told to stop may
    // hold the lock a moment after its service reported the stop (Windows): a start right after it
    // (an update, a restart) waits for it instead of failing.
    std::unique_ptr<SingleInstance> instancia;
    try {
        const std::string trava = NomeDaTravaDoServico(ProgramFolder());
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(instancia = AdquireInstanciaUnica(trava)) && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } catch (const std::exception& e) {
        std::cerr << "lumbra: " << e.what() << "\n";
        return 1;
    }
    if (!instancia) {
        const std::string texto = "Outra cópia do serviço já está em execução nesta pasta (" + ProgramFolder() +
                                  "); esta termina sem fazer nada";
        EscreveLogDiario(ProgramFolder(), texto, std::chrono::system_clock::now());
        std::cerr << "lumbra: " << texto << "\n";
        return kSaidaOutraCopia;
    }
    return ExecutaServicoCaptura(LMSvc, LMSvc.ambiente().programa);
}
