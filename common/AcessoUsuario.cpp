/*
 * Fetches a user's row by e-mail inside a retried query, copies the hash and status out of it, and
 * checks them against the password once the query is closed.
 */
#include "common/AcessoUsuario.h"

#include "common/Error.h"
#include "common/RepeteTransacao.h"

#include <sodium.h>

namespace lumbra {

bool UsuarioAutorizado(Query& q, const std::string& email, const std::string& senha) {
    // A repeated call returns 1, not an error, so only a negative result stops here.
    if (sodium_init() < 0) throw Error("Falha ao iniciar a biblioteca de criptografia");
    std::string hash, status;
    bool encontrado = false;
    // A lost link (a cluster node gone) is tried again on a fresh connection.
    RepeteTransacao(q.Conexao(), [&] {
        q.SetSQL({"call lumbra_api.usuario(:var0)"});
        q.BindText(0, email);
        q.Open();
        encontrado = !q.Eof();
        if (encontrado) {
            hash = q.FieldAsText("senha");
            status = q.FieldAsText("stacesso");
        }
        q.Close();
    });
    return encontrado && status == "A" && crypto_pwhash_str_verify(hash.c_str(), senha.c_str(), senha.size()) == 0;
}

}  // namespace lumbra
