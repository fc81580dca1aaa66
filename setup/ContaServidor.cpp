#include "setup/ContaServidor.h"

#include "common/AcessoUsuario.h"

#include <exception>
#include <utility>

namespace lumbra::setup {

ContaServidorMysql::ContaServidorMysql() : qryAux(DBSped) {}

void ContaServidorMysql::Configura(ConnectionSettings settings) { DBSped.SetSettings(std::move(settings)); }

void ContaServidorMysql::Conecta() {
    // An open connection may be dead: the server went away (or came back) since the last
    // statement. A ping finds out at once and closes it, and a new one is opened.
    if (DBSped.Connected()) DBSped.Ping();
    DBSped.Connect();
}

bool ContaServidorMysql::EmailCadastrado(const std::string& email) {
    qryAux.SetSQL({"call lumbra_api.usuario(:var0)"});
    qryAux.BindText(0, email);
    qryAux.Open();
    const bool cadastrado = qryAux.RecordCount() != 0;
    qryAux.Close();
    return cadastrado;
}

bool ContaServidorMysql::SenhaAceita(const std::string& email, const std::string& senha) {
    return UsuarioAutorizado(qryAux, email, senha);
}

std::vector<EmpresaDoServidor> ContaServidorMysql::Empresas(const std::string& email) {
    qryAux.SetSQL({"call lumbra_api.empresas_do_usuario(:var0)"});
    qryAux.BindText(0, email);
    qryAux.Open();
    std::vector<EmpresaDoServidor> empresas;
    for (; !qryAux.Eof(); qryAux.Next()) empresas.push_back({qryAux.FieldAsText("cnpj"), qryAux.FieldAsText("razaosocial")});
    qryAux.Close();
    return empresas;
}

void ContaServidorMysql::TestaPorta() {
    try {
        DBSped.Connect();
        DBSped.Ping();
        DBSped.Disconnect();
    } catch (const std::exception&) {
        DBSped.Disconnect();
        throw;
    }
}

}  // namespace lumbra::setup
