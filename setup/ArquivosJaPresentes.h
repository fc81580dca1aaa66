#pragma once
// What SALVAR does to the processed list (LMPub.log) for the clerk's choice about the files already
// in the folders. What was sent, or waits to be sent, is never touched: the choice reaches only the
// files of the folders added or changed in this save. Entries are the service's own (FileSearch),
// so that the service finds exactly what was recorded.

#include "common/ArquivoInstrucoes.h"
#include "common/platform/AtomicFile.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace lumbra::setup {

enum class ArquivosPresentes {
    SoNovos,  // "Enviar apenas os novos arquivos": the files there now are recorded as dealt with
    Todos,    // they are sent
};

// The processed list of the program folder `pasta` as a save from the publicar records
// `anteriores` to `novos` leaves it, written to a temporary that the caller puts in place (Commit)
// once LMPub.dat is ready too; none when the list stays as it is. Entries are only ever added:
//  - SoNovos: the files of a record whose CNPJ, folder and mask were not among `anteriores`, unless
//    a record of `anteriores` covers them too (those are sent or waiting already);
//  - a list that the service has not started (empty, and no journal to replay) would have the
//    service take every folder as it stands at its start: the folders that the save keeps are
//    taken now in its place, and the mark keeps the list from being empty.
// The service must not be running: it writes its own list at its stop. Throws Error when the list
// or the journal cannot be read or the temporary written.
std::unique_ptr<AtomicFileWriter> PreparaProcessados(const std::filesystem::path& pasta,
                                                     const std::vector<RegistroPublicar>& anteriores,
                                                     const std::vector<RegistroPublicar>& novos,
                                                     ArquivosPresentes escolha);

}  // namespace lumbra::setup
