#pragma once
// The firm's server as the wizard uses it: the sign-in by e-mail, the password check, the user's
// companies and the port test. The window and its pages speak to this interface; the program
// uses the MySQL one, a test may hand the window another.

#include "common/Database.h"

#include <memory>
#include <string>
#include <vector>

namespace lumbra::setup {

// What the wizard says when the server does not answer.
inline constexpr const char* kServidorNaoResponde =
    "Servidor não responde, tente novamente... Verifique sua conexão a internet ou faça o Teste da porta 3306";

struct EmpresaDoServidor {
    std::string cnpj;
    std::string razaosocial;
};

class ContaServidor {
public:
    virtual ~ContaServidor() = default;

    // Where the server is and with which account; takes effect at the next connection.
    virtual void Configura(ConnectionSettings settings) = 0;
    // Opens the connection, which then stays open; an open one that no longer answers is opened
    // anew. Throws when the server cannot be reached or refuses the account.
    virtual void Conecta() = 0;
    // Whether `email` is a registered user. A failing query throws (ErroConexao when the server
    // went away meanwhile; so do the other queries).
    virtual bool EmailCadastrado(const std::string& email) = 0;
    // Whether the server accepts `email` with `senha` (the service's user check). A failing query
    // throws.
    virtual bool SenhaAceita(const std::string& email, const std::string& senha) = 0;
    // The companies `email` may send files for, by company name; a company reachable through two
    // access rows comes twice. A failing query throws.
    virtual std::vector<EmpresaDoServidor> Empresas(const std::string& email) = 0;
    // Signs in, asks for a ping and closes the connection; throws when a step fails (the
    // connection closed all the same).
    virtual void TestaPorta() = 0;
};

// The server over MySQL: the connection DBSped to the programs' database and its query qryAux.
class ContaServidorMysql : public ContaServidor {
public:
    ContaServidorMysql();

    void Configura(ConnectionSettings settings) override;
    void Conecta() override;
    bool EmailCadastrado(const std::string& email) override;
    bool SenhaAceita(const std::string& email, const std::string& senha) override;
    std::vector<EmpresaDoServidor> Empresas(const std::string& email) override;
    void TestaPorta() override;

    Connection DBSped;
    Query qryAux;
};

}  // namespace lumbra::setup
