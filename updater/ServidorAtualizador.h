#pragma once
// What the updater asks of the firm's server, in its own words: the sign-in check, its event rows
// and the published versions. The sign-in check and the event row are written once for the three
// programs (AcessoUsuario, EventoMonitor).

#include "common/Database.h"
#include "common/EventoMonitor.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace lumbra {

// The newest published version: its digits, by which it is asked for, and its file version
// "major.minor.release.build" (empty when the server holds none for it).
struct VersaoRecentePublicada {
    std::string versao;
    std::string versaoArquivo;
};

struct VersaoPublicada {
    std::string assinatura;
    std::uint64_t tamanho = 0;  // 0 when the version carries no program
};

class ServidorAtualizador {
public:
    explicit ServidorAtualizador(Connection& conexao);
    // Whether the user may update: its row found, its password matching, its status "A".
    bool UsuarioAutorizado(const std::string& email, const std::string& senha);
    // An event row, prepared once and written by each GravaEvento (a run again writes the same row).
    void PreparaEvento(EventoMonitor evento);
    void GravaEvento();
    // The newest version published, by its file version; empty texts when there is none.
    VersaoRecentePublicada VersaoRecente();
    // The row of `versao`; none when it is not (any more) published.
    std::optional<VersaoPublicada> Versao(const std::string& versao);
    // Writes part `parte` (from 1) of the version's program to `saida`; false past the last part.
    bool ParteDaVersao(const std::string& versao, unsigned parte, std::ostream& saida);

private:
    Query q_, evento_;
};

}  // namespace lumbra
