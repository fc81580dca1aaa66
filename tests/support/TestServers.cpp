#include "support/TestServers.h"

#include "common/VersaoArquivo.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace lumbra::test {

std::function<std::string(const std::string&)> FixtureEnv(const std::string& server, const std::string& fixture) {
    const char* root = std::getenv("LUMBRA_TEST_SERVERS");
    if (!root || !*root)
        throw std::runtime_error("LUMBRA_TEST_SERVERS is not set: run this test through ctest, which starts the "
                                 "private servers (fixture " + fixture + ")");
    const std::string file = std::string(root) + "/" + server + "/env";
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file + ": the private server was not started (fixture " + fixture + ")");
    auto env = std::make_shared<std::map<std::string, std::string>>();
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) (*env)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return [env, file](const std::string& key) {
        auto it = env->find(key);
        if (it == env->end() || it->second.empty()) throw std::runtime_error(file + " lacks " + key);
        return it->second;
    };
}

namespace {

MariaDbServer LoadMariaDb(const std::string& server, const std::string& fixture, bool tls) {
    auto get = FixtureEnv(server, fixture);
    MariaDbServer s;
    s.host = get("LUMBRA_TEST_DB_HOST");
    s.port = static_cast<unsigned>(std::stoul(get("LUMBRA_TEST_DB_PORT")));
    s.socket = get("LUMBRA_TEST_DB_SOCKET");
    s.adminUser = get("LUMBRA_TEST_DB_ADMIN_USER");
    s.adminPassword = get("LUMBRA_TEST_DB_ADMIN_PASSWORD");
    s.svcUser = get("LUMBRA_TEST_DB_SVC_USER");
    s.svcPassword = get("LUMBRA_TEST_DB_SVC_PASSWORD");
    if (tls) s.caFile = get("LUMBRA_TEST_DB_CA");
    s.dir = std::string(std::getenv("LUMBRA_TEST_SERVERS")) + "/" + server;
    return s;
}

ConnectionSettings Settings(const MariaDbServer& server, const std::string& user, const std::string& password,
                            std::string database) {
    ConnectionSettings s;
    s.host = server.host;
    s.port = server.port;
    s.user = user;
    s.password = password;
    s.database = std::move(database);
    s.tls = server.caFile.empty() ? "off" : "verify";
    s.caFile = server.caFile;
    return s;
}

}  // namespace

const MariaDbServer& TestMariaDb() {
    static const MariaDbServer server = LoadMariaDb("mariadb", "MariaDB", true);
    return server;
}

const MariaDbServer& TestMariaDbSemTls() {
    static const MariaDbServer server = LoadMariaDb("mariadb-sem-tls", "MariaDB2", false);
    return server;
}

ConnectionSettings AdminSettings(std::string database, const MariaDbServer& server) {
    return Settings(server, server.adminUser, server.adminPassword, std::move(database));
}

ConnectionSettings ServiceSettings(std::string database, const MariaDbServer& server) {
    return Settings(server, server.svcUser, server.svcPassword, std::move(database));
}

void AdminExec(const std::string& sql, const MariaDbServer& server) {
    Connection connection(AdminSettings("", server));
    connection.ExecScript(sql, "executar a instrução do teste");
}

std::vector<std::map<std::string, std::string>> AdminSelect(const std::string& sql, const MariaDbServer& server) {
    Connection connection(AdminSettings("", server));
    Query query(connection);
    query.SetSQL({sql});
    query.Open();
    const std::vector<std::string> names = query.FieldNames();
    std::vector<std::map<std::string, std::string>> rows;
    for (; !query.Eof(); query.Next()) {
        auto& row = rows.emplace_back();
        for (const std::string& name : names) row[name] = query.FieldAsText(name);
    }
    return rows;
}

void CadastraUsuarioTeste(const std::string& email, const std::string& senha, const std::string& status) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, senha.c_str(), senha.size(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("crypto_pwhash_str failed");
    Connection connection(AdminSettings("sped0000"));
    Query insert(connection);
    insert.SetSQL({"insert into login (email,cpfuser,stacesso,senha) values (:var0,'12345678901',:var1,:var2)"});
    insert.BindText(0, email);
    insert.BindText(1, status);
    insert.BindText(2, hash);
    insert.ExecSQL();
}

std::string PartesDaVersaoSql(const std::string& programa) {
    const auto partes = PartesDaVersao(VersaoDoConteudo(programa));
    if (!partes) return "NULL,NULL,NULL,NULL";
    std::string sql;
    for (const std::uint32_t parte : *partes) sql += (sql.empty() ? "" : ",") + std::to_string(parte);
    return sql;
}

void ResetServerData(const MariaDbServer& server) {
    Connection connection(AdminSettings("", server));
    Query tables(connection);
    tables.SetSQL({"select table_schema,table_name from information_schema.tables",
                   "where table_schema in ('sped0000','monitor','lumbra_dados') and table_type='BASE TABLE'",
                   // The server's settings, not data: the registered service account and the bounds.
                   "and table_name not in ('contas_servico','limites')"});
    tables.Open();
    std::string script = "SET FOREIGN_KEY_CHECKS=0;\n";
    for (; !tables.Eof(); tables.Next())
        script += "TRUNCATE TABLE `" + tables.FieldAsText("table_schema") + "`.`" + tables.FieldAsText("table_name") + "`;\n";
    script += "SET FOREIGN_KEY_CHECKS=1;\n";
    tables.Close();
    connection.ExecScript(script, "esvaziar as tabelas do teste");
}

}  // namespace lumbra::test
