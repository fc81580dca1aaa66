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
};

// The KEY=VALUE lines that the fixture of `server` ("mariadb", "dovecot", the folder below
// $LUMBRA_TEST_SERVERS) wrote, as a look-up that raises for a missing or empty key; raises when
// the fixture (named `fixture` in the message) did not run.
std::function<std::string(const std::string&)> FixtureEnv(const std::string& server, const std::string& fixture);

// Read once from $LUMBRA_TEST_SERVERS/mariadb/env; raises when the fixture did not run.
const MariaDbServer& TestMariaDb();

// Settings of the all-powerful test administrator and of the service account, on a database
// ("" for none).
ConnectionSettings AdminSettings(std::string database);
ConnectionSettings ServiceSettings(std::string database);

// Runs statements as the administrator (several separated by ";" allowed).
void AdminExec(const std::string& sql);
// Rows of a query run as the administrator, each column as text by its name (NULL gives "").
std::vector<std::map<std::string, std::string>> AdminSelect(const std::string& sql);

// Registers a user in sped0000.login with an Argon2id hash of `senha` (cheapest parameters) and
// the status `status`; the CPF is 12345678901.
void CadastraUsuarioTeste(const std::string& email, const std::string& senha, const std::string& status);

// Empties every table of sped0000 and monitor. Tests call it in SetUp.
void ResetServerData();

}  // namespace lumbra::test
