#pragma once
// Publishing: every company's new files sent in batches and recorded as processed; and
// republishing: the files that the server marks with "999" sent again.

namespace lumbra {

struct ContextoTarefa;

// Never throws: a run that breaks off is logged and reported as an "E" event.
void ProcessaPublicar(const ContextoTarefa& svc);
void RevisaPublicacao(const ContextoTarefa& svc);

// The files already in every company folder, recorded as dealt with, so that only those written
// from now on are sent. Taken when the service starts with an empty processed list: every folder
// at once, before any cycle, so that neither the order of the records nor a file written before
// the first cycle decides what is sent. Without any company folder, nothing is done. Never throws.
void RegistraArquivosPresentes(const ContextoTarefa& svc);

}  // namespace lumbra
