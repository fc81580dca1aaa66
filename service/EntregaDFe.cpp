#include "service/EntregaDFe.h"

#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "common/ZipArchive.h"
#include "common/platform/PastaDestino.h"

#include <algorithm>
#include <filesystem>

namespace lumbra {
namespace {

constexpr std::string_view kPrefixoTrabalho = ".lumbra-dfe-";
// Documents of one key and kind that differ: a summary sent again after a cancellation, say.
constexpr unsigned kMaxVersoes = 100;

bool MesmosBytes(const std::string& caminho, const std::string& bytes) {
    try {
        return ReadFileBytes(std::filesystem::path(caminho)) == bytes;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

bool PastaDeTrabalhoDFe(std::string_view nome) {
    if (nome.size() != kPrefixoTrabalho.size() + 6 || !nome.starts_with(kPrefixoTrabalho)) return false;
    return std::all_of(nome.begin() + static_cast<std::ptrdiff_t>(kPrefixoTrabalho.size()), nome.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

ResultadoEntrega EntregaDocumentos(const std::string& pasta, const std::vector<DocumentoRecebido>& documentos) {
    ResultadoEntrega r;
    if (documentos.empty()) return r;
    PastaDestino destino = PastaDestino::Abre(pasta);
    // What a killed run left behind: its documents are still pending and are written again.
    for (const std::string& nome : destino.SubpastasComPrefixo(std::string(kPrefixoTrabalho)))
        if (PastaDeTrabalhoDFe(nome)) destino.RemovePastaInteira(nome);

    std::string nomeTrabalho;
    PastaDestino trabalho = destino.CriaPastaTemporaria(std::string(kPrefixoTrabalho), nomeTrabalho);
    struct Remove {
        const PastaDestino& destino;
        const std::string& nome;
        ~Remove() { destino.RemovePastaInteira(nome); }
    } remove{destino, nomeTrabalho};

    const std::string base = PastaComSeparador(std::filesystem::path(pasta));
    for (const DocumentoRecebido& d : documentos) {
        const TextosArquivo textos{"criar o documento \"" + d.nome + "\"", "gravar o documento \"" + d.nome + "\""};
        trabalho.RemoveArquivo(d.nome);
        auto arquivo = trabalho.CriaArquivo(d.nome, textos);
        if (!arquivo) throw Error(textos.criar + ": o nome está ocupado na pasta de trabalho");
        arquivo->Escreve(d.xml);
        arquivo->Conclui();
        bool colocado = false;
        for (unsigned n = 1; n <= kMaxVersoes && !colocado; ++n) {
            const std::string nome = n == 1 ? d.nome : NomeNumerado(d.nome, n);
            if (trabalho.Move(d.nome, destino, nome)) {
                ++r.novos;
                colocado = true;
            } else if (MesmosBytes(base + nome, d.xml)) {
                ++r.jaPresentes;
                colocado = true;
            }
        }
        if (!colocado) throw Error("Não há nome livre para o documento \"" + d.nome + "\" em " + pasta);
    }
    destino.SincronizaTudo();
    return r;
}

}  // namespace lumbra
