#include "service/ContextoTarefa.h"

#include "common/Rotinas.h"

#include <exception>

namespace lumbra {

std::vector<ArquivoEncontrado> ContextoTarefa::ProcuraArquivos(const std::string& filespec) const {
    std::vector<ArquivoEncontrado> found;
    try {
        auto [folder, mask] = DivideFilespec(filespec);
        BuscaArquivos(folder, mask, found);
        std::vector<std::string_view> entradas;
        entradas.reserve(found.size());
        for (const ArquivoEncontrado& file : found) entradas.push_back(file.entrada);
        const std::vector<bool> processados = pArqProcessados.ContainsEach(entradas);
        entradas = {};
        // What is kept moves forward in place: a folder may hold a hundred thousand files.
        std::size_t mantidos = 0;
        for (std::size_t i = 0; i < found.size(); ++i) {
            ArquivoEncontrado& file = found[i];
            switch (file.recusa) {
                case ArquivoEncontrado::Recusa::Link:
                    doSaveLog("Link ignorado, links nao sao seguidos: " + TextoVisivel(file.Caminho()));
                    break;
                case ArquivoEncontrado::Recusa::VariosNomes:
                    // Another name of a file that may lie anywhere: sending it would give that file away.
                    doSaveLog("Link fisico ignorado, arquivos com mais de um nome nao sao enviados: " + TextoVisivel(file.Caminho()));
                    break;
                case ArquivoEncontrado::Recusa::QuebraDeLinha:
                    doSaveLog("Arquivo ignorado, nome com quebra de linha: " + TextoVisivel(file.Caminho()));
                    break;
                case ArquivoEncontrado::Recusa::Nenhuma:
                    if (!processados[i]) {
                        if (mantidos != i) found[mantidos] = std::move(file);
                        ++mantidos;
                    }
                    break;
            }
        }
        found.resize(mantidos);
    } catch (const std::exception& e) {
        doSaveLog(e.what());
        found.clear();
    }
    return found;
}

std::vector<std::string> ContextoTarefa::FindFile(const std::string& filespec) const {
    std::vector<std::string> entries;
    for (ArquivoEncontrado& file : ProcuraArquivos(filespec)) entries.push_back(std::move(file.entrada));
    return entries;
}

}  // namespace lumbra
