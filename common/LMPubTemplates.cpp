#include "common/LMPubTemplates.h"

namespace lumbra {

namespace {

// Placeholders of the examples. None starts with "|": they stand inside comment lines.
constexpr const char* kExemploImap = "imap.exemplo.com.br";
constexpr const char* kExemploServidor = "servidor.exemplo.com.br";
constexpr const char* kExemploEmail = "usuario@exemplo.com.br";
constexpr const char* kExemploSenhaImap = "123456";
constexpr const char* kExemploSenhaUsuario = "123";

constexpr std::size_t kLinhaDriverBd = 18;  // index of line 19
constexpr std::size_t kLinhaLibBd = 19;     // index of line 20

}  // namespace

std::vector<std::string> TemplateServico() {
    return {
        "# ARQUIVO DE CONFIGURAÇÃO DO SERVIÇO DE PUBLICAÇÃO AUTOMÁTICO DE DOCUMENTOS",
        "# INSTRUÇÕES DE USO E CONFIGURAÇÃO",
        "",
        "# IMAPSERVER - Configura a leitura dos emails. Poderá ser informado quantos emails forem necessários. "
        "Opcional configuracao da porta.",
        "# FORMATO: |imapserver|servidor imap|login|senha|apaga msg (s/n)|pasta onde serão salvos os arquivos|porta|",
        std::string("# EXEMPLO: |imapserver|") + kExemploImap + "|" + kExemploEmail + "|" + kExemploSenhaImap +
            R"(|n|"c:\contabilidade"||)",
        "",
        "# PUBLICAR - Informa ao sistema de publicação qual a empresa e o tipo de arquivo deve ser publicado, "
        "em que pasta o sistema fará a leitura",
        "# FORMATO: |publicar|cnpj|caminho completo com a extensão desejada ou *.* para todos|acao a ser feita apos "
        "o processamento do arquivo (0-mantem no local/1-apaga)|",
        R"(# EXEMPLO: |publicar|99999999999999|"c:\contabilidade\*.xml"|0|)",
        "",
        "# UNZIP - Localiza arquivos compactados com a extensão ZIP na pasta informada como origem e suas sub-pastas "
        "e descompacta na pasta destino",
        "# FORMATO: |unzip|pasta de origem|pasta de destino|apaga zip apos descompactar|",
        R"(# EXEMPLO: |unzip|"c:\arquivos da nfe"|"c:\contabilidade"|n|)",
        "",
        "# CFG - Parametros de configuracao do sistema (é necessario reiniciar o servico para leitura das "
        "configuracoes)",
        "# FORMATO: |cfg|parametro|informacao|",
        "# FORMATO: Parametros: servername=ip ou nome do servidor",
        "#                      driverbd=driver utilizado pelo velmora",
        "#                      libbd=dll responsavel pela comunicacao com o servidor",
        "#                      loginuser=email de loginpara transmissao dos arquivos",
        "#                      passuser=senha",
        "#                      sendtime=tempo para envio dos arquivos em segundos, minimo 60 segundos",
        "#                      sendfiles=quantidade de arquivos a ser enviados a cada x segundos configurados em "
        "sendtime",
        "#                      idcomput=identificador do computador que esta enviando os arquivos",
        std::string("# EXEMPLO: |cfg|servername|") + kExemploServidor + "|",
        "#          |cfg|driverbd|mysql-4.1|",
        "#          |cfg|libbd|libmysql41.dll|",
        std::string("#          |cfg|loginuser|") + kExemploEmail + "|",
        std::string("#          |cfg|passuser|") + kExemploSenhaUsuario + "|",
        "#          |cfg|sendtime|60|",
        "#          |cfg|sendfiles|25|",
        "#          |cfg|idcomput|servidor1 ou computador do fulano|",
    };
}

std::vector<std::string> TemplateAssistente() {
    std::vector<std::string> lines = TemplateServico();
    lines[kLinhaDriverBd] = "#                      driverbd=driver utilizado pelo velmora (mysql-4.1 ou mysql5)";
    lines[kLinhaLibBd] =
        "#                      libbd=dll responsavel pela comunicacao com o servidor (libmysql41.dll ou libmysql55.dll)";
    lines.emplace_back();
    return lines;
}

}  // namespace lumbra
