#include "common/AcessoUsuario.h"

#include "common/Error.h"

#include <sodium.h>

namespace lumbra {

bool UsuarioAceito(Query& query, const std::string& email, const std::string& senha) {
    if (sodium_init() < 0) throw Error("Falha ao iniciar a biblioteca de criptografia");
    query.SetSQL({"select senha,stacesso from login where email=:var0"});
    query.BindText(0, email);
    query.Open();
    bool aceito = false;
    if (!query.Eof()) {
        const std::string hash = query.FieldAsText("senha");
        aceito = query.FieldAsText("stacesso") == "A" &&
                 crypto_pwhash_str_verify(hash.c_str(), senha.c_str(), senha.size()) == 0;
    }
    query.Close();
    return aceito;
}

}  // namespace lumbra
