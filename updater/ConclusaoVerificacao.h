#pragma once
// The one line that ends a check asked for by hand (lmupd /VERIFICAR): what the cycle found and
// what came of it, after the cycle's own lines.

#include <string>

namespace lumbra {

struct ResultadoVerificacao {
    enum class Desfecho {
        Interrompida,         // an error outside the server's steps (the updater's files)
        SemServidor,          // LMPub.dat lacks the server, the user or the password
        ServidorInacessivel,  // no connection to the server
        FalhaNoServidor,      // connected, then an error before a version was found
        UsuarioRecusado,      // the server did not accept the user
        SemVersaoNova,        // nothing newer published
        VersaoNaoInstalada,   // a newer version, refused or not installed (a line says why)
        VersaoInstalada,      // the newer program in place and the service started
        VersaoDesfeita,       // the newer program did not start: the previous one went back
    };
    Desfecho desfecho = Desfecho::Interrompida;
    std::string servidor, usuario;
    std::string versaoAtual, versaoNova;
    bool chavePublica = false;  // update.publickey is set in LMInstall.cfg
};

// For example "Conclusão: nenhuma versão nova (versão atual 1001)".
std::string ConclusaoVerificacao(const ResultadoVerificacao& r);

}  // namespace lumbra
