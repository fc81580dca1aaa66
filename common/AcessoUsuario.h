#pragma once
// The user check that the service, the wizard and the updater share: the login row of the e-mail
// address exists, is active (stacesso "A") and its Argon2id hash (login.senha) accepts the
// password. The password itself never travels to the server.

#include "common/Database.h"

#include <string>

namespace lumbra {

// Runs "select senha,stacesso from login where email=:var0" on `query` (a connection to
// sped0000) and closes it again. Raises Error when the statement fails.
bool UsuarioAceito(Query& query, const std::string& email, const std::string& senha);

}  // namespace lumbra
