#include "service/ContextoTarefa.h"

#include "common/Rotinas.h"

#include <exception>

namespace lumbra {

std::vector<ArquivoEncontrado> ContextoTarefa::ProcuraArquivos(const std::string& filespec) const {
    std::vector<ArquivoEncontrado> found;
    // Each folder's files are looked up in the processed list, and those to leave reported, as
    // soon as the folder is listed: their entries are then still in the processor's cache, and
    // only what is new is kept (a folder may hold a hundred thousand files).
    std::vector<std::string_view> entradas;
    auto filtra = [&](std::vector<ArquivoEncontrado>& out, std::size_t inicio) {
        entradas.clear();
        for (std::size_t i = inicio; i < out.size(); ++i) entradas.push_back(out[i].entrada);
        const std::vector<bool> processados = pArqProcessados.ContainsEach(entradas);
        std::size_t mantidos = inicio;
        for (std::size_t i = inicio; i < out.size(); ++i) {
            ArquivoEncontrado& file = out[i];
            switch (file.recusa) {
                case ArquivoEncontrado::Recusa::Link:
                    doSaveLog("Link ignorado, links nao sao seguidos: " + TextoVisivel(file.Caminho()));
                    break;
                case ArquivoEncontrado::Recusa::VariosNomes:
                    // Another name of a file that may lie anywhere: sending it would give that file away.
                    doSaveLog("Link fisico ignorado, arquivos com mais de um nome nao sao enviados: " + TextoVisivel(file.Caminho()));
                    break;
                case ArquivoEncontrado::Recusa::PastaOculta:
                    // Hidden on purpose as a rule (a program's own folder), but the files a person
                    // saves there never leave, so it is said, once a day.
                    if (avisosDiarios.Avisa("pasta oculta " + file.Caminho(), "", agora()))
                        doSaveLog("Pasta oculta ou de sistema ignorada, seus arquivos nao sao enviados: " + TextoVisivel(file.Caminho()));
                    break;
                case ArquivoEncontrado::Recusa::QuebraDeLinha:
                    doSaveLog("Arquivo ignorado, nome com quebra de linha: " + TextoVisivel(file.Caminho()));
                    break;
                case ArquivoEncontrado::Recusa::Nenhuma:
                    if (!processados[i - inicio]) {
                        if (mantidos != i) out[mantidos] = std::move(file);
                        ++mantidos;
                    }
                    break;
            }
        }
        out.resize(mantidos);
    };
    try {
        auto [folder, mask] = DivideFilespec(filespec);
        BuscaArquivos(folder, mask, found, filtra);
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
