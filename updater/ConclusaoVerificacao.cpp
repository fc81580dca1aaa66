/*
 * Turns the result of a check into its closing line in Portuguese. The outcome picks the text, the
 * versions, server or user are filled in where they apply, and a missing update key adds a remark
 * at the end. An installed version leaves the switch early with a line of its own.
 */
#include "updater/ConclusaoVerificacao.h"

namespace lumbra {

std::string ConclusaoVerificacao(const ResultadoVerificacao& r) {
    using D = ResultadoVerificacao::Desfecho;
    // The leading space belongs to the fragment, so that an unknown current version leaves no gap
    // in the line.
    const std::string atual = r.versaoAtual.empty() ? "" : " (versão atual " + r.versaoAtual + ")";
    std::string texto;
    switch (r.desfecho) {
    case D::Interrompida:
        texto = "a verificação parou num erro; nenhuma versão foi instalada";
        break;
    case D::SemServidor:
        texto = "LMPub.dat não tem o servidor, o usuário e a senha (registros cfg servername, loginuser e "
                "passuser): nada foi verificado";
        break;
    case D::ServidorInacessivel:
        texto = "sem conexão com o servidor " + r.servidor + ": nada foi verificado";
        break;
    case D::FalhaNoServidor:
        texto = "erro no servidor " + r.servidor + " durante a verificação: nenhuma versão foi instalada";
        break;
    case D::UsuarioRecusado:
        texto = "o servidor " + r.servidor + " não aceitou o usuário " + r.usuario + ": nada foi verificado";
        break;
    case D::SemVersaoNova:
        texto = "nenhuma versão nova" + atual;
        break;
    case D::VersaoNaoInstalada:
        texto = "versão nova " + r.versaoNova + " encontrada e não instalada (o motivo está acima)" + atual;
        break;
    case D::VersaoInstalada:
        // Returns here so that the remark about the missing key, which says no version will be
        // installed, cannot follow an installation.
        return "Conclusão: versão " + r.versaoNova + " instalada e o serviço iniciado";
    case D::VersaoDesfeita:
        texto = "versão nova " + r.versaoNova + " posta no lugar, mas o serviço não iniciou com ela (a volta à versão "
                "anterior está acima)";
        break;
    }
    // Without the publisher's key every version found is refused: said whatever this check found.
    if (!r.chavePublica) texto += "; update.publickey ausente em LMInstall.cfg: nenhuma versão será instalada";
    // With SemVersaoNova, versaoAtual "1001" and no key: "Conclusão: nenhuma versão nova (versão
    // atual 1001); update.publickey ausente em LMInstall.cfg: nenhuma versão será instalada".
    return "Conclusão: " + texto;
}

}  // namespace lumbra
