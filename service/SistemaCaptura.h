#pragma once
// What the capture service asks of the system beyond its host: where an error that leaves a cycle
// is reported (the journal through standard error, or the Windows event log under LMSvc with the
// message table of lumbra.exe), and what must exist before the first cycle.

#include <string>

namespace lumbra {

void RelataAoSistema(const std::string& mensagem);

// Run once the service runs (ServiceExecute's side on the platform).
void PreparaExecucao();

}  // namespace lumbra
