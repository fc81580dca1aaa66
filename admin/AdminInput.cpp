#include "admin/AdminInput.h"

#include "common/Rotinas.h"
#include "common/TextCodec.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace lumbra::admin {

namespace {

struct CommandSpec {
    std::set<std::string> options;   // options the command takes
    std::set<std::string> required;  // of which these must be given
};

// Options that every command accepts: the administrator's connection.
const std::set<std::string> kConnectionOptions = {"host", "port", "user", "socket", "password-file"};
const std::set<std::string> kFlags = {"help", "manter-senha"};
// Options that may be given more than once; every value is kept.
const std::set<std::string> kRepeatable = {"reg", "email"};

const std::map<std::string, CommandSpec>& Commands() {
    static const std::map<std::string, CommandSpec> commands = {
        {"criar-esquema", {{}, {}}},
        {"mostrar-esquema", {{}, {}}},
        {"conta-servico", {{"conta", "conta-host", "senha-arquivo", "max-conexoes", "tempo-max"}, {}}},
        {"conta-escritorio",
         {{"conta", "conta-host", "email", "senha-arquivo", "manter-senha", "max-conexoes", "tempo-max"}, {"conta", "email"}}},
        {"limites", {{"conteudo-max", "evento-max"}, {}}},
        {"escritorios", {{}, {}}},
        {"usuario", {{"email", "cpf", "status", "senha-arquivo", "manter-senha"}, {"email", "cpf"}}},
        {"empresa", {{"cnpj", "nome"}, {"cnpj", "nome"}}},
        {"acesso", {{"email", "cnpj"}, {"email", "cnpj"}}},
        // Either --reg (repeatable) or --cnpj with --arquivo; checked after the options are read.
        {"republicar", {{"reg", "cnpj", "arquivo"}, {}}},
        {"recebidos", {{"cnpj"}, {"cnpj"}}},
        // --- published versions of the service (begin) ---
        {"gerar-chaves", {{"chave-secreta"}, {"chave-secreta"}}},
        {"publicar-versao", {{"versao", "programa", "chave-secreta"}, {"versao", "programa", "chave-secreta"}}},
        {"versoes", {{}, {}}},
        // --- published versions of the service (end) ---
        {"ajuda", {{}, {}}},
    };
    return commands;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsDigit(c); }

std::string Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// The digits of a document number; punctuation . / - and blanks are dropped, anything else is a
// typing mistake.
std::string DocumentDigits(std::string_view typed, const std::string& what) {
    std::string digits;
    for (char c : typed) {
        if (IsDigit(c)) {
            digits += c;
        } else if (c != '.' && c != '/' && c != '-' && c != ' ') {
            throw UsageError(what + " inválido: \"" + std::string(typed) + "\" contém caracteres que não são dígitos");
        }
    }
    return digits;
}

// Number of characters of valid UTF-8 text, or -1 when the bytes are not valid UTF-8.
long Utf8Length(std::string_view s) {
    if (!Utf8Valido(s)) return -1;
    // Every character of valid UTF-8 has one byte that is no continuation byte (10xxxxxx).
    return static_cast<long>(std::count_if(s.begin(), s.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }));
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h") {
            cl.help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            if (!cl.command.empty())
                throw UsageError("argumento inesperado \"" + arg + "\" (os valores vêm depois de uma opção --nome)");
            cl.command = arg;
            continue;
        }
        std::string name = arg.substr(2);
        std::string value;
        bool hasValue = false;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        const bool isFlag = kFlags.count(name) > 0;
        bool known = isFlag || kConnectionOptions.count(name) > 0;
        for (const auto& [command, spec] : Commands()) known = known || spec.options.count(name) > 0;
        if (!known) throw UsageError("opção desconhecida --" + name);
        if (cl.given.count(name) && !kRepeatable.count(name))
            throw UsageError("a opção --" + name + " foi dada mais de uma vez");
        if (isFlag) {
            if (hasValue) throw UsageError("a opção --" + name + " não leva valor");
        } else if (!hasValue) {
            if (i + 1 >= args.size()) throw UsageError("falta o valor da opção --" + name);
            value = args[++i];
        }
        cl.given.insert(name);
        if (name == "reg") cl.regs.push_back(value);
        if (name == "email") cl.emails.push_back(value);
        values[name] = value;
    }

    if (cl.given.count("help") || cl.command == "ajuda") cl.help = true;
    if (cl.help) return cl;
    if (cl.command.empty()) throw UsageError("falta o comando");
    const auto found = Commands().find(cl.command);
    if (found == Commands().end()) throw UsageError("comando desconhecido \"" + cl.command + "\"");
    const CommandSpec& spec = found->second;
    for (const std::string& name : cl.given) {
        if (!kConnectionOptions.count(name) && !spec.options.count(name) && name != "help")
            throw UsageError("a opção --" + name + " não se aplica ao comando " + cl.command);
    }
    for (const std::string& name : spec.required) {
        if (!cl.given.count(name)) throw UsageError("o comando " + cl.command + " precisa da opção --" + name);
    }
    if (cl.emails.size() > 1 && cl.command != "conta-escritorio")
        throw UsageError("a opção --email foi dada mais de uma vez");
    if (cl.given.count("manter-senha") && cl.given.count("senha-arquivo"))
        throw UsageError("use --manter-senha ou --senha-arquivo, não as duas");
    if (cl.command == "republicar") {
        const bool byCode = cl.given.count("reg") > 0;
        const bool byCompany = cl.given.count("cnpj") > 0;
        const bool byName = cl.given.count("arquivo") > 0;
        if (byCode && (byCompany || byName))
            throw UsageError("use --reg, ou --cnpj com --arquivo, não os dois modos juntos");
        if (!byCode && !byCompany && !byName)
            throw UsageError("o comando republicar precisa de --reg, ou de --cnpj com --arquivo");
        if (!byCode && byCompany != byName)
            throw UsageError("no comando republicar, --cnpj e --arquivo vão juntos");
    }

    auto take = [&](const char* name, std::string& field) {
        if (auto it = values.find(name); it != values.end()) field = it->second;
    };
    take("host", cl.host);
    take("user", cl.user);
    take("socket", cl.socket);
    take("password-file", cl.passwordFile);
    take("conta", cl.conta);
    take("conta-host", cl.contaHost);
    take("email", cl.email);
    take("cpf", cl.cpf);
    take("status", cl.status);
    take("cnpj", cl.cnpj);
    take("nome", cl.nome);
    take("senha-arquivo", cl.senhaArquivo);
    take("arquivo", cl.arquivo);
    take("versao", cl.versao);
    take("programa", cl.programa);
    take("chave-secreta", cl.chaveSecreta);
    cl.manterSenha = cl.given.count("manter-senha") > 0;
    // Whole numbers of the account limits and the server's bounds.
    auto number = [&](const char* name, std::optional<unsigned long long>& field, unsigned long long max) {
        const auto it = values.find(name);
        if (it == values.end()) return;
        const std::string& v = it->second;
        if (v.empty() || v.size() > 12 || !std::all_of(v.begin(), v.end(), IsDigit) || std::stoull(v) > max)
            throw UsageError("valor inválido \"" + v + "\" para --" + name + " (de 0 a " + std::to_string(max) + ")");
        field = std::stoull(v);
    };
    number("max-conexoes", cl.maxConexoes, 100000);
    number("tempo-max", cl.tempoMax, 86400);
    number("conteudo-max", cl.conteudoMax, 4294967295ull);
    number("evento-max", cl.eventoMax, 16777215ull);
    if (auto it = values.find("port"); it != values.end()) {
        const std::string& p = it->second;
        if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), IsDigit) || std::stoul(p) == 0 ||
            std::stoul(p) > 65535)
            throw UsageError("porta inválida \"" + p + "\" (de 1 a 65535)");
        cl.port = static_cast<unsigned>(std::stoul(p));
    }
    if (cl.given.count("host") && cl.host.empty()) throw UsageError("--host vazio");
    if (cl.given.count("user") && cl.user.empty()) throw UsageError("--user vazio");
    return cl;
}

std::string HelpText() {
    return
        "lmadmin: administração do servidor central (bancos sped0000, monitor e lumbra_dados)\n"
        "\n"
        "Uso: lmadmin COMANDO [opções]\n"
        "\n"
        "Comandos:\n"
        "  criar-esquema\n"
        "      Cria os bancos sped0000, monitor e lumbra_dados, suas tabelas e visões. Pode ser\n"
        "      repetido: os dados ficam como estão. Num servidor de versão anterior, move as\n"
        "      tabelas dos escritórios para lumbra_dados (sped0000 e monitor passam a mostrá-las\n"
        "      por visões de mesmo nome), acrescenta as colunas novas e guarda as versões\n"
        "      publicadas também em partes.\n"
        "  mostrar-esquema\n"
        "      Mostra o SQL do esquema embutido no programa (não conecta ao servidor).\n"
        "  conta-servico [--conta NOME] [--conta-host HOST] [--senha-arquivo ARQ]\n"
        "                [--max-conexoes N] [--tempo-max S]\n"
        "      Cria a conta de banco usada pelos programas, ou troca a sua senha, e deixa\n"
        "      com ela apenas os direitos de que os programas precisam.\n"
        "      NOME: letras, dígitos e _ (padrão lmsrv). HOST: de onde a conta conecta\n"
        "      (padrão %, qualquer lugar).\n"
        "  conta-escritorio --conta NOME [--conta-host HOST] --email EMAIL [--email EMAIL ...]\n"
        "                   [--senha-arquivo ARQ | --manter-senha] [--max-conexoes N] [--tempo-max S]\n"
        "      Cria a conta de banco própria de um escritório, ou atualiza a existente: ela só\n"
        "      chama os procedimentos de lumbra_api, que lhe mostram só os usuários dados (os\n"
        "      que entram nos computadores do escritório), as empresas deles e os arquivos\n"
        "      dessas empresas, e só enviam por elas. Os usuários dados substituem os\n"
        "      anteriores. --manter-senha troca os usuários sem trocar a senha. Recusa um\n"
        "      servidor com contas anônimas, direitos dados a todas as contas (o banco test)\n"
        "      ou eventos agendados de contas de escritório.\n"
        "      --max-conexoes N: conexões simultâneas da conta (padrão 10 para um escritório,\n"
        "      0 = só o limite do servidor para a conta de serviço). --tempo-max S: segundos\n"
        "      que uma instrução da conta pode levar (padrão 60; 0 = sem limite).\n"
        "  limites [--conteudo-max BYTES] [--evento-max BYTES]\n"
        "      Mostra ou troca o tamanho máximo que o servidor aceita do conteúdo de um arquivo\n"
        "      (padrão 104857600) e dos textos de um evento (padrão 4194304).\n"
        "  escritorios\n"
        "      Lista as contas de escritório, seus usuários e quantas empresas cada um vê.\n"
        "  usuario --email EMAIL --cpf CPF [--status L] [--senha-arquivo ARQ | --manter-senha]\n"
        "      Cadastra um usuário ou atualiza o cadastro existente. CPF: 11 dígitos (ou 14,\n"
        "      um CNPJ), com ou sem pontuação. L: uma letra, padrão A (conta ativa); outra\n"
        "      letra bloqueia o usuário. A senha é guardada como hash Argon2id.\n"
        "      --manter-senha atualiza CPF e status de um usuário existente sem trocar a senha.\n"
        "  empresa --cnpj CNPJ --nome \"RAZÃO SOCIAL\"\n"
        "      Cadastra uma empresa, ou troca o nome de uma já cadastrada. CNPJ: 14 dígitos,\n"
        "      com ou sem pontuação.\n"
        "  acesso --email EMAIL --cnpj CNPJ\n"
        "      Autoriza o usuário a enviar arquivos da empresa. Os dois devem estar cadastrados.\n"
        "  republicar --reg CÓDIGO [--reg CÓDIGO ...]\n"
        "  republicar --cnpj CNPJ --arquivo NOME\n"
        "      Pede que o serviço da empresa envie de novo arquivos já publicados (status\n"
        "      \"999\"); o serviço atende na sua próxima revisão e volta o status para \"0\".\n"
        "      CÓDIGO: o código do registro, 30 dígitos e letras maiúsculas, como mostra o\n"
        "      comando recebidos. Com --cnpj e --arquivo, marca todos os registros da empresa\n"
        "      com esse nome de arquivo: só o nome, sem a pasta, exatamente como foi enviado\n"
        "      (maiúsculas e acentos contam). Um código ou nome que não existe no servidor é\n"
        "      um erro, e então nenhum registro é marcado.\n"
        "  recebidos --cnpj CNPJ\n"
        "      Lista o que o servidor recebeu da empresa, por data de envio, uma linha por\n"
        "      registro, colunas separadas por tabulação: código do registro, nome do\n"
        "      arquivo, tamanho em bytes, data de envio, data de recepção, status de\n"
        "      republicação (- quando vazio) e quantos conteúdos o servidor guarda (mais de\n"
        "      um quando o arquivo foi republicado).\n"
        "  gerar-chaves --chave-secreta ARQ\n"
        "      Gera o par de chaves do publicador de versões. A chave secreta vai para ARQ\n"
        "      (um arquivo novo, legível só pelo dono; guarde-o fora dos computadores dos\n"
        "      clientes). Mostra a linha update.publickey=... que vai no LMInstall.cfg de\n"
        "      cada instalação. Não conecta ao servidor.\n"
        "  publicar-versao --versao N --programa ARQ --chave-secreta CHAVE\n"
        "      Publica uma versão do programa do serviço para o atualizador: N só com\n"
        "      dígitos, os da versão do próprio programa (1.0.0.12 dá 10012), que é conferida\n"
        "      no arquivo. O programa é enviado em partes e assinado com a chave secreta.\n"
        "      As versões são ordenadas pelos quatro números da versão do arquivo\n"
        "      (1.0.0.10 é mais nova que 1.0.0.9), guardados junto com os dígitos.\n"
        "  versoes\n"
        "      Lista as versões publicadas, da mais nova para a mais antiga: versão,\n"
        "      tamanho em bytes, se tem assinatura e a versão do arquivo.\n"
        "  ajuda, --help\n"
        "      Mostra este texto.\n"
        "\n"
        "Senhas (de usuário e das contas) nunca vão na linha de comando: são lidas\n"
        "da primeira linha da entrada padrão ou da primeira linha do arquivo --senha-arquivo.\n"
        "\n"
        "Conexão do administrador (valem para todos os comandos):\n"
        "  --host HOST           servidor (padrão 127.0.0.1)\n"
        "  --port PORTA          porta (padrão 3306)\n"
        "  --user CONTA          conta de administrador (padrão root)\n"
        "  --socket ARQ          socket local do servidor, em vez de host e porta\n"
        "  --password-file ARQ   senha do administrador na primeira linha de ARQ\n"
        "  A senha do administrador também pode vir da variável de ambiente LMADMIN_PASSWORD.\n"
        "\n"
        "Saída: 0 sucesso; 1 falha no servidor ou na leitura de um arquivo; 2 comando ou valor\n"
        "inválido. Um valor inválido não altera nada no servidor.\n";
}

std::string CheckVersion(std::string_view typed) {
    if (typed.empty() || typed.size() > 20 || !std::all_of(typed.begin(), typed.end(), IsDigit))
        throw UsageError("versão inválida \"" + std::string(typed) +
                         "\": use só os dígitos da versão do programa, de 1 a 20 (1.0.0.12 é 10012)");
    return std::string(typed);
}

std::string NormalizeCnpj(std::string_view typed) {
    const std::string digits = DocumentDigits(typed, "CNPJ");
    if (digits.size() != 14)
        throw UsageError("CNPJ inválido: \"" + std::string(typed) + "\" tem " + std::to_string(digits.size()) +
                         " dígitos; são 14");
    return digits;
}

std::string NormalizeCpfUser(std::string_view typed) {
    const std::string digits = DocumentDigits(typed, "CPF");
    if (digits.size() != 11 && digits.size() != 14)
        throw UsageError("CPF inválido: \"" + std::string(typed) + "\" tem " + std::to_string(digits.size()) +
                         " dígitos; são 11 (ou 14 para um CNPJ)");
    return digits;
}

std::string NormalizeEmail(std::string_view typed) {
    const std::string email = MinusculasAscii(Trim(typed));
    auto bad = [&](const std::string& why) {
        return UsageError("e-mail inválido \"" + std::string(typed) + "\": " + why);
    };
    if (email.empty()) throw bad("vazio");
    if (email.size() > 255) throw bad("mais de 255 caracteres");
    const auto at = email.find('@');
    if (at == std::string::npos || email.find('@', at + 1) != std::string::npos)
        throw bad("deve ter exatamente um @");
    const std::string local = email.substr(0, at);
    const std::string domain = email.substr(at + 1);
    static const std::string kLocalPunct = ".!#$%&'*+/=?^_`{|}~-";
    if (local.empty() || local.size() > 64) throw bad("o nome antes do @ deve ter de 1 a 64 caracteres");
    for (char c : local)
        if (!IsAsciiAlnum(c) && kLocalPunct.find(c) == std::string::npos) throw bad("caractere não aceito antes do @");
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
        throw bad("pontos mal colocados antes do @");
    std::size_t start = 0;
    int labels = 0;
    for (;;) {
        const auto dot = domain.find('.', start);
        const std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(), [](char c) { return IsAsciiAlnum(c) || c == '-'; }))
            throw bad("domínio inválido depois do @");
        ++labels;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (labels < 2) throw bad("o domínio precisa de um ponto, como em empresa.com.br");
    return email;
}

std::string NormalizeStatus(std::string_view typed) {
    if (typed.size() != 1 || !IsAsciiAlpha(typed[0]))
        throw UsageError("status inválido \"" + std::string(typed) + "\": uma letra (A = ativo)");
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(typed[0]))));
}

std::string NormalizeCompanyName(std::string_view typed) {
    const std::string name = Trim(typed);
    if (name.empty()) throw UsageError("razão social vazia");
    const long length = Utf8Length(name);
    if (length < 0) throw UsageError("razão social com caracteres inválidos (o texto deve estar em UTF-8)");
    if (length > 255) throw UsageError("razão social com mais de 255 caracteres");
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw UsageError("razão social com caracteres de controle");
    return name;
}

std::string NormalizeRecordCode(std::string_view typed) {
    std::string code = MaiusculasAscii(Trim(typed));
    const auto codeChar = [](char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z'); };
    if (code.size() != 30 || !std::all_of(code.begin(), code.end(), codeChar))
        throw UsageError("código de registro inválido \"" + std::string(typed) + "\": são 30 dígitos e letras maiúsculas");
    return code;
}

std::string CheckFileName(std::string_view typed) {
    const std::string name(typed);
    auto bad = [&](const std::string& why) { return UsageError("nome de arquivo inválido \"" + name + "\": " + why); };
    if (name.empty()) throw bad("vazio");
    const long length = Utf8Length(name);
    if (length < 0) throw bad("caracteres inválidos (o texto deve estar em UTF-8)");
    if (length > 255) throw bad("mais de 255 caracteres");
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw bad("caracteres de controle");
        if (c == '/' || c == '\\') throw bad("informe só o nome do arquivo, sem a pasta");
    }
    return name;
}

std::string CheckAccountName(std::string_view typed) {
    if (typed.empty() || typed.size() > 32 ||
        !std::all_of(typed.begin(), typed.end(), [](char c) { return IsAsciiAlnum(c) || c == '_'; }))
        throw UsageError("nome de conta inválido \"" + std::string(typed) + "\": de 1 a 32 letras, dígitos ou _");
    return std::string(typed);
}

std::string CheckAccountHost(std::string_view typed) {
    static const std::string kPunct = "._%:/-";
    if (typed.empty() || typed.size() > 255 ||
        !std::all_of(typed.begin(), typed.end(), [](char c) { return IsAsciiAlnum(c) || kPunct.find(c) != std::string::npos; }))
        throw UsageError("host de conta inválido \"" + std::string(typed) +
                         "\": letras, dígitos e . _ % : / - (por exemplo %, 10.0.0.% ou servidor.empresa.com.br)");
    return std::string(typed);
}

std::string ReadSecretLine(std::istream& in, const std::string& what) {
    std::string line;
    if (!std::getline(in, line) && line.empty()) throw UsageError("não foi possível ler a " + what);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) throw UsageError(what + " vazia");
    return line;
}

}  // namespace lumbra::admin
