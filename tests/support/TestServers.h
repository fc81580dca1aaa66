#pragma once
// The private servers that the CTest fixtures start, as the tests reach them.

#include "common/Database.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumbra::test {

struct MariaDbServer {
    std::string host;
    unsigned port = 0;
    std::string socket, adminUser, adminPassword, svcUser, svcPassword;
    std::string caFile;  // the authority of the server's throwaway certificate; empty: no TLS
    std::string dir;     // the fixture's folder (its pid file is there)
};

// The KEY=VALUE lines that the fixture of `server` ("mariadb", "dovecot", the folder below
// $LUMBRA_TEST_SERVERS) wrote, as a look-up that raises for a missing or empty key; raises when
// the fixture (named `fixture` in the message) did not run.
std::function<std::string(const std::string&)> FixtureEnv(const std::string& server, const std::string& fixture);

// Read once from $LUMBRA_TEST_SERVERS/mariadb/env; raises when the fixture did not run.
const MariaDbServer& TestMariaDb();
// The second private server, without TLS ($LUMBRA_TEST_SERVERS/mariadb-sem-tls/env), for the
// *_db2test programs: refusals of a server without TLS, and a server that stops answering.
const MariaDbServer& TestMariaDbSemTls();

// Settings of the all-powerful test administrator and of the service account, on a database
// ("" for none), over TLS with the server's certificate verified (in clear on a server without TLS).
ConnectionSettings AdminSettings(std::string database, const MariaDbServer& server = TestMariaDb());
ConnectionSettings ServiceSettings(std::string database, const MariaDbServer& server = TestMariaDb());

// Runs statements as the administrator (several separated by ";" allowed).
void AdminExec(const std::string& sql, const MariaDbServer& server = TestMariaDb());
// Rows of a query run as the administrator, each column as text by its name (NULL gives "").
std::vector<std::map<std::string, std::string>> AdminSelect(const std::string& sql,
                                                            const MariaDbServer& server = TestMariaDb());

// Registers a user in sped0000.login with an Argon2id hash of `senha` (cheapest parameters) and
// the status `status`; the CPF is 12345678901.
void CadastraUsuarioTeste(const std::string& email, const std::string& senha, const std::string& status);

// The four numbers of a program's file version as values of lmvers.versao_maior ..
// versao_compilacao, as lmadmin stores them beside the digits ("NULL,NULL,NULL,NULL" for a
// program without a version).
std::string PartesDaVersaoSql(const std::string& programa);

// Empties every table of sped0000 and monitor. Tests call it in SetUp.
void ResetServerData(const MariaDbServer& server = TestMariaDb());

}  // namespace lumbra::test
