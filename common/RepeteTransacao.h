#pragma once
// Running one transaction again when the server gave it up or the link to it was lost. A single
// server rarely does either; a cluster behind a balancer does both: a certification conflict is
// reported as a deadlock, and a node that fails takes its connections with it.

#include "common/Database.h"

#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace lumbra {

struct Tentativas {
    int maximo = 4;                          // runs in all, the first included
    std::chrono::milliseconds pausa{100};    // before the second run; doubled before each further one
};

// Whether the whole transaction may simply be run again after this error: the server gave it up
// (ErroConflito) or the link was lost under it (ErroConexao). Any other error would come again.
bool Repetivel(const std::exception& e);

// Runs `transacao` (the statements of one transaction from its start, its commit included) and,
// when it fails with an error that Repetivel accepts, runs it again, at most `tentativas.maximo`
// runs in all, after a pause that grows with each run and varies a little, so that agents that
// met in one conflict do not meet again. Every run opens the connection first when it is closed,
// and a failure to open it ends the runs at once: only a link lost under a running transaction is
// tried again, not a server that cannot be reached. Before another run any transaction left open
// is rolled back. The error of the last run is raised as it came. `aviso` hears, before each further run, the error
// that caused it and the number of the run to come.
void RepeteTransacao(Connection& conexao, const std::function<void()>& transacao,
                     const std::function<void(const std::exception&, int proxima)>& aviso = {},
                     Tentativas tentativas = {});

// RepeteTransacao with the usual tries, each further run announced to `log` by the line the
// programs' logs give it.
void RepeteTransacaoComLog(Connection& conexao, const std::function<void()>& transacao,
                           const std::function<void(const std::string&)>& log);

}  // namespace lumbra
