#pragma once
// Rows of the server's event table (lumbra_api.registra_evento), written by the service and the
// updater: the date is the server's own now(), every other column a text.

#include "common/Database.h"

#include <optional>
#include <string>

namespace lumbra {

struct EventoMonitor {
    std::string idComput;             // cod_inst_skrel: the installation
    std::optional<std::string> cnpj;  // the service's rows name a company; the updater's carry none
    std::string versao;               // digits of the service program's version
    std::string status;               // stacao: the one-character event code
    std::string descricao;            // dsacao
    std::string detalhe;              // dsdetalhe
};

// Sets `q` (on a connection to the programs' database) to insert the row; each q.ExecSQL() then inserts it. The
// values stay bound, so a transaction run again runs the same statement without binding anew.
// Taken by value: a detail may list a hundred thousand files, and its texts move into the
// statement uncopied, once for all the runs.
void PreparaEventoMonitor(Query& q, EventoMonitor evento);

}  // namespace lumbra
