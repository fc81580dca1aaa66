#include "setup/ContaServidor.h"

#include "common/AcessoUsuario.h"

#include <exception>
#include <utility>

namespace lumbra::setup {

ContaServidorMysql::ContaServidorMysql() : qryAux(DBSped) {}

void ContaServidorMysql::Configura(ConnectionSettings settings) { DBSped.SetSettings(std::move(settings)); }

void ContaServidorMysql::Conecta() { DBSped.Connect(); }

bool ContaServidorMysql::EmailCadastrado(const std::string& email) {
    qryAux.SetSQL({"select * from login where email=:var0"});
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
    qryAux.SetSQL({"select cad_empresas.cnpj,cad_empresas.razaosocial", "from login,cad_acessos,cad_empresas",
                   "where login.email=:var0", "and login.cpfuser=cad_acessos.cnpj",
                   "and cad_acessos.idempresa=cad_empresas.id", "order by cad_empresas.razaosocial"});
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
