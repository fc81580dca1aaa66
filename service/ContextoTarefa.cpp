#include "service/ContextoTarefa.h"

#include <exception>

namespace lumbra {

std::vector<ArquivoEncontrado> ContextoTarefa::ProcuraArquivos(const std::string& filespec) const {
    std::vector<ArquivoEncontrado> result;
    try {
        std::vector<ArquivoEncontrado> found;
        auto [folder, mask] = DivideFilespec(filespec);
        BuscaArquivos(folder, mask, found);
        for (ArquivoEncontrado& file : found) {
            if (file.link) {
                doSaveLog("Link ignorado, links nao sao seguidos: " + file.Caminho());
            } else if (!pArqProcessados.Contains(file.entrada)) {
                result.push_back(std::move(file));
            }
        }
    } catch (const std::exception& e) {
        doSaveLog(e.what());
    }
    return result;
}

std::vector<std::string> ContextoTarefa::FindFile(const std::string& filespec) const {
    std::vector<std::string> entries;
    for (ArquivoEncontrado& file : ProcuraArquivos(filespec)) entries.push_back(std::move(file.entrada));
    return entries;
}

}  // namespace lumbra
