/*
 * Carries the updater's questions to the server as stored procedure calls. The version queries
 * share q_ with the sign-in check, so each one closes it before returning, while the event row has
 * its own query and stays prepared between them. PreparaEvento must come before GravaEvento.
 */
#include "updater/ServidorAtualizador.h"

#include "common/AcessoUsuario.h"

#include <charconv>

namespace lumbra {

ServidorAtualizador::ServidorAtualizador(Connection& conexao) : q_(conexao), evento_(conexao) {}

bool ServidorAtualizador::UsuarioAutorizado(const std::string& email, const std::string& senha) {
    return lumbra::UsuarioAutorizado(q_, email, senha);
}

void ServidorAtualizador::PreparaEvento(EventoMonitor evento) { PreparaEventoMonitor(evento_, std::move(evento)); }

void ServidorAtualizador::GravaEvento() { evento_.ExecSQL(); }

VersaoRecentePublicada ServidorAtualizador::VersaoRecente() {
    q_.SetSQL({"call lumbra_api.versao_recente()"});
    q_.Open();
    VersaoRecentePublicada recente;
    // With no row both texts stay empty, which is how the caller learns that nothing is published.
    if (!q_.Eof()) {
        recente.versao = q_.FieldAsText("lastver");
        recente.versaoArquivo = q_.FieldAsText("lastver_arquivo");
    }
    q_.Close();
    return recente;
}

std::optional<VersaoPublicada> ServidorAtualizador::Versao(const std::string& versao) {
    q_.SetSQL({"call lumbra_api.versao(:var0)"});
    q_.BindText(0, versao);
    q_.Open();
    if (q_.Eof()) {
        q_.Close();
        return std::nullopt;
    }
    VersaoPublicada publicada;
    publicada.assinatura = q_.FieldAsText("assinatura");
    const std::string tamanho = q_.FieldAsText("tamanho");
    q_.Close();
    // Without leading digits from_chars leaves tamanho as it was, so an empty field gives 0, the
    // mark of a version with no program.
    std::from_chars(tamanho.data(), tamanho.data() + tamanho.size(), publicada.tamanho);
    return publicada;
}

bool ServidorAtualizador::ParteDaVersao(const std::string& versao, unsigned parte, std::ostream& saida) {
    q_.SetSQL({"call lumbra_api.parte_da_versao(:var0,:var1)"});
    q_.BindText(0, versao);
    q_.BindText(1, std::to_string(parte));
    q_.Open();
    if (q_.Eof()) {
        q_.Close();
        return false;
    }
    // Writing to `saida` can fail midway; q_ is closed before the exception goes on, because the
    // next call uses the same query.
    try {
        q_.FieldToStream("parte", saida);
    } catch (...) {
        q_.Close();
        throw;
    }
    q_.Close();
    return true;
}

}  // namespace lumbra
