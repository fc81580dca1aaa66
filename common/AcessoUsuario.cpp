#include "common/AcessoUsuario.h"

#include "common/Error.h"

#include <sodium.h>

namespace lumbra {

bool UsuarioAutorizado(Query& q, const std::string& email, const std::string& senha) {
    if (sodium_init() < 0) throw Error("Falha ao iniciar a biblioteca de criptografia");
    q.SetSQL({"select senha,stacesso from login where email=:var0"});
    q.BindText(0, email);
    q.Open();
    bool aceito = false;
    if (!q.Eof()) {
        const std::string hash = q.FieldAsText("senha");
        aceito = q.FieldAsText("stacesso") == "A" &&
                 crypto_pwhash_str_verify(hash.c_str(), senha.c_str(), senha.size()) == 0;
    }
    q.Close();
    return aceito;
}

}  // namespace lumbra
