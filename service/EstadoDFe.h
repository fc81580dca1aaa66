#pragma once
// Where a company stands with the distribution of one kind of document, kept in
// LMDFe/<CNPJ>-<nfe|cte>.json beside the programs and written as a whole (a temporary renamed over
// the old file).
//
// An answer's documents are written into this file together with the NSU the answer reached,
// before any of them goes to the company's folder; they leave it once they are all there. So a
// kill at any moment neither loses a document (the next run writes what is still here) nor asks
// for an NSU already answered (which the service takes as out of sequence and punishes with an
// hour's block).

#include "common/Error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumbra {

struct DocumentoRecebido {
    std::string nsu;
    std::string schema;
    std::string nome;  // the file name it gets in the company's folder
    std::string xml;
};

struct EstadoDFe {
    std::string ultNsu = "000000000000000";  // the last NSU received; the next request goes on from it
    std::string maxNsu;                      // the highest NSU the service had at the last answer
    std::chrono::system_clock::time_point proximaConsulta{};  // no request before this moment
    std::chrono::system_clock::time_point ultimaConsulta{};   // when the last answer came
    std::string ultimoResultado;  // what that answer said (or why none came), for people
    std::vector<DocumentoRecebido> pendentes;  // received, not yet all in the company's folder
};

inline constexpr const char* kPastaEstadoDFe = "LMDFe";

std::filesystem::path ArquivoEstadoDFe(const std::string& pastaPrograma, const std::string& cnpj, const std::string& sigla);

// The state in the file; the first state (NSU 0, nothing pending) when there is none. Throws Error
// when the file exists but cannot be read: starting again from NSU 0 would ask for answered NSUs.
EstadoDFe LeEstadoDFe(const std::filesystem::path& arquivo);
// Throws Error; the old file stays as it was.
void GravaEstadoDFe(const std::filesystem::path& arquivo, const EstadoDFe& estado);

}  // namespace lumbra
