#pragma once
// Sending one file to the server: its content as a row of mntr_arq_anexos and, for a new record,
// its description as a row of mntr_arq_receiver, both under one record code.

#include <string>

namespace lumbra {

struct ContextoTarefa;

// An empty `reg` publishes the file as a new record under a fresh 30-character code; a given one
// sends the content again under it. True when every insert went through; false after logging the
// failure and reporting it as an "E" event. Never throws.
bool PublicaArquivo(const ContextoTarefa& svc, const std::string& reg, const std::string& path, const std::string& cnpj);

enum class ResultadoEnvio {
    Enviado,
    Falhou,      // an error of this file or of its statements: the next file may go through
    SemConexao,  // the server cannot be reached or stopped answering: nothing more goes now
};
// PublicaArquivo, telling a failed link apart from a failed file. The rows of a new record are
// written in one transaction: both or neither are on the server when it returns. Never throws.
ResultadoEnvio EnviaArquivo(const ContextoTarefa& svc, const std::string& reg, const std::string& path, const std::string& cnpj);

}  // namespace lumbra
