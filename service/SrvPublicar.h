#pragma once
// Publishing: every company's new files sent in batches and recorded as processed; and
// republishing: the files that the server marks with "999" sent again.

namespace lumbra {

struct ContextoTarefa;

// Never throws: a run that breaks off is logged and reported as an "E" event.
void ProcessaPublicar(const ContextoTarefa& svc);
void RevisaPublicacao(const ContextoTarefa& svc);

}  // namespace lumbra
