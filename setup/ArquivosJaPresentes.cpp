#include "setup/ArquivosJaPresentes.h"

#include "common/DobraCaixa.h"
#include "common/FileNames.h"
#include "common/ProgramFiles.h"
#include "common/Rotinas.h"
#include "common/Wildcard.h"
#include "common/platform/Separadores.h"
#include "service/DiarioEnviados.h"
#include "service/FileSearch.h"
#include "service/ProcessedList.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace lumbra::setup {

namespace fs = std::filesystem;

namespace {

// A path as two saves compare it: case folded, one separator wherever there were any.
std::string Comparavel(std::string_view caminho) {
    std::string r;
    r.reserve(caminho.size());
    for (char c : caminho) {
        if (!EhSeparadorPasta(c)) r += c;
        else if (r.empty() || r.back() != SeparadorPasta()) r += SeparadorPasta();
    }
    return DobraCaixa(r);
}

// The folder (ending in a separator) and the mask of a record, as compared.
std::pair<std::string, std::string> PastaComparavel(const RegistroPublicar& registro) {
    auto [pasta, mascara] = DivideFilespec(registro.Pasta());
    std::string comparavel = Comparavel(pasta);
    if (!comparavel.empty() && comparavel.back() != SeparadorPasta() && comparavel.back() != ':')
        comparavel += SeparadorPasta();
    return {std::move(comparavel), DobraCaixa(mascara)};
}

std::string ChaveDaPasta(const RegistroPublicar& registro) {
    auto [pasta, mascara] = PastaComparavel(registro);
    return pasta + "|" + mascara;
}

std::string ChaveDoRegistro(const RegistroPublicar& registro) {
    return SoNumeros(registro.Cnpj()) + "|" + ChaveDaPasta(registro);
}

// The files that the earlier records publish: found under one of their folders, at any depth, with
// a name that the folder's mask matches.
class Cobertura {
public:
    void Acrescenta(const RegistroPublicar& registro) {
        // Many companies may share one folder and mask: each is matched once.
        auto [pasta, mascara] = PastaComparavel(registro);
        if (vistas_.insert(pasta + "|" + mascara).second) mascaras_[pasta].emplace_back(mascara);
    }
    bool Cobre(std::string_view caminho) const {
        if (mascaras_.empty()) return false;
        const std::string c = Comparavel(caminho);
        const std::string_view nome = std::string_view(c).substr(InicioDoNome(c));
        for (std::size_t at = 0; at < c.size() - nome.size(); ++at) {
            if (!EhSeparadorPasta(c[at]) && c[at] != ':') continue;
            const auto achada = mascaras_.find(c.substr(0, at + 1));
            if (achada == mascaras_.end()) continue;
            for (const Mascara& mascara : achada->second)
                if (mascara.Corresponde(nome)) return true;
        }
        return false;
    }

private:
    std::unordered_map<std::string, std::vector<Mascara>> mascaras_;
    std::unordered_set<std::string> vistas_;
};

}  // namespace

std::unique_ptr<AtomicFileWriter> PreparaProcessados(const fs::path& pasta, const std::vector<RegistroPublicar>& anteriores,
                                                     const std::vector<RegistroPublicar>& novos, ArquivosPresentes escolha) {
    const fs::path arquivo = ResolveNoCase(pasta, kArquivoProcessados);
    ProcessedList lista;
    if (fs::exists(arquivo)) lista.Load(arquivo);
    // The journal is the service's to fold in: it replays it at its start.
    DiarioEnviados diario;
    diario.Define(ResolveNoCase(pasta, kArquivoDiarioEnviados));
    const bool naoIniciada = lista.Empty() && diario.Pendentes().empty();

    std::unordered_set<std::string> mantidos;
    Cobertura cobertura;
    for (const RegistroPublicar& registro : anteriores) {
        if (!registro.Tem(RegistroPublicar::kPasta)) continue;
        mantidos.insert(ChaveDoRegistro(registro));
        cobertura.Acrescenta(registro);
    }

    bool temPastas = false;
    std::unordered_set<std::string> percorridas;
    std::vector<std::string_view> entradas;
    for (const RegistroPublicar& registro : novos) {
        if (!registro.Tem(RegistroPublicar::kPasta)) continue;
        temPastas = true;
        const bool mantido = mantidos.count(ChaveDoRegistro(registro)) > 0;
        const bool registra = naoIniciada ? (escolha == ArquivosPresentes::SoNovos || mantido)
                                          : (escolha == ArquivosPresentes::SoNovos && !mantido);
        if (!registra || !percorridas.insert(ChaveDaPasta(registro)).second) continue;
        // Each folder's files go into the list as soon as it is listed: a folder may hold a hundred
        // thousand of them, and only their entries are kept.
        auto registraPresentes = [&](std::vector<ArquivoEncontrado>& out, std::size_t inicio) {
            entradas.clear();
            for (std::size_t i = inicio; i < out.size(); ++i) entradas.push_back(out[i].entrada);
            const std::vector<bool> jaNaLista = lista.ContainsEach(entradas);
            for (std::size_t i = inicio; i < out.size(); ++i) {
                const ArquivoEncontrado& file = out[i];
                // Files that publishing never sends stay out, as the service leaves them out.
                if (file.recusa != ArquivoEncontrado::Recusa::Nenhuma || jaNaLista[i - inicio]) continue;
                // Before the list is started nothing waits: the service would take them all.
                if (!naoIniciada && cobertura.Cobre(file.Caminho())) continue;
                lista.Add(file.entrada);
            }
            out.resize(inicio);
        };
        auto [folder, mask] = DivideFilespec(registro.Pasta());
        std::vector<ArquivoEncontrado> encontrados;
        BuscaArquivos(folder, mask, encontrados, registraPresentes);
    }
    // As the service marks a list it started with no file present; for "send all", so that its start
    // does not take the files present as sent.
    if (naoIniciada && lista.Empty() && (escolha == ArquivosPresentes::Todos || temPastas))
        lista.Add(kMarcaListaIniciada);
    if (!lista.Changed()) return nullptr;
    auto escrita = std::make_unique<AtomicFileWriter>(arquivo);
    lista.Save(*escrita);
    return escrita;
}

}  // namespace lumbra::setup
