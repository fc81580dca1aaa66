#pragma once
// Puts the documents received from the tax authority into the company's folder, where the
// publishing task finds and sends them like any other file.
//
// Each document is written whole in a hidden work folder inside the destination (which the folder
// search never enters) and then moved to its name in one step, so the publishing task never sees
// half a document. A name that is taken is never replaced: when the file there holds the same
// bytes the document is already in place (a run killed after the move); otherwise the document
// gets the next free "name (n).xml".

#include "service/EstadoDFe.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

struct ResultadoEntrega {
    int novos = 0;        // files written
    int jaPresentes = 0;  // documents whose bytes were already there under their name
};

// Throws Error when the folder cannot be opened or a document cannot be written; the documents
// written before the failure stay in place (writing them again finds them there).
ResultadoEntrega EntregaDocumentos(const std::string& pasta, const std::vector<DocumentoRecebido>& documentos);

// Whether `nome` is one of the work folders above.
bool PastaDeTrabalhoDFe(std::string_view nome);

}  // namespace lumbra
