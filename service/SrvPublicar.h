#pragma once
// Publishing: every company's new files sent in batches and recorded as processed; and
// republishing: the files that the server marks with "999" sent again.

namespace lumbra {

class TLMSvc;

// Never throws: a run that breaks off is logged and reported as an "E" event.
void ProcessaPublicar(TLMSvc& svc);
void RevisaPublicacao(TLMSvc& svc);

}  // namespace lumbra
