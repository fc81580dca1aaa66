#include "admin/Admin.h"

#include "admin/AdminInput.h"
#include "admin/SchemaSql.h"
#include "common/AssinaturaVersao.h"
#include "common/Database.h"
#include "common/Error.h"
#include "common/Rotinas.h"
#include "common/VersaoArquivo.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace lumbra::admin {

namespace {

// Tables the service account works on; all must exist before rights can be given on them.
const char* const kSchemaTables[][2] = {
    {"sped0000", "login"},          {"sped0000", "cad_acessos"},     {"sped0000", "cad_empresas"},
    {"sped0000", "lmvers"},         {"monitor", "mntr_arq_receiver"}, {"monitor", "mntr_arq_anexos"},
    {"monitor", "mntr_log_dokrel"},
};

#ifndef _WIN32
// Turns off the terminal's echo while a password is typed.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};
#endif

std::string ReadFirstLineOfFile(const std::string& path, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) ThrowSystemError("Falha ao abrir o arquivo", path, errno ? errno : ENOENT);
    return ReadSecretLine(in, what);
}

std::string ReadSecret(const std::string& file, Console& console, const std::string& what) {
    if (!file.empty()) return ReadFirstLineOfFile(file, what);
    if (!console.interactive) return ReadSecretLine(console.in, what);
    auto ask = [&](const std::string& prompt) {
        console.err << prompt << std::flush;
#ifndef _WIN32
        EchoOff quiet;
#endif
        std::string line = ReadSecretLine(console.in, what);
        console.err << "\n";
        return line;
    };
    std::string first = ask("Digite a " + what + ": ");
    if (ask("Confirme a " + what + ": ") != first) throw UsageError("as duas senhas digitadas não conferem");
    return first;
}

// An error of the server, with any trace of a password taken out.
Error Scrubbed(const Error& error, const std::vector<std::string>& secrets) {
    std::string text = error.what();
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return Error(text);
}

ConnectionSettings AdminSettings(const CommandLine& cl, const std::string& password, const std::string& database) {
    ConnectionSettings s;
    s.host = cl.host;
    s.port = cl.port;
    s.user = cl.user;
    s.password = password;
    s.socket = cl.socket;
    s.database = database;
    return s;
}

void CreateSchema(Connection& connection, Console& console) {
    connection.ExecScript(EmbeddedSchema(), "criar o esquema");
    console.out << "Esquema pronto: bancos sped0000 e monitor com todas as tabelas.\n";
}

void RequireSchema(Connection& connection) {
    Query q(connection);
    q.SetSQL({"select count(*) as n from information_schema.tables",
              "where (table_schema=:var0 and table_name=:var1) or (table_schema=:var2 and table_name=:var3)",
              "or (table_schema=:var4 and table_name=:var5) or (table_schema=:var6 and table_name=:var7)",
              "or (table_schema=:var8 and table_name=:var9) or (table_schema=:var10 and table_name=:var11)",
              "or (table_schema=:var12 and table_name=:var13)"});
    int i = 0;
    for (const auto& table : kSchemaTables) {
        q.BindText(i++, table[0]);
        q.BindText(i++, table[1]);
    }
    q.Open();
    if (q.FieldAsText("n") != std::to_string(std::size(kSchemaTables)))
        throw Error("O esquema não está completo no servidor: execute \"lmadmin criar-esquema\" antes");
}

// Whether the account exists, when the administrator may read the account list.
std::optional<bool> AccountExists(Connection& connection, const std::string& name, const std::string& host) {
    try {
        Query q(connection);
        q.SetSQL({"select count(*) as n from mysql.user where User=:var0 and Host=:var1"});
        q.BindText(0, name);
        q.BindText(1, host);
        q.Open();
        return q.FieldAsText("n") != "0";
    } catch (const Error&) {
        return std::nullopt;
    }
}

void ServiceAccount(const CommandLine& cl, Connection& connection, Console& console) {
    const std::string name = CheckAccountName(cl.conta);
    const std::string host = CheckAccountHost(cl.contaHost);
    const std::string password = ReadSecret(cl.senhaArquivo, console, "senha da conta de serviço");

    RequireSchema(connection);
    const std::optional<bool> existed = AccountExists(connection, name, host);
    const std::string account = "'" + connection.EscapeText(name) + "'@'" + connection.EscapeText(host) + "'";
    const std::string quoted = connection.EscapeText(password);
    // Account statements take no placeholders: the password goes in escaped by the client library,
    // and the name and host were limited to harmless characters above.
    const std::string script =
        "CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY '" + quoted + "';\n"
        "ALTER USER " + account + " IDENTIFIED BY '" + quoted + "';\n"
        "REVOKE ALL PRIVILEGES, GRANT OPTION FROM " + account + ";\n"
        "GRANT SELECT ON sped0000.login TO " + account + ";\n"
        "GRANT SELECT ON sped0000.cad_acessos TO " + account + ";\n"
        "GRANT SELECT ON sped0000.cad_empresas TO " + account + ";\n"
        "GRANT SELECT ON sped0000.lmvers TO " + account + ";\n"
        "GRANT SELECT, INSERT, UPDATE (status_publicador) ON monitor.mntr_arq_receiver TO " + account + ";\n"
        "GRANT INSERT ON monitor.mntr_arq_anexos TO " + account + ";\n"
        "GRANT INSERT ON monitor.mntr_log_dokrel TO " + account + ";\n";
    try {
        connection.ExecScript(script, "criar ou atualizar a conta de serviço " + name);
    } catch (const Error& e) {
        throw Scrubbed(e, {password, quoted});
    }
    const std::string what = !existed ? "criada ou atualizada" : *existed ? "atualizada (senha trocada)" : "criada";
    console.out << "Conta de serviço '" << name << "'@'" << host << "' " << what
                << ", com os direitos de que os programas precisam.\n";
}

void SaveUser(const CommandLine& cl, Connection& connection, Console& console) {
    const std::string email = NormalizeEmail(cl.email);
    const std::string cpf = NormalizeCpfUser(cl.cpf);
    const std::string status = NormalizeStatus(cl.status);
    std::string hash;
    if (!cl.manterSenha) hash = HashUserPassword(ReadSecret(cl.senhaArquivo, console, "senha do usuário"));

    Transaction transaction(connection);
    Query find(connection);
    find.SetSQL({"select cpfuser from login where email=:var0 for update"});
    find.BindText(0, email);
    find.Open();
    const bool existed = !find.Eof();
    const std::string oldCpf = existed ? find.FieldAsText("cpfuser") : std::string();
    find.Close();
    if (cl.manterSenha && !existed)
        throw Error("Usuário " + email + " não cadastrado: --manter-senha vale só para um usuário existente");

    Query save(connection);
    if (!existed) {
        save.SetSQL({"insert into login (email,cpfuser,stacesso,senha) values (:var0,:var1,:var2,:var3)"});
        save.BindText(0, email);
        save.BindText(1, cpf);
        save.BindText(2, status);
        save.BindText(3, hash);
    } else if (cl.manterSenha) {
        save.SetSQL({"update login set cpfuser=:var1,stacesso=:var2 where email=:var0"});
        save.BindText(0, email);
        save.BindText(1, cpf);
        save.BindText(2, status);
    } else {
        save.SetSQL({"update login set cpfuser=:var1,stacesso=:var2,senha=:var3 where email=:var0"});
        save.BindText(0, email);
        save.BindText(1, cpf);
        save.BindText(2, status);
        save.BindText(3, hash);
    }
    save.ExecSQL();
    transaction.Commit();

    console.out << "Usuário " << email << (existed ? " atualizado" : " cadastrado") << " (CPF " << cpf
                << ", status " << status << (status == "A" ? ", ativo" : ", bloqueado")
                << (cl.manterSenha ? ", senha mantida" : "") << ").\n";
    if (existed && oldCpf != cpf)
        console.out << "Atenção: o CPF mudou de " << oldCpf
                    << "; os acessos às empresas seguem o CPF e precisam ser concedidos de novo.\n";
}

void SaveCompany(const CommandLine& cl, Connection& connection, Console& console) {
    const std::string cnpj = NormalizeCnpj(cl.cnpj);
    const std::string name = NormalizeCompanyName(cl.nome);
    Query save(connection);
    save.SetSQL({"insert into cad_empresas (cnpj,razaosocial) values (:var0,:var1)",
                 "on duplicate key update razaosocial=:var1"});
    save.BindText(0, cnpj);
    save.BindText(1, name);
    save.ExecSQL();
    const char* what = save.RowsAffected() == 1 ? "cadastrada" : save.RowsAffected() == 2 ? "atualizada" : "já cadastrada com esse nome";
    console.out << "Empresa " << cnpj << " (" << name << ") " << what << ".\n";
}

void GrantAccess(const CommandLine& cl, Connection& connection, Console& console) {
    const std::string email = NormalizeEmail(cl.email);
    const std::string cnpj = NormalizeCnpj(cl.cnpj);

    Transaction transaction(connection);
    Query q(connection);
    q.SetSQL({"select cpfuser from login where email=:var0"});
    q.BindText(0, email);
    q.Open();
    if (q.Eof()) throw Error("Usuário " + email + " não cadastrado: use \"lmadmin usuario\" antes");
    const std::string cpf = q.FieldAsText("cpfuser");

    q.SetSQL({"select id,razaosocial from cad_empresas where cnpj=:var0 lock in share mode"});
    q.BindText(0, cnpj);
    q.Open();
    if (q.Eof()) throw Error("Empresa " + cnpj + " não cadastrada: use \"lmadmin empresa\" antes");
    const std::string id = q.FieldAsText("id");
    const std::string name = q.FieldAsText("razaosocial");

    q.SetSQL({"select count(*) as n from cad_acessos where cnpj=:var0 and idempresa=:var1"});
    q.BindText(0, cpf);
    q.BindText(1, id);
    q.Open();
    if (q.FieldAsText("n") != "0") {
        console.out << "O usuário " << email << " já tinha acesso à empresa " << cnpj << " (" << name << ").\n";
        return;
    }
    q.SetSQL({"insert into cad_acessos (cnpj,idempresa) values (:var0,:var1)"});
    q.BindText(0, cpf);
    q.BindText(1, id);
    q.ExecSQL();
    transaction.Commit();
    console.out << "Acesso concedido: " << email << " pode enviar arquivos da empresa " << cnpj << " (" << name
                << ").\n";
}

// The mark that asks the service to send a published file again.
const char* const kRepublish = "999";

// Marks published files so that the service that sent them sends them again at its next
// revision. Every record is found and locked before the first one is marked: a code or name that
// matches nothing leaves all records as they were.
void MarkForRepublishing(const CommandLine& cl, Connection& connection, Console& console) {
    std::vector<std::string> codes;
    std::string cnpj, name;
    if (!cl.regs.empty()) {
        for (const std::string& typed : cl.regs) {
            const std::string code = NormalizeRecordCode(typed);
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
        }
    } else {
        cnpj = NormalizeCnpj(cl.cnpj);
        name = CheckFileName(cl.arquivo);
    }

    struct Record {
        std::string reg, name;
        bool alreadyMarked;
    };
    std::vector<Record> records;
    Transaction transaction(connection);
    Query find(connection);
    auto take = [&]() {
        records.push_back({find.FieldAsText("reg"), find.FieldAsText("nome_arq_orig"),
                           find.FieldAsText("status_publicador") == kRepublish});
    };
    if (!codes.empty()) {
        find.SetSQL({"select reg,nome_arq_orig,status_publicador from mntr_arq_receiver where reg=:var0 for update"});
        std::vector<std::string> missing;
        for (const std::string& code : codes) {
            find.BindText(0, code);
            find.Open();
            if (find.Eof()) {
                missing.push_back(code);
            } else {
                take();
            }
        }
        if (!missing.empty()) {
            std::string list;
            for (const std::string& code : missing) list += (list.empty() ? "" : ", ") + code;
            throw Error(std::string(missing.size() == 1 ? "Registro não encontrado" : "Registros não encontrados") +
                        " no servidor: " + list + "; nenhum registro foi marcado");
        }
    } else {
        // Byte for byte: the table's collation would also take "nóta.xml" or "NOTA.XML" for
        // "nota.xml", and those are other files.
        find.SetSQL({"select reg,nome_arq_orig,status_publicador from mntr_arq_receiver",
                     "where cnpj_orig=:var0 and nome_arq_orig collate utf8mb4_bin=:var1",
                     "order by data_envio,reg for update"});
        find.BindText(0, cnpj);
        find.BindText(1, name);
        for (find.Open(); !find.Eof(); find.Next()) take();
        if (records.empty())
            throw Error("Nenhum arquivo \"" + name + "\" recebido da empresa " + cnpj + "; nenhum registro foi marcado");
    }
    find.Close();

    Query mark(connection);
    mark.SetSQL({"update mntr_arq_receiver set status_publicador=:var1 where reg=:var0"});
    for (const Record& record : records) {
        mark.BindText(0, record.reg);
        mark.BindText(1, kRepublish);
        mark.ExecSQL();
    }
    transaction.Commit();

    for (const Record& record : records)
        console.out << record.reg << "  " << (record.name.empty() ? "-" : record.name)
                    << (record.alreadyMarked ? "  (já estava marcado)" : "") << "\n";
    const std::size_t n = records.size();
    console.out << n << (n == 1 ? " registro marcado" : " registros marcados")
                << " para republicação; o serviço que publicou envia de novo na sua próxima revisão.\n";
}

// A value of the listing: "-" when empty, and no tab or line break that would shift the columns.
std::string Cell(std::string value) {
    if (value.empty()) return "-";
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return value;
}

void ListReceived(const CommandLine& cl, Connection& connection, Console& console) {
    const std::string cnpj = NormalizeCnpj(cl.cnpj);
    Query q(connection);
    q.SetSQL({"select r.reg,r.nome_arq_orig,r.tamanho_arq,r.data_envio,r.data_recepcao,r.status_publicador,",
              "(select count(*) from mntr_arq_anexos a where a.reg=r.reg) as conteudos",
              "from mntr_arq_receiver r where r.cnpj_orig=:var0", "order by r.data_envio,r.reg"});
    q.BindText(0, cnpj);
    q.Open();
    if (q.Eof()) {
        console.out << "Nenhum arquivo recebido da empresa " << cnpj << ".\n";
        return;
    }
    console.out << "registro\tarquivo\ttamanho\tenvio\trecepção\tstatus\tconteúdos\n";
    for (; !q.Eof(); q.Next()) {
        console.out << Cell(q.FieldAsText("reg"));
        for (const char* column : {"nome_arq_orig", "tamanho_arq", "data_envio", "data_recepcao", "status_publicador",
                                   "conteudos"})
            console.out << "\t" << Cell(q.FieldAsText(column));
        console.out << "\n";
    }
}

// ---- published versions of the service (begin) ----

// A new file that only its owner may read; an existing file is never overwritten.
void WriteNewPrivateFile(const std::string& path, const std::string& text) {
#ifndef _WIN32
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) throw UsageError("o arquivo " + path + " já existe; escolha outro nome (nada foi alterado)");
        ThrowSystemError("Falha ao criar o arquivo", path, errno);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            ThrowSystemError("Falha ao gravar o arquivo", path, error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) ThrowSystemError("Falha ao gravar o arquivo", path, errno);
#else
    if (std::ifstream(path)) throw UsageError("o arquivo " + path + " já existe; escolha outro nome (nada foi alterado)");
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) throw Error("Falha ao gravar o arquivo " + path);
#endif
}

void GenerateKeys(const CommandLine& cl, Console& console) {
    const ParDeChaves chaves = GeraParDeChaves();
    WriteNewPrivateFile(cl.chaveSecreta, chaves.secreta + "\n");
    console.out << "Chave secreta gravada em " << cl.chaveSecreta
                << " (só o dono pode ler; guarde uma cópia em lugar seguro).\n"
                << "Coloque esta linha no LMInstall.cfg de cada instalação:\n"
                << "update.publickey=" << chaves.publica << "\n";
}

void PublishVersion(const CommandLine& cl, Connection& connection, Console& console) {
    const std::string versao = CheckVersion(cl.versao);
    const std::filesystem::path programa = cl.programa;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(programa, ec))
        throw Error("Programa não encontrado: " + cl.programa);
    const auto tamanho = std::filesystem::file_size(programa, ec);
    if (ec || tamanho == 0) throw UsageError("o programa " + cl.programa + " está vazio");
    // A program that does not carry the version it is published under would be found older by
    // every updater at every check, and installed again and again.
    const std::string doPrograma = SoNumeros(VersaoArquivo(programa));
    if (doPrograma != versao)
        throw UsageError("o programa " + cl.programa + (doPrograma.empty() ? " não tem versão" : " tem a versão " + doPrograma) +
                         ", não " + versao + " (nada foi publicado)");
    std::string secreta = ReadFirstLineOfFile(cl.chaveSecreta, "chave secreta");
    std::string assinatura;
    try {
        assinatura = AssinaArquivo(programa, versao, secreta);
    } catch (const Error& e) {
        throw UsageError(std::string(e.what()) + " em " + cl.chaveSecreta);
    }
    std::fill(secreta.begin(), secreta.end(), '\0');

    Query q(connection);
    q.SetSQL({"select count(*) as n from lmvers where versao=:var0"});
    q.BindText(0, versao);
    q.Open();
    if (q.FieldAsText("n") != "0") throw Error("A versão " + versao + " já está publicada; nada foi alterado");
    q.SetSQL({"insert into lmvers (versao,arquivo,assinatura) values (:var0,:var1,:var2)"});
    q.BindText(0, versao);
    q.BindBlobFile(1, programa);
    q.BindText(2, assinatura);
    q.ExecSQL();
    console.out << "Versão " << versao << " publicada: " << tamanho
                << " bytes, assinada. Os atualizadores a instalam na sua próxima verificação.\n";
}

void ListVersions(Connection& connection, Console& console) {
    Query q(connection);
    // The updater takes the greatest text as the newest; the list follows the same order.
    q.SetSQL({"select versao,length(arquivo) as tamanho,assinatura from lmvers order by versao desc"});
    q.Open();
    if (q.Eof()) {
        console.out << "Nenhuma versão publicada.\n";
        return;
    }
    console.out << "versão\ttamanho\tassinada\n";
    for (; !q.Eof(); q.Next())
        console.out << Cell(q.FieldAsText("versao")) << "\t" << Cell(q.FieldAsText("tamanho")) << "\t"
                    << (q.FieldAsText("assinatura").empty() ? "não" : "sim") << "\n";
}

// ---- published versions of the service (end) ----

}  // namespace

const char* EmbeddedSchema() { return generated::kSchemaSql; }

std::string HashUserPassword(const std::string& password) {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw Error("Falha ao iniciar a biblioteca de criptografia");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw Error("Falha ao calcular o hash da senha (memória insuficiente)");
    return hash;
}

int RunAdmin(const std::vector<std::string>& args, Console console, std::optional<std::string> adminPassword) {
    try {
        const CommandLine cl = ParseCommandLine(args);
        if (cl.help) {
            console.out << HelpText();
            return 0;
        }
        if (cl.command == "mostrar-esquema") {
            console.out << EmbeddedSchema();
            return 0;
        }
        const std::string password = !cl.passwordFile.empty()
                                         ? ReadFirstLineOfFile(cl.passwordFile, "senha do administrador")
                                         : adminPassword.value_or("");
        // Every value is checked inside the command before the first statement that changes anything.
        if (cl.command == "criar-esquema") {
            Connection connection(AdminSettings(cl, password, ""));
            CreateSchema(connection, console);
        } else if (cl.command == "conta-servico") {
            Connection connection(AdminSettings(cl, password, ""));
            ServiceAccount(cl, connection, console);
        } else if (cl.command == "usuario") {
            Connection connection(AdminSettings(cl, password, "sped0000"));
            SaveUser(cl, connection, console);
        } else if (cl.command == "empresa") {
            Connection connection(AdminSettings(cl, password, "sped0000"));
            SaveCompany(cl, connection, console);
        } else if (cl.command == "acesso") {
            Connection connection(AdminSettings(cl, password, "sped0000"));
            GrantAccess(cl, connection, console);
        } else if (cl.command == "republicar") {
            Connection connection(AdminSettings(cl, password, "monitor"));
            MarkForRepublishing(cl, connection, console);
        } else if (cl.command == "gerar-chaves") {
            GenerateKeys(cl, console);
        } else if (cl.command == "publicar-versao") {
            Connection connection(AdminSettings(cl, password, "sped0000"));
            PublishVersion(cl, connection, console);
        } else if (cl.command == "versoes") {
            Connection connection(AdminSettings(cl, password, "sped0000"));
            ListVersions(connection, console);
        } else if (cl.command == "recebidos") {
            Connection connection(AdminSettings(cl, password, "monitor"));
            ListReceived(cl, connection, console);
        } else {
            throw UsageError("comando desconhecido \"" + cl.command + "\"");
        }
        return 0;
    } catch (const UsageError& e) {
        console.err << "lmadmin: " << e.what() << "\nUse \"lmadmin --help\" para ver os comandos e as opções.\n";
        return 2;
    } catch (const std::exception& e) {
        console.err << "lmadmin: erro: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace lumbra::admin
