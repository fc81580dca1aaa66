#include "admin/Admin.h"

#include "admin/AdminInput.h"
#include "admin/SchemaSql.h"
#include "common/AssinaturaVersao.h"
#include "common/Database.h"
#include "common/Error.h"
#include "common/OcultaSegredo.h"
#include "common/Rotinas.h"
#include "common/VersaoArquivo.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace lumbra::admin {

namespace {

// Tables whose rows belong to one office or another: they live in lumbra_dados, and sped0000 and
// monitor show them through views of the same names. A server made before the views has them in
// sped0000 and monitor; criar-esquema moves them.
const char* const kTabelasDosEscritorios[][2] = {
    {"sped0000", "login"},           {"sped0000", "cad_acessos"},     {"sped0000", "cad_empresas"},
    {"monitor", "mntr_arq_receiver"}, {"monitor", "mntr_arq_anexos"}, {"monitor", "mntr_log_dokrel"},
};

// Every table and view that the programs, the accounts' rights and the views need.
const char* const kObjetosDoEsquema[] = {
    "sped0000.login",          "sped0000.cad_acessos",          "sped0000.cad_empresas",
    "sped0000.lmvers",         "sped0000.lmvers_partes",        "monitor.mntr_arq_receiver",
    "monitor.mntr_arq_anexos", "monitor.mntr_log_dokrel",       "lumbra_dados.login",
    "lumbra_dados.cad_acessos", "lumbra_dados.cad_empresas",    "lumbra_dados.mntr_arq_receiver",
    "lumbra_dados.mntr_arq_anexos", "lumbra_dados.mntr_log_dokrel", "lumbra_dados.escritorios",
    "lumbra_dados.escritorio_usuarios", "lumbra_dados.contas_servico", "lumbra_dados.limites",
};

// The procedures the programs call; a server without them cannot serve the current programs.
const char* const kProcedimentos[] = {
    "usuario", "empresas_do_usuario", "publica_arquivo", "pedidos_de_reenvio", "caminho_do_arquivo",
    "acrescenta_conteudo", "marca_reenviado", "registra_evento", "versao_recente", "versao", "parte_da_versao",
};

// Limits of an account made by lmadmin, unless the command says otherwise: an office's account
// is held by whoever administers one of its computers, so it may not take the server's
// connections from the others; the shared service account serves every office at once.
constexpr unsigned long long kConexoesEscritorio = 10;
constexpr unsigned long long kConexoesServico = 0;
constexpr unsigned long long kTempoMaxInstrucao = 60;

// A published program is kept in parts of this size (lmvers_partes): the updater reads one part
// per statement, and holds no more than one in memory.
constexpr std::size_t kParteDaVersao = 4u << 20;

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
    for (const std::string& secret : secrets) text = OcultaSegredo(std::move(text), secret);
    return Error(text);
}

// A value of the listing: "-" when empty, and no tab or line break that would shift the columns.
std::string Cell(std::string value) {
    if (value.empty()) return "-";
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return value;
}

ConnectionSettings AdminSettings(const CommandLine& cl, const std::string& password, const std::string& database) {
    ConnectionSettings s;
    s.host = cl.host;
    s.port = cl.port;
    s.user = cl.user;
    s.password = password;
    s.socket = cl.socket;
    s.database = database;
    // On a cluster, a command may land on another node than the one that took the previous
    // command's changes a moment ago: its reads wait until that node has caught up.
    s.leituraCausal = true;
    return s;
}

// Tables, views and their types ("BASE TABLE", "VIEW") in the three databases, by "db.name".
std::map<std::string, std::string> ObjetosNoServidor(Connection& connection) {
    Query q(connection);
    q.SetSQL({"select table_schema,table_name,table_type from information_schema.tables",
              "where table_schema in ('sped0000','monitor','lumbra_dados')"});
    std::map<std::string, std::string> objetos;
    for (q.Open(); !q.Eof(); q.Next())
        objetos[q.FieldAsText("table_schema") + "." + q.FieldAsText("table_name")] = q.FieldAsText("table_type");
    return objetos;
}

// Moves the offices' tables of a server made before the views into lumbra_dados, all in one
// statement (the server renames them together or not at all). Returns what was moved.
std::vector<std::string> MoveTabelasAntigas(Connection& connection) {
    const auto objetos = ObjetosNoServidor(connection);
    std::vector<std::string> movidas;
    std::string renomeia;
    for (const auto& [banco, tabela] : kTabelasDosEscritorios) {
        const std::string antiga = std::string(banco) + "." + tabela;
        const auto achada = objetos.find(antiga);
        if (achada == objetos.end() || achada->second != "BASE TABLE") continue;
        const std::string nova = std::string("lumbra_dados.") + tabela;
        if (objetos.count(nova))
            throw Error("As tabelas " + antiga + " e " + nova + " existem as duas; mova as linhas de uma para a outra e "
                        "apague " + antiga + " antes de executar criar-esquema de novo (nada foi alterado)");
        renomeia += std::string(renomeia.empty() ? "RENAME TABLE " : ", ") + antiga + " TO " + nova;
        movidas.push_back(antiga);
    }
    if (!renomeia.empty()) connection.ExecScript(renomeia, "mover as tabelas para lumbra_dados");
    return movidas;
}

// Columns that a server made by an earlier release lacks; returns those added.
std::vector<std::string> AcrescentaColunas(Connection& connection) {
    Query q(connection);
    q.SetSQL({"select concat(table_schema,'.',table_name,'.',column_name) as coluna from information_schema.columns",
              "where (table_schema='sped0000' and table_name='lmvers')",
              "or (table_schema='lumbra_dados' and table_name='mntr_log_dokrel')"});
    std::set<std::string> existentes;
    for (q.Open(); !q.Eof(); q.Next()) existentes.insert(MinusculasAscii(q.FieldAsText("coluna")));
    q.Close();
    const std::pair<const char*, const char*> colunas[] = {
        {"sped0000.lmvers.assinatura", "ALTER TABLE sped0000.lmvers ADD COLUMN assinatura VARCHAR(100) NULL"},
        {"sped0000.lmvers.tamanho", "ALTER TABLE sped0000.lmvers ADD COLUMN tamanho BIGINT UNSIGNED NULL"},
        // The four parts of the program's file version, by which versions are ordered; filled
        // from the program by CompletaVersoes.
        {"sped0000.lmvers.versao_maior", "ALTER TABLE sped0000.lmvers ADD COLUMN versao_maior INT UNSIGNED NULL"},
        {"sped0000.lmvers.versao_menor", "ALTER TABLE sped0000.lmvers ADD COLUMN versao_menor INT UNSIGNED NULL"},
        {"sped0000.lmvers.versao_revisao", "ALTER TABLE sped0000.lmvers ADD COLUMN versao_revisao INT UNSIGNED NULL"},
        {"sped0000.lmvers.versao_compilacao",
         "ALTER TABLE sped0000.lmvers ADD COLUMN versao_compilacao INT UNSIGNED NULL"},
        // The office whose account wrote an event.
        {"lumbra_dados.mntr_log_dokrel.conta",
         "ALTER TABLE lumbra_dados.mntr_log_dokrel ADD COLUMN conta VARCHAR(80) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL"},
    };
    std::vector<std::string> acrescentadas;
    for (const auto& [coluna, alter] : colunas) {
        if (existentes.count(coluna)) continue;
        connection.ExecSimples(alter, std::string("acrescentar a coluna ") + coluna);
        acrescentadas.push_back(coluna);
    }
    return acrescentadas;
}

// Writes the program file `programa` as the parts of `versao`, after removing any parts left by
// an earlier attempt. Each part is a statement (and, with autocommit, a transaction) of its own.
void GravaPartes(Connection& connection, const std::string& versao, const std::filesystem::path& programa) {
    Query q(connection);
    q.SetSQL({"delete from lmvers_partes where versao=:var0"});
    q.BindText(0, versao);
    q.ExecSQL();
    std::ifstream in(programa, std::ios::binary);
    if (!in) ThrowSystemError("Falha ao abrir o arquivo", programa.string(), errno ? errno : ENOENT);
    q.SetSQL({"insert into lmvers_partes (versao,parte,dados) values (:var0,:var1,:var2)"});
    std::string parte(kParteDaVersao, '\0');
    for (unsigned numero = 1;; ++numero) {
        in.read(parte.data(), static_cast<std::streamsize>(parte.size()));
        const auto lidos = static_cast<std::size_t>(in.gcount());
        if (in.bad()) ThrowSystemError("Falha ao ler o arquivo", programa.string(), errno ? errno : EIO);
        if (lidos == 0) break;
        q.BindText(0, versao);
        q.BindText(1, std::to_string(numero));
        q.BindBytes(2, parte.substr(0, lidos));
        q.ExecSQL();
    }
}

// The statement that stores the four parts of a version's file version.
void GravaPartesDaVersao(Connection& connection, const std::string& versao, const PartesVersao& partes) {
    Query q(connection);
    q.SetSQL({"update sped0000.lmvers set versao_maior=:var1,versao_menor=:var2,versao_revisao=:var3,",
              "versao_compilacao=:var4 where versao=:var0"});
    q.BindText(0, versao);
    for (std::size_t i = 0; i < partes.size(); ++i) q.BindText(static_cast<int>(i + 1), std::to_string(partes[i]));
    q.ExecSQL();
}

// The file version of `programa` when it carries the digits `versao`: the version it was published
// under is the one its own bytes say.
std::optional<PartesVersao> PartesDoPrograma(const std::filesystem::path& programa, const std::string& versao) {
    const std::string doPrograma = VersaoArquivo(programa);
    if (SoNumeros(doPrograma) != versao) return std::nullopt;
    return PartesDaVersao(doPrograma);
}

struct VersoesCompletadas {
    std::vector<std::string> emPartes;    // now kept in lmvers_partes too, with their size
    std::vector<std::string> comPartes;   // the parts of their file version read from the program
    std::vector<std::string> semPartes;   // a program without a version of these digits: ordered below all others
};

// Versions published before the program's parts, its size or the parts of its file version had
// their places get them, from the program in their arquivo column.
VersoesCompletadas CompletaVersoes(Connection& connection) {
    Query q(connection);
    q.SetSQL({"select versao,",
              "tamanho is null or not exists (select 1 from sped0000.lmvers_partes p where p.versao=v.versao) as sem_partes,",
              "versao_maior is null as sem_versao from sped0000.lmvers v",
              "where tamanho is null or versao_maior is null",
              "or not exists (select 1 from sped0000.lmvers_partes p where p.versao=v.versao)",
              "order by versao"});
    struct Falta {
        std::string versao;
        bool partes, versaoDoArquivo;
    };
    std::vector<Falta> faltas;
    for (q.Open(); !q.Eof(); q.Next())
        faltas.push_back({q.FieldAsText("versao"), q.FieldAsText("sem_partes") == "1", q.FieldAsText("sem_versao") == "1"});
    q.Close();
    VersoesCompletadas completadas;
    if (faltas.empty()) return completadas;

    ConnectionSettings settings = connection.Settings();
    settings.database = "sped0000";
    Connection sped(settings);
    const std::filesystem::path temporario =
        std::filesystem::temp_directory_path() / ("lmadmin-versao-" + GeraCodigo(12) + ".bin");
    struct Apaga {
        const std::filesystem::path& arquivo;
        ~Apaga() {
            std::error_code ec;
            std::filesystem::remove(arquivo, ec);
        }
    } apaga{temporario};
    for (const Falta& falta : faltas) {
        const std::string& versao = falta.versao;
        Query le(sped);
        le.SetSQL({"select arquivo from lmvers where versao=:var0"});
        le.BindText(0, versao);
        le.Open();
        if (le.Eof()) continue;  // removed meanwhile
        {
            std::ofstream out(temporario, std::ios::binary | std::ios::trunc);
            le.FieldToStream("arquivo", out);
            out.close();
            if (!out) throw Error("Falha ao gravar o arquivo temporário " + temporario.string());
        }
        le.Close();
        if (falta.partes) {
            GravaPartes(sped, versao, temporario);
            Query tamanho(sped);
            tamanho.SetSQL({"update lmvers set tamanho=:var1 where versao=:var0"});
            tamanho.BindText(0, versao);
            tamanho.BindText(1, std::to_string(std::filesystem::file_size(temporario)));
            tamanho.ExecSQL();
            completadas.emPartes.push_back(versao);
        }
        if (falta.versaoDoArquivo) {
            if (const auto partes = PartesDoPrograma(temporario, versao)) {
                GravaPartesDaVersao(sped, versao, *partes);
                completadas.comPartes.push_back(versao);
            } else {
                completadas.semPartes.push_back(versao);
            }
        }
    }
    return completadas;
}

// Runs a script written for the mariadb client: its DELIMITER lines change what ends a statement
// (a procedure's body holds semicolons), and the server takes one statement at a time there.
void ExecRoteiro(Connection& connection, const std::string& script, const std::string& what) {
    std::string delimitador = ";";
    std::string trecho;
    auto executa = [&] {
        if (trecho.find_first_not_of(" \t\r\n") != std::string::npos) connection.ExecScript(trecho, what);
        trecho.clear();
    };
    std::size_t inicio = 0;
    while (inicio < script.size()) {
        std::size_t fim = script.find('\n', inicio);
        if (fim == std::string::npos) fim = script.size();
        const std::string linha = script.substr(inicio, fim - inicio);
        inicio = fim + 1;
        if (linha.rfind("DELIMITER ", 0) == 0) {
            executa();
            delimitador = linha.substr(10);
            while (!delimitador.empty() && (delimitador.back() == '\r' || delimitador.back() == ' ')) delimitador.pop_back();
            continue;
        }
        if (delimitador != ";" && linha.size() >= delimitador.size() &&
            linha.compare(linha.size() - delimitador.size(), delimitador.size(), delimitador) == 0) {
            trecho += linha.substr(0, linha.size() - delimitador.size());
            executa();
            continue;
        }
        trecho += linha + "\n";
    }
    executa();
}

// An account as account statements name it: 'name'@'host', both escaped by the client library.
std::string Conta(Connection& connection, const std::string& name, const std::string& host) {
    return "'" + connection.EscapeText(name) + "'@'" + connection.EscapeText(host) + "'";
}

// Lists `name` among the accounts the procedures serve every office to; true when it was not yet.
bool RegistraContaDeServico(Connection& connection, const std::string& name) {
    Query q(connection);
    q.SetSQL({"insert ignore into lumbra_dados.contas_servico (conta) values (:var0)"});
    q.BindText(0, name);
    q.ExecSQL();
    return q.RowsAffected() == 1;
}

// The programs' accounts of a server made before lumbra_api: those that hold the programs' rights
// on the users' table. Each gets the right to call lumbra_api, so that the current programs work
// under it too; those that are not an office's are the shared service accounts. Returns the
// offices' accounts that still hold the rights of the views.
std::vector<std::string> AtualizaContasAntigas(Connection& connection, Console& console) {
    Query q(connection);
    q.SetSQL({"select distinct c.User as conta, c.Host as host,",
              "exists (select 1 from lumbra_dados.escritorios e where e.conta=c.User collate utf8mb4_bin) as escritorio",
              "from mysql.columns_priv c where c.Db='sped0000' and c.Table_name='login'"});
    struct ContaAntiga {
        std::string nome, host;
        bool escritorio;
    };
    std::vector<ContaAntiga> contas;
    try {
        for (q.Open(); !q.Eof(); q.Next()) contas.push_back({q.FieldAsText("conta"), q.FieldAsText("host"), q.FieldAsText("escritorio") == "1"});
    } catch (const Error&) {
        return {};  // an administrator who may not read the rights' lists: nothing to bring along
    }
    q.Close();
    std::vector<std::string> escritorios;
    for (const ContaAntiga& c : contas) {
        connection.ExecScript("GRANT EXECUTE ON lumbra_api.* TO " + Conta(connection, c.nome, c.host),
                              "dar a " + c.nome + " o direito aos procedimentos");
        if (c.escritorio) {
            escritorios.push_back(c.nome);
        } else if (RegistraContaDeServico(connection, c.nome)) {
            console.out << "Conta " << c.nome << " registrada como conta de serviço (vê todos os escritórios).\n";
        }
    }
    return escritorios;
}

void CreateSchema(Connection& connection, Console& console) {
    connection.ExecSimples("CREATE DATABASE IF NOT EXISTS lumbra_dados CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci",
                           "criar o banco lumbra_dados");
    const std::vector<std::string> movidas = MoveTabelasAntigas(connection);
    ExecRoteiro(connection, EmbeddedSchema(), "criar o esquema");
    const std::vector<std::string> colunas = AcrescentaColunas(connection);
    const VersoesCompletadas versoes = CompletaVersoes(connection);
    const std::vector<std::string> antigos = AtualizaContasAntigas(connection, console);

    auto lista = [](const std::vector<std::string>& nomes) {
        std::string texto;
        for (const std::string& nome : nomes) texto += (texto.empty() ? "" : ", ") + nome;
        return texto;
    };
    if (!movidas.empty())
        console.out << "Tabelas movidas para o banco lumbra_dados (sped0000 e monitor as mostram por visões de mesmo "
                       "nome): "
                    << lista(movidas) << ".\n";
    if (!colunas.empty()) console.out << "Colunas acrescentadas: " << lista(colunas) << ".\n";
    if (!versoes.emPartes.empty())
        console.out << "Versões publicadas guardadas também em partes: " << lista(versoes.emPartes) << ".\n";
    if (!versoes.comPartes.empty())
        console.out << "Versões publicadas com a versão do arquivo lida do programa (a ordem das versões): "
                    << lista(versoes.comPartes) << ".\n";
    if (!versoes.semPartes.empty())
        console.out << "Versões publicadas cujo programa não traz a versão do arquivo com esses dígitos, tidas como "
                       "mais antigas que todas as outras (os atualizadores não as instalam): "
                    << lista(versoes.semPartes) << ".\n";
    if (!antigos.empty())
        console.out << "Contas de escritório que ainda leem pelas visões (os programas de antes desta versão): "
                    << lista(antigos)
                    << ". Quando os computadores desses escritórios tiverem atualizado o serviço, execute para "
                       "cada uma \"lmadmin conta-escritorio --conta NOME --email ... --manter-senha\": ela passa a "
                       "só chamar os procedimentos de lumbra_api.\n";
    console.out << "Esquema pronto: bancos sped0000, monitor, lumbra_dados e lumbra_api com todas as tabelas, visões "
                   "e procedimentos.\n";
}

void RequireSchema(Connection& connection) {
    const auto objetos = ObjetosNoServidor(connection);
    std::string faltam;
    for (const char* objeto : kObjetosDoEsquema)
        if (!objetos.count(objeto)) faltam += (faltam.empty() ? "" : ", ") + std::string(objeto);
    Query q(connection);
    q.SetSQL({"select routine_name from information_schema.routines where routine_schema='lumbra_api'",
              "and routine_type='PROCEDURE'"});
    std::set<std::string> procedimentos;
    for (q.Open(); !q.Eof(); q.Next()) procedimentos.insert(q.FieldAsText("routine_name"));
    for (const char* nome : kProcedimentos)
        if (!procedimentos.count(nome)) faltam += (faltam.empty() ? "" : ", ") + std::string("lumbra_api.") + nome;
    // Columns that criar-esquema adds to a table of an earlier release, and that a procedure reads.
    q.SetSQL({"select column_name from information_schema.columns where table_schema='sped0000' and table_name='lmvers'"});
    std::set<std::string> colunas;
    for (q.Open(); !q.Eof(); q.Next()) colunas.insert(MinusculasAscii(q.FieldAsText("column_name")));
    for (const char* nome : {"versao_maior", "versao_menor", "versao_revisao", "versao_compilacao"})
        if (!colunas.count(nome)) faltam += (faltam.empty() ? "" : ", ") + std::string("sped0000.lmvers.") + nome;
    if (!faltam.empty())
        throw Error("O esquema não está completo no servidor (faltam " + faltam +
                    "): execute \"lmadmin criar-esquema\" antes");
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

// The shared service account's rights: the procedures the programs call, and for agents of earlier
// releases (which send the statements themselves), what those statements need, column by column
// (a column read in a condition needs reading too), and nothing more. The contents of the files,
// the events, and the columns of the file records that the programs only write are never read.
// lmvers.arquivo is read by updaters of earlier releases, which download the program from it.
std::string DireitosDaContaDeServico(const std::string& account) {
    return "GRANT EXECUTE ON lumbra_api.* TO " + account + ";\n"
           "GRANT SELECT (email,cpfuser,stacesso,senha) ON sped0000.login TO " + account + ";\n"
           "GRANT SELECT (cnpj,idempresa) ON sped0000.cad_acessos TO " + account + ";\n"
           "GRANT SELECT (id,cnpj,razaosocial) ON sped0000.cad_empresas TO " + account + ";\n"
           "GRANT SELECT (versao,arquivo,assinatura,tamanho) ON sped0000.lmvers TO " + account + ";\n"
           "GRANT SELECT (versao,parte,dados) ON sped0000.lmvers_partes TO " + account + ";\n"
           "GRANT SELECT (reg,cnpj_orig,status_publicador,camnh_absol_orig),"
           " INSERT (reg,nome_arq_orig,camnh_absol_orig,tamanho_arq,usuario_orig,cnpj_orig,data_envio,data_recepcao,"
           "cod_inst_skrel),"
           " UPDATE (status_publicador) ON monitor.mntr_arq_receiver TO " + account + ";\n"
           "GRANT INSERT (reg,arquivo) ON monitor.mntr_arq_anexos TO " + account + ";\n"
           "GRANT INSERT (dtocorrencia,cod_inst_skrel,cnpj,versao,stacao,dsacao,dsdetalhe) ON monitor.mntr_log_dokrel TO " +
           account + ";\n";
}

// An office's account calls the procedures and reads no row of the offices' tables. The published
// versions are the same for every office: updaters of earlier releases read them directly, and
// must be able to, or they would never install the release that calls the procedures.
std::string DireitosDoEscritorio(const std::string& account) {
    return "GRANT EXECUTE ON lumbra_api.* TO " + account + ";\n"
           "GRANT SELECT (versao,arquivo,assinatura,tamanho) ON sped0000.lmvers TO " + account + ";\n"
           "GRANT SELECT (versao,parte,dados) ON sped0000.lmvers_partes TO " + account + ";\n";
}

struct LimitesDaConta {
    unsigned long long conexoes;  // simultaneous connections; 0: only the server's own limit
    unsigned long long segundos;  // a statement's longest run; 0: none
};

// Creates the account when it does not exist, sets its password unless `senha` is empty, and
// leaves it with exactly `direitos` and the given limits.
void GravaConta(Connection& connection, const std::string& name, const std::string& host, const std::string& senha,
                const std::string& what, std::string (*direitos)(const std::string&), LimitesDaConta limites) {
    const std::string account = Conta(connection, name, host);
    const std::string quoted = senha.empty() ? std::string() : connection.EscapeText(senha);
    // Account statements take no placeholders: the password goes in escaped by the client library,
    // and the name and host were limited to harmless characters before.
    std::string script;
    if (!senha.empty())
        script += "CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY '" + quoted + "';\n"
                  "ALTER USER " + account + " IDENTIFIED BY '" + quoted + "';\n";
    script += "REVOKE ALL PRIVILEGES, GRANT OPTION FROM " + account + ";\n" + direitos(account) +
              "ALTER USER " + account + " WITH MAX_USER_CONNECTIONS " + std::to_string(limites.conexoes) +
              " MAX_STATEMENT_TIME " + std::to_string(limites.segundos) + ";\n";
    try {
        connection.ExecScript(script, what);
    } catch (const Error& e) {
        throw Scrubbed(e, {senha, quoted});
    }
}

std::string TextoDosLimites(const LimitesDaConta& l) {
    return std::string(" (") + (l.conexoes ? "até " + std::to_string(l.conexoes) + " conexões" : "conexões até o limite do servidor") +
           ", " + (l.segundos ? "instruções de até " + std::to_string(l.segundos) + " s" : "instruções sem limite de tempo") + ")";
}

void ServiceAccount(const CommandLine& cl, Connection& connection, Console& console) {
    const std::string name = CheckAccountName(cl.conta);
    const std::string host = CheckAccountHost(cl.contaHost);
    const std::string password = ReadSecret(cl.senhaArquivo, console, "senha da conta de serviço");

    const LimitesDaConta limites{cl.maxConexoes.value_or(kConexoesServico), cl.tempoMax.value_or(kTempoMaxInstrucao)};

    RequireSchema(connection);
    Query q(connection);
    q.SetSQL({"select count(*) as n from lumbra_dados.escritorios where conta=:var0"});
    q.BindText(0, name);
    q.Open();
    if (q.FieldAsText("n") != "0")
        throw Error("A conta " + name + " é conta de escritório: a conta de serviço vê todos os escritórios e precisa de "
                    "outro nome (nada foi alterado)");
    q.Close();
    const std::optional<bool> existed = AccountExists(connection, name, host);
    // Registered first: the procedures serve every office to a registered account only.
    RegistraContaDeServico(connection, name);
    GravaConta(connection, name, host, password, "criar ou atualizar a conta de serviço " + name, DireitosDaContaDeServico,
               limites);
    const std::string what = !existed ? "criada ou atualizada" : *existed ? "atualizada (senha trocada)" : "criada";
    console.out << "Conta de serviço '" << name << "'@'" << host << "' " << what
                << ", com os direitos de que os programas precisam" << TextoDosLimites(limites) << ".\n";
}

// The views tell an office's account by the account name with which a session signed in. An
// anonymous account takes any name, so a session signed in through one could carry an office's
// name: there must be none.
void RecusaContasAnonimas(Connection& connection) {
    std::optional<std::size_t> anonimas;
    try {
        Query q(connection);
        q.SetSQL({"select count(*) as n from mysql.user where User=''"});
        q.Open();
        anonimas = std::stoul(q.FieldAsText("n"));
    } catch (const Error&) {
    }
    if (!anonimas)
        throw Error("Não foi possível ler a lista de contas do servidor (mysql.user): use um administrador que possa lê-la");
    if (*anonimas > 0)
        throw Error("O servidor tem contas anônimas (nome vazio), que deixariam uma sessão usar o nome de um escritório: "
                    "remova-as com DROP USER ''@'host' antes (nada foi alterado)");
}

// A name or a database between backquotes in a statement offered to the operator.
std::string Identificador(const std::string& nome) {
    std::string quoted = "`";
    for (char c : nome) quoted += c == '`' ? std::string("``") : std::string(1, c);
    return quoted + "`";
}

// Roads around the procedures that a server may leave open to an office's account: rights that the
// server gives to every account (a plain mariadb-install-db gives all of them rights on the test
// databases, where an office could create views, procedures and events of its own), and events
// defined by an office's account that the scheduler would run. Refused with the statements that
// close them.
void RecusaServidorInseguro(Connection& connection, const std::string& conta) {
    std::vector<std::string> correcoes;
    try {
        Query q(connection);
        q.SetSQL({"select User as usuario,Db as banco from mysql.db where User in ('','PUBLIC') order by Db"});
        bool apagou = false;  // rows deleted by hand take effect at FLUSH PRIVILEGES
        for (q.Open(); !q.Eof(); q.Next()) {
            const std::string banco = q.FieldAsText("banco");
            if (q.FieldAsText("usuario").empty()) {
                correcoes.push_back("DELETE FROM mysql.db WHERE User='' AND Db='" + connection.EscapeText(banco) + "'");
                apagou = true;
            } else {
                correcoes.push_back("REVOKE ALL PRIVILEGES ON " + Identificador(banco) + ".* FROM PUBLIC");
            }
        }
        if (apagou) correcoes.push_back("FLUSH PRIVILEGES");
        q.SetSQL({"select @@event_scheduler as agendador"});
        q.Open();
        if (q.FieldAsText("agendador") == "ON") {
            q.SetSQL({"select event_schema as banco,event_name as nome from information_schema.events",
                      "where substring_index(definer,'@',1) in (select e.conta from lumbra_dados.escritorios e)",
                      "or substring_index(definer,'@',1)=:var0"});
            q.BindText(0, conta);
            for (q.Open(); !q.Eof(); q.Next())
                correcoes.push_back("DROP EVENT " + Identificador(q.FieldAsText("banco")) + "." + Identificador(q.FieldAsText("nome")));
        }
    } catch (const Error&) {
        throw Error("Não foi possível ler os direitos e os eventos do servidor (mysql.db, information_schema.events): use um "
                    "administrador que possa lê-los");
    }
    if (correcoes.empty()) return;
    std::string texto;
    for (const std::string& c : correcoes) texto += "\n  " + c + ";";
    throw Error("O servidor dá direitos a todas as contas ou agenda eventos de contas de escritório, com os quais um "
                "escritório agiria fora dos procedimentos de lumbra_api. Corrija como administrador:" + texto +
                "\n(nada foi alterado)");
}

// An office's own account: sees, through sped0000 and monitor, only its users, their companies
// and the files and events of those, and writes only for them. The set of users given replaces
// the account's earlier set.
void OfficeAccount(const CommandLine& cl, Connection& connection, Console& console) {
    const std::string name = CheckAccountName(cl.conta);
    const std::string host = CheckAccountHost(cl.contaHost);
    std::vector<std::string> emails;
    for (const std::string& typed : cl.emails) {
        const std::string email = NormalizeEmail(typed);
        if (std::find(emails.begin(), emails.end(), email) == emails.end()) emails.push_back(email);
    }
    std::string password;
    if (!cl.manterSenha) password = ReadSecret(cl.senhaArquivo, console, "senha da conta do escritório");

    RequireSchema(connection);
    RecusaContasAnonimas(connection);
    RecusaServidorInseguro(connection, name);
    Transaction transaction(connection);
    Query q(connection);
    q.SetSQL({"select conta from lumbra_dados.escritorios where conta=:var0 for update"});
    q.BindText(0, name);
    q.Open();
    const bool registered = !q.Eof();
    q.SetSQL({"select count(*) as n from mysql.user where User=:var0"});
    q.BindText(0, name);
    q.Open();
    const bool nameExists = q.FieldAsText("n") != "0";
    // An account made for another purpose (the shared service account, say) would lose sight of
    // every other office's rows the moment it was listed here.
    if (nameExists && !registered)
        throw Error("A conta " + name + " já existe e não é conta de escritório (talvez seja a conta de serviço "
                    "compartilhada): escolha outro nome (nada foi alterado)");
    const std::optional<bool> existed = AccountExists(connection, name, host);
    if (cl.manterSenha && !existed.value_or(false))
        throw Error("A conta '" + name + "'@'" + host + "' não existe: --manter-senha vale só para uma conta existente");
    std::string missing;
    q.SetSQL({"select email from lumbra_dados.login where email=:var0 lock in share mode"});
    for (const std::string& email : emails) {
        q.BindText(0, email);
        q.Open();
        if (q.Eof()) missing += (missing.empty() ? "" : ", ") + email;
    }
    if (!missing.empty())
        throw Error("Usuário não cadastrado: " + missing + "; use \"lmadmin usuario\" antes (nada foi alterado)");
    q.Close();

    Query save(connection);
    save.SetSQL({"insert ignore into lumbra_dados.escritorios (conta) values (:var0)"});
    save.BindText(0, name);
    save.ExecSQL();
    save.SetSQL({"delete from lumbra_dados.escritorio_usuarios where conta=:var0"});
    save.BindText(0, name);
    save.ExecSQL();
    save.SetSQL({"insert into lumbra_dados.escritorio_usuarios (conta,email) values (:var0,:var1)"});
    for (const std::string& email : emails) {
        save.BindText(0, name);
        save.BindText(1, email);
        save.ExecSQL();
    }
    transaction.Commit();
    // Only now that the procedures know the account as an office's does it get any right.
    const LimitesDaConta limites{cl.maxConexoes.value_or(kConexoesEscritorio), cl.tempoMax.value_or(kTempoMaxInstrucao)};
    GravaConta(connection, name, host, password, "criar ou atualizar a conta do escritório " + name, DireitosDoEscritorio,
               limites);

    Query companies(connection);
    companies.SetSQL({"select count(distinct a.idempresa) as n from lumbra_dados.escritorio_usuarios u",
                      "join lumbra_dados.login l on l.email=u.email join lumbra_dados.cad_acessos a on a.cnpj=l.cpfuser",
                      "where u.conta=:var0"});
    companies.BindText(0, name);
    companies.Open();
    std::string users;
    for (const std::string& email : emails) users += (users.empty() ? "" : ", ") + email;
    console.out << "Conta do escritório '" << name << "'@'" << host << "' "
                << (existed.value_or(false) ? (cl.manterSenha ? "atualizada (senha mantida)" : "atualizada (senha trocada)")
                                            : "criada")
                << ": usuários " << users << "; vê " << companies.FieldAsText("n")
                << " empresa(s) e os arquivos delas, e só envia por elas" << TextoDosLimites(limites) << ".\n";
}

// The largest content and event text the procedures accept; the values given replace the old.
void Limites(const CommandLine& cl, Connection& connection, Console& console) {
    RequireSchema(connection);
    Query q(connection);
    q.SetSQL({"insert into lumbra_dados.limites (nome,valor) values (:var0,:var1) on duplicate key update valor=:var1"});
    for (const auto& [nome, valor] : {std::pair{"conteudo_max", cl.conteudoMax}, std::pair{"evento_max", cl.eventoMax}}) {
        if (!valor) continue;
        q.BindText(0, nome);
        q.BindText(1, std::to_string(*valor));
        q.ExecSQL();
    }
    q.SetSQL({"select nome,valor from lumbra_dados.limites order by nome"});
    console.out << "limite\tbytes\n";
    for (q.Open(); !q.Eof(); q.Next()) console.out << Cell(q.FieldAsText("nome")) << "\t" << Cell(q.FieldAsText("valor")) << "\n";
}

void ListOffices(Connection& connection, Console& console) {
    Query q(connection);
    q.SetSQL({"select e.conta,u.email,",
              "(select count(*) from lumbra_dados.login l join lumbra_dados.cad_acessos a on a.cnpj=l.cpfuser",
              " where l.email=u.email) as empresas",
              "from lumbra_dados.escritorios e left join lumbra_dados.escritorio_usuarios u on u.conta=e.conta",
              "order by e.conta,u.email"});
    q.Open();
    if (q.Eof()) {
        console.out << "Nenhuma conta de escritório; os programas usam a conta de serviço compartilhada.\n";
        return;
    }
    console.out << "conta\tusuário\tempresas\n";
    for (; !q.Eof(); q.Next())
        console.out << Cell(q.FieldAsText("conta")) << "\t" << Cell(q.FieldAsText("email")) << "\t"
                    << (q.FieldAsText("email").empty() ? "0" : q.FieldAsText("empresas")) << "\n";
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
    const std::string versaoDoArquivo = VersaoArquivo(programa);
    const std::string doPrograma = SoNumeros(versaoDoArquivo);
    if (doPrograma != versao)
        throw UsageError("o programa " + cl.programa + (doPrograma.empty() ? " não tem versão" : " tem a versão " + doPrograma) +
                         ", não " + versao + " (nada foi publicado)");
    // Versions are ordered by these four numbers: the digits alone put 1.0.0.10 before 1.0.0.9.
    const std::optional<PartesVersao> partes = PartesDaVersao(versaoDoArquivo);
    if (!partes) throw UsageError("a versão " + versaoDoArquivo + " do programa " + cl.programa + " não tem quatro partes (nada foi publicado)");
    // The current programs call lumbra_api: a release published to a server without it could not send.
    RequireSchema(connection);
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
    q.Close();
    // The parts first: updaters look for the version row, so a version is seen only once whole.
    GravaPartes(connection, versao, programa);
    q.SetSQL({"insert into lmvers (versao,arquivo,assinatura,tamanho,versao_maior,versao_menor,versao_revisao,",
              "versao_compilacao) values (:var0,:var1,:var2,:var3,:var4,:var5,:var6,:var7)"});
    q.BindText(0, versao);
    q.BindBlobFile(1, programa);
    q.BindText(2, assinatura);
    q.BindText(3, std::to_string(tamanho));
    for (std::size_t i = 0; i < partes->size(); ++i) q.BindText(static_cast<int>(i + 4), std::to_string((*partes)[i]));
    q.ExecSQL();
    console.out << "Versão " << versao << " (" << versaoDoArquivo << ") publicada: " << tamanho
                << " bytes, assinada. Os atualizadores a instalam na sua próxima verificação.\n";
}

void ListVersions(Connection& connection, Console& console) {
    Query q(connection);
    // Newest first, in the updaters' order (lumbra_api.versao_recente): by the four parts of the
    // file version, a version without them (published by other means) below all others.
    q.SetSQL({"select versao,tamanho,assinatura,",
              "concat(versao_maior,'.',versao_menor,'.',versao_revisao,'.',versao_compilacao) as versao_arquivo",
              "from lmvers order by versao_maior is null,versao_maior desc,versao_menor desc,versao_revisao desc,",
              "versao_compilacao desc,versao desc"});
    q.Open();
    if (q.Eof()) {
        console.out << "Nenhuma versão publicada.\n";
        return;
    }
    console.out << "versão\ttamanho\tassinada\tversão do arquivo\n";
    for (; !q.Eof(); q.Next())
        console.out << Cell(q.FieldAsText("versao")) << "\t" << Cell(q.FieldAsText("tamanho")) << "\t"
                    << (q.FieldAsText("assinatura").empty() ? "não" : "sim") << "\t" << Cell(q.FieldAsText("versao_arquivo"))
                    << "\n";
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
        } else if (cl.command == "conta-escritorio") {
            Connection connection(AdminSettings(cl, password, ""));
            OfficeAccount(cl, connection, console);
        } else if (cl.command == "limites") {
            Connection connection(AdminSettings(cl, password, ""));
            Limites(cl, connection, console);
        } else if (cl.command == "escritorios") {
            Connection connection(AdminSettings(cl, password, ""));
            ListOffices(connection, console);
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
