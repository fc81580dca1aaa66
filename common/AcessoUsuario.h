#pragma once
// The user check that the service, the wizard and the updater share: the user's row by e-mail (lumbra_api.usuario),
// its Argon2id password string verified against the configured password, its status "A".

#include "common/Database.h"

#include <string>

namespace lumbra {

// True exactly when a row for `email` exists (the first one decides), `senha` matches its
// password, and its stacesso is "A". Runs on `q`'s connection and closes the query; a failing
// query throws Error.
bool UsuarioAutorizado(Query& q, const std::string& email, const std::string& senha);

}  // namespace lumbra
