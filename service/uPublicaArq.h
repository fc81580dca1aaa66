#pragma once
// Sending one file to the server: its content as a row of mntr_arq_anexos and, for a new record,
// its description as a row of mntr_arq_receiver, both under one record code.

#include <string>

namespace lumbra {

class TLMSvc;

// An empty `reg` publishes the file as a new record under a fresh 30-character code; a given one
// sends the content again under it. True when every insert went through; false after logging the
// failure and reporting it as an "E" event. Never throws.
bool PublicaArquivo(TLMSvc& svc, const std::string& reg, const std::string& path, const std::string& cnpj);

}  // namespace lumbra
