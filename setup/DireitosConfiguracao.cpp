#include "setup/DireitosConfiguracao.h"

#include "common/SrvReadDat.h"
#include "common/platform/AtomicFile.h"
#include "common/platform/SecretStore.h"

#include <exception>
#include <filesystem>

namespace lumbra::setup {

std::optional<std::string> FaltaDireitoParaConfigurar(const std::string& pastaPrograma) {
    try {
        // The temporary that a save of LMPub.dat starts with; never committed, so it goes again.
        AtomicFileWriter teste(std::filesystem::path(pastaPrograma) / kArquivoInstrucoes);
        // The protection of the stored password (on Linux it reads or creates the machine key).
        ProtegeSenha("");
    } catch (const std::exception& e) {
        return std::string(
                   "O assistente de configuração precisa ser executado com direitos de administrador: "
                   "ele grava as configurações na pasta do programa e controla o serviço.\n\n") +
               e.what();
    }
    return std::nullopt;
}

}  // namespace lumbra::setup
