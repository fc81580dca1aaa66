#pragma once
// lmadmin: the accounting firm's tool for the server side (schema, service account, users,
// companies, access rights).

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::admin {

struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    // Standard input is a terminal: passwords are asked for with a prompt, twice, without echo.
    bool interactive = false;
};

// Runs one command line (the arguments after the program name) and returns the exit status:
// 0 done, 1 failure on the server or with a file, 2 a command or value that is not valid (in
// which case nothing was changed). `adminPassword` is the administrator's password from the
// environment; --password-file takes precedence over it.
int RunAdmin(const std::vector<std::string>& args, Console console, std::optional<std::string> adminPassword);

// The schema script built into the program (server/schema.sql).
const char* EmbeddedSchema();

// A user's password as sped0000.login.senha keeps it: an Argon2id string from crypto_pwhash_str.
std::string HashUserPassword(const std::string& password);

}  // namespace lumbra::admin
