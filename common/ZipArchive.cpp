#include "common/ZipArchive.h"

#include "common/Error.h"
#include "common/NomeSemUtf8.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "common/platform/PastaDestino.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace lumbra {

namespace {

constexpr std::size_t kPedaco = 64 * 1024;  // an entry is copied in pieces of this size
constexpr unsigned kMaxNumeracao = 10'000;  // " (n)" tried up to this n before giving up
constexpr const char* kPrefixoTemporaria = ".lumbra-zip-";
constexpr const char* kMarcaTrabalho = "pasta-de-trabalho.lumbra";  // never a number, as the extracted files are

// The file type in the Unix mode that an archive made on Unix stores in its external attributes;
// the values are the archive's, whatever system reads it.
constexpr unsigned kTipo = 0170000;
constexpr unsigned kTipoPasta = 0040000;
constexpr unsigned kTipoLink = 0120000;

using Pasta = std::shared_ptr<PastaDestino>;

struct FechaArquivoZip {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool Controle(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string Entrada(std::string_view nome) { return "entrada \"" + TextoVisivel(nome) + "\""; }

std::string MotivoAbertura(int codigo, const char* textoLibzip) {
    switch (codigo) {
        case ZIP_ER_NOZIP: return "não é um arquivo ZIP";
        case ZIP_ER_INCONS: return "arquivo ZIP danificado";
        case ZIP_ER_NOENT: return "arquivo não encontrado";
        case ZIP_ER_MEMORY: return "memória insuficiente";
        default: return textoLibzip ? textoLibzip : "erro desconhecido";
    }
}

// One entry of the archive, checked, as it will be laid out.
struct Plano {
    zip_uint64_t indice = 0;
    std::string nome;  // as stored, decoded to UTF-8
    std::vector<std::string> componentes;
    bool pasta = false;
    std::uint64_t tamanho = 0;
    bool temHora = false;
    std::time_t hora = 0;
};

// The archive's folders as a tree under the destination (node 0): one node per folder, however
// many entries name it, so that the layout costs as much as the names and not their depth squared.
struct PastaPlanejada {
    std::size_t mae = 0;
    std::size_t nivel = 0;  // 0: the destination itself
    std::string nome;       // as stored in the archive
    std::string nomeReal;   // as it is in the destination, after any " (n)"
    std::map<std::string, std::size_t> filhas;  // by stored name: laid out in name order
    std::vector<std::size_t> arquivos;          // entries of the plan, in the archive's order
};
using Arvore = std::vector<PastaPlanejada>;

// The tree of the plan's folders and files.
Arvore PlantaArvore(const std::vector<Plano>& plano) {
    Arvore arvore(1);
    for (std::size_t i = 0; i < plano.size(); ++i) {
        const Plano& p = plano[i];
        const std::size_t nPastas = p.pasta ? p.componentes.size() : p.componentes.size() - 1;
        std::size_t no = 0;
        for (std::size_t k = 0; k < nPastas; ++k) {
            auto [it, nova] = arvore[no].filhas.try_emplace(p.componentes[k], arvore.size());
            const std::size_t filha = it->second;
            if (nova) {
                PastaPlanejada pasta;
                pasta.mae = no;
                pasta.nivel = arvore[no].nivel + 1;
                pasta.nome = p.componentes[k];
                arvore.push_back(std::move(pasta));
            }
            no = filha;
        }
        if (!p.pasta) arvore[no].arquivos.push_back(i);
    }
    return arvore;
}

// A stop request, seen between two entries.
struct Interrompida {};

// Opens the tree's folders by walking down, a name at a time and never through a link, from the
// deepest folder it still holds on the way: a step to a sub-folder costs one opening, however
// deep. It holds the destination and at most kMaxAbertas of the folders on its current path, the
// deepest ones, so an archive of any depth keeps a handful of descriptors open.
class Navegador {
public:
    Navegador(Pasta raiz, const Arvore& arvore) : raiz_(std::move(raiz)), arvore_(arvore) {}

    Pasta Abre(std::size_t no) {
        // Up from the node to the first folder on the current path.
        std::vector<std::size_t> descer;
        std::size_t comum = no;
        for (; comum != 0; comum = arvore_[comum].mae) {
            const std::size_t nivel = arvore_[comum].nivel;
            if (nivel <= caminho_.size() && caminho_[nivel - 1] == comum) break;
            descer.push_back(comum);
        }
        const std::size_t nivelComum = arvore_[comum].nivel;
        caminho_.resize(nivelComum);
        abertas_.resize(nivelComum);
        // What is held is the end of the path: either the common folder is, or nothing but the
        // destination is, and the way down to the common folder is walked again.
        Pasta pasta = raiz_;
        if (nivelComum > 0 && abertas_[nivelComum - 1]) {
            pasta = abertas_[nivelComum - 1];
        } else {
            for (std::size_t k = 0; k < nivelComum; ++k) pasta = Guarda(k, Desce(*pasta, caminho_[k]));
        }
        for (auto it = descer.rbegin(); it != descer.rend(); ++it) {
            caminho_.push_back(*it);
            abertas_.emplace_back();
            pasta = Guarda(caminho_.size() - 1, Desce(*pasta, *it));
        }
        return pasta;
    }

private:
    static constexpr std::size_t kMaxAbertas = 16;

    Pasta Desce(const PastaDestino& mae, std::size_t no) const {
        const std::string& nome = arvore_[no].nomeReal;
        Subpasta sub = mae.AbreSubpasta(nome);
        if (!sub.pasta) throw Error("abrir a pasta " + nome + ": a pasta foi removida ou trocada por outra coisa");
        return std::make_shared<PastaDestino>(std::move(*sub.pasta));
    }
    Pasta Guarda(std::size_t nivel, Pasta pasta) {
        abertas_[nivel] = pasta;
        if (nivel >= kMaxAbertas) abertas_[nivel - kMaxAbertas].reset();
        return pasta;
    }

    Pasta raiz_;
    const Arvore& arvore_;
    std::vector<std::size_t> caminho_;  // the nodes from the first level down to the current folder
    std::vector<Pasta> abertas_;        // the same levels; empty where no longer held
};

// What an extraction changed in the destination folder, undone in reverse order unless it was
// confirmed; the temporary folder goes in every case.
struct Alteracoes {
    struct Movido {
        std::size_t pasta;
        std::string nome;
        std::string nomeTemporario;
    };
    std::vector<std::string> destinoCriado;  // the destination and its missing parents, outermost first
    Pasta raiz;
    Arvore arvore;
    std::optional<Navegador> navegador;
    std::string nomeTemporaria;
    Pasta temporaria;
    std::vector<std::string> arquivosTemporarios;  // the work folder's mark first
    std::vector<std::size_t> pastasCriadas;
    std::vector<Movido> movidos;
    bool confirmado = false;

    Alteracoes() = default;
    Alteracoes(const Alteracoes&) = delete;
    Alteracoes& operator=(const Alteracoes&) = delete;
    ~Alteracoes() {
        if (!confirmado && temporaria && navegador) {
            for (auto it = movidos.rbegin(); it != movidos.rend(); ++it) {
                try {
                    navegador->Abre(it->pasta)->Move(it->nome, *temporaria, it->nomeTemporario);
                } catch (const std::exception&) {
                    // Taking back goes on with the rest.
                }
            }
            movidos.clear();
            // Newest first: a folder's own sub-folders are gone before it. Opening its parent lets
            // go of the folder itself, which cannot be removed everywhere while it is held.
            for (auto it = pastasCriadas.rbegin(); it != pastasCriadas.rend(); ++it) {
                try {
                    navegador->Abre(arvore[*it].mae)->RemovePasta(arvore[*it].nomeReal);
                } catch (const std::exception&) {
                }
            }
        }
        navegador.reset();
        if (temporaria) {
            // The mark last: a crash halfway leaves a folder that is still known as ours.
            for (auto it = arquivosTemporarios.rbegin(); it != arquivosTemporarios.rend(); ++it)
                temporaria->RemoveArquivo(*it);
        }
        temporaria.reset();
        if (!nomeTemporaria.empty() && !raiz->RemovePasta(nomeTemporaria)) {
            // Something unexpected was left in it; the folder is ours and goes whole.
            raiz->RemovePastaInteira(nomeTemporaria);
        }
        raiz.reset();
        if (!confirmado) {
            for (auto it = destinoCriado.rbegin(); it != destinoCriado.rend(); ++it) RemovePastaVazia(*it);
        }
    }
};

// The next " (n)" worth trying for a name in a folder, so that many entries of one name cost one
// attempt each instead of one per name already given out.
class Numeracao {
public:
    unsigned& Proximo(std::size_t pasta, const std::string& nome) { return proximo_[{pasta, nome}]; }

private:
    std::map<std::pair<std::size_t, std::string>, unsigned> proximo_;
};

// A name of the form of the task's own work folders: prefix and six letters or digits.
bool NomeDePastaDeTrabalho(std::string_view nome) {
    const std::string_view prefixo = kPrefixoTemporaria;
    if (nome.size() != prefixo.size() + 6 || !nome.starts_with(prefixo)) return false;
    return std::all_of(nome.begin() + static_cast<std::ptrdiff_t>(prefixo.size()), nome.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Gives the folder `no` its name in its parent, created when missing. A name held by a file or by
// a link is not entered (a link planted there must not lead the files elsewhere), nor one of the
// form of a work folder (the clean-up of an interrupted extraction would take it for one): the
// next free " (n)" is used.
void ResolvePasta(Alteracoes& alt, Numeracao& numeracao, std::size_t no) {
    PastaPlanejada& pasta = alt.arvore[no];
    const Pasta mae = alt.navegador->Abre(pasta.mae);
    unsigned& proximo = numeracao.Proximo(pasta.mae, pasta.nome);
    for (unsigned n = proximo; n <= kMaxNumeracao; ++n) {
        std::string candidato = n == 0 ? pasta.nome : NomeNumerado(pasta.nome, n);
        if (NomeDePastaDeTrabalho(candidato)) continue;
        Subpasta sub = mae->AbreSubpasta(candidato);
        if (!sub.pasta) {
            if (sub.ocupada) continue;
            if (!mae->CriaSubpasta(candidato)) continue;  // taken meanwhile
            alt.pastasCriadas.push_back(no);
        }
        proximo = n;
        pasta.nomeReal = std::move(candidato);
        return;
    }
    throw Error("nenhum nome livre para a pasta \"" + TextoVisivel(pasta.nome) + "\"");
}

// Moves a written file into its folder under the first free name: an existing file (or link) is
// never replaced.
std::string MoveSemSubstituir(const Pasta& temporaria, const std::string& nomeTemporario, const Pasta& pasta,
                              unsigned& proximo, const std::string& nome) {
    for (unsigned n = proximo; n <= kMaxNumeracao; ++n) {
        std::string candidato = n == 0 ? nome : NomeNumerado(nome, n);
        if (temporaria->Move(nomeTemporario, *pasta, candidato)) {
            proximo = n + 1;
            return candidato;
        }
    }
    throw Error("nenhum nome livre para o arquivo \"" + TextoVisivel(nome) + "\"");
}

std::string LimiteBytes(std::uint64_t limite) {
    return "o conteúdo descompactado passa do limite de " + std::to_string(limite) + " bytes";
}

// Marks (LRM, RLM, ALM), embeddings, overrides and isolates.
bool Bidirecional(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
           cp == 0x061C;
}

// Every entry checked before anything is written. An unsafe entry fails the whole archive, with
// the entry named, instead of being skipped: an archive that arrives with pieces silently missing
// would look complete to whoever reads the folder.
std::vector<Plano> Planeja(zip_t* z, const LimitesZip& limites, std::uint64_t& declarado) {
    zip_int64_t total = zip_get_num_entries(z, 0);
    if (total < 0) throw Error(zip_strerror(z));
    if (static_cast<std::uint64_t>(total) > limites.entradas)
        throw Error("o arquivo tem " + std::to_string(total) + " entradas, acima do limite de " +
                    std::to_string(limites.entradas));
    std::vector<Plano> plano;
    declarado = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(total); ++i) {
        Plano p;
        p.indice = i;
        const char* bruto = zip_get_name(z, i, ZIP_FL_ENC_RAW);
        if (!bruto) throw Error("entrada " + std::to_string(i) + ": " + zip_strerror(z));
        // No tool writes control bytes into a name that it means.
        for (std::string_view b = bruto; unsigned char c : b) {
            if (c < 0x20 || c == 0x7F) throw Error(Entrada(bruto) + " recusada: caractere de controle no nome");
        }
        p.nome = NomeDaEntrada(bruto);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, i, 0, &st) != 0) throw Error(Entrada(p.nome) + ": " + zip_strerror(z));

        zip_uint8_t sistema = 0;
        zip_uint32_t atributos = 0;
        if (zip_file_get_external_attributes(z, i, 0, &sistema, &atributos) != 0)
            throw Error(Entrada(p.nome) + ": " + zip_strerror(z));
        // A FIFO or device mode is what Info-ZIP stores for what it read from a pipe: the data is
        // an ordinary file's. Only a link could lead a file elsewhere.
        unsigned tipo = sistema == ZIP_OPSYS_UNIX ? (atributos >> 16) & kTipo : 0;
        if (tipo == kTipoLink) throw Error(Entrada(p.nome) + " recusada: link simbólico");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            throw Error(Entrada(p.nome) + " criptografada");

        p.componentes = ComponentesDaEntrada(p.nome);
        // A name that no file system takes (over 255 bytes) would fail the whole archive.
        for (std::string& parte : p.componentes) parte = EncurtaNome(parte, limites.nome);
        char ultimo = p.nome.back();
        p.pasta = ultimo == '/' || ultimo == '\\' || tipo == kTipoPasta;
        const std::uint64_t tamanho = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        if (p.pasta && tamanho > 0)
            throw Error(Entrada(p.nome) + " recusada: marcada como pasta, mas contém dados");
        if (p.componentes.empty()) {
            if (p.pasta) continue;  // "./": the destination itself
            throw Error(Entrada(p.nome) + " recusada: nome vazio");
        }
        if (!p.pasta) {
            p.tamanho = tamanho;
            if (p.tamanho > limites.bytesExpandidos - declarado) throw Error(LimiteBytes(limites.bytesExpandidos));
            declarado += p.tamanho;
            p.temHora = (st.valid & ZIP_STAT_MTIME) != 0;
            p.hora = st.mtime;
        }
        plano.push_back(std::move(p));
    }
    return plano;
}

// Opens the destination folder, creating it and its missing parents (recorded to be removed again).
void AbreDestino(Alteracoes& alt, std::string destino) {
    while (destino.size() > 1 && destino.back() == '/') destino.pop_back();
    CriaPastas(destino, alt.destinoCriado);
    alt.raiz = std::make_shared<PastaDestino>(PastaDestino::Abre(destino));
    alt.navegador.emplace(alt.raiz, alt.arvore);
}

// The mark that tells the clean-up of an interrupted extraction that a folder is one of ours. An
// archive can never lay out a folder of a work folder's name, so a marked folder of that name is
// ours, and one that a user made is kept.
void MarcaPastaDeTrabalho(Alteracoes& alt) {
    const TextosArquivo textos{"criar a marca da pasta temporária", "gravar a marca da pasta temporária"};
    std::optional<ArquivoExclusivo> marca = alt.temporaria->CriaArquivo(kMarcaTrabalho, textos);
    if (!marca) throw Error(textos.criar + ": o nome já existe na pasta temporária");
    alt.arquivosTemporarios.push_back(kMarcaTrabalho);
    marca->Escreve("Pasta de trabalho do Lumbra para descompactar um arquivo ZIP; é apagada ao fim da descompactação.\r\n");
    marca->ConcluiSemEsperar();
}

// Streams one entry into a new file of the temporary folder, counting its bytes against the limit.
void ExtraiEntrada(zip_t* z, const Plano& p, Alteracoes& alt, const std::string& nomeTemporario,
                   std::vector<char>& pedaco, std::uint64_t& expandido, const LimitesZip& limites) {
    const std::string entrada = Entrada(p.nome);
    const TextosArquivo textos{"criar o arquivo da " + entrada, "gravar a " + entrada};
    std::optional<ArquivoExclusivo> saida = alt.temporaria->CriaArquivo(nomeTemporario, textos);
    // The work folder is new and ours: a name taken in it is something gone wrong, not a clash.
    if (!saida) throw Error(textos.criar + ": o nome já existe na pasta temporária");
    alt.arquivosTemporarios.push_back(nomeTemporario);

    std::unique_ptr<zip_file_t, FechaArquivoZip> arquivo(zip_fopen_index(z, p.indice, 0));
    if (!arquivo) throw Error(entrada + " não pôde ser lida: " + zip_strerror(z));
    std::uint64_t lidos = 0;
    for (;;) {
        zip_int64_t n = zip_fread(arquivo.get(), pedaco.data(), pedaco.size());
        if (n < 0) throw Error(entrada + " danificada: " + zip_file_strerror(arquivo.get()));
        if (n == 0) break;
        auto un = static_cast<std::uint64_t>(n);
        lidos += un;
        expandido += un;
        if (expandido > limites.bytesExpandidos) throw Error(LimiteBytes(limites.bytesExpandidos));
        if (lidos > p.tamanho) throw Error(entrada + " danificada: maior que o tamanho declarado");
        saida->Escreve(std::string_view(pedaco.data(), static_cast<std::size_t>(n)));
    }
    if (lidos != p.tamanho) throw Error(entrada + " danificada: menor que o tamanho declarado");
    if (p.temHora) saida->DefineHora(p.hora);
    // On disk before the archive may be deleted: all files at once, once all are written.
    saida->ConcluiSemEsperar();
}

}  // namespace

void ZipArchive::FechaZip::operator()(zip* z) const { zip_discard(z); }

ZipArchive::ZipArchive(LimitesZip limites, std::function<bool()> parar) : limites_(limites), parar_(std::move(parar)) {}
ZipArchive::~ZipArchive() = default;

void ZipArchive::CloseZip() {
    zip_.reset();
    caminho_.clear();
}

int ZipArchive::OpenZip(const std::string& path) {
    CloseZip();
    erro_.clear();
    int codigo = 0;
    // No ZIP_CHECKCONS: it refuses archives that common tools write and that read well. Damage
    // shows while the entries are read (CRC, sizes), and then the extraction fails as a whole.
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &codigo);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, codigo);
        erro_ = "Não foi possível abrir o arquivo ZIP " + path + ": " + MotivoAbertura(codigo, zip_error_strerror(&e));
        zip_error_fini(&e);
        return 0;
    }
    zip_.reset(z);
    caminho_ = path;
    return 1;
}

int ZipArchive::Unzip(const std::string& destFolder, std::uint64_t orcamento) {
    erro_.clear();
    extraidos_ = 0;
    if (!zip_) {
        erro_ = "Nenhum arquivo ZIP aberto para descompactar";
        return kUnzipFalhou;
    }
    try {
        return Extrai(destFolder, orcamento);
    } catch (const Interrompida&) {
        erro_ = "Descompactação de " + caminho_ + " interrompida por um pedido de parada";
        return kUnzipInterrompido;
    } catch (const std::exception& e) {
        erro_ = "Erro ao descompactar " + caminho_ + ": " + e.what();
        return kUnzipFalhou;
    }
}

int ZipArchive::Extrai(const std::string& destFolder, std::uint64_t orcamento) {
    if (destFolder.empty()) throw Error("pasta de destino não informada");
    zip_t* z = zip_.get();
    std::uint64_t declarado = 0;
    std::vector<Plano> plano = Planeja(z, limites_, declarado);
    if (declarado > orcamento) {
        erro_ = "Arquivo " + caminho_ + " fica para o próximo ciclo: o limite de bytes descompactados por ciclo foi atingido";
        return kUnzipAdiado;
    }

    // Every file is first written into a hidden folder inside the destination (the publishing
    // search skips hidden folders, so half an archive is never sent) and moved into place only
    // when all of them were written.
    Alteracoes alt;
    alt.arvore = PlantaArvore(plano);
    AbreDestino(alt, destFolder);
    if (std::optional<std::uint64_t> livre = alt.raiz->EspacoLivre();
        livre && (*livre < limites_.reservaLivre || *livre - limites_.reservaLivre < declarado))
        throw Error("espaço livre insuficiente na pasta de destino: " + std::to_string(*livre) +
                    " bytes livres, o arquivo precisa de " + std::to_string(declarado) + " e " +
                    std::to_string(limites_.reservaLivre) + " ficam sempre livres");
    alt.temporaria =
        std::make_shared<PastaDestino>(alt.raiz->CriaPastaTemporaria(kPrefixoTemporaria, alt.nomeTemporaria));
    MarcaPastaDeTrabalho(alt);

    auto confereParada = [&] {
        if (parar_ && parar_()) throw Interrompida{};
    };
    std::vector<char> pedaco(kPedaco);
    std::uint64_t expandido = 0;
    for (const Plano& p : plano) {
        confereParada();
        if (!p.pasta) ExtraiEntrada(z, p, alt, std::to_string(p.indice), pedaco, expandido, limites_);
    }
    alt.temporaria->SincronizaTudo();

    // Into place, depth first: a folder is named (and created) once, so that every file of
    // "2017/" lands in the same folder even when that name had to become "2017 (1)", and each
    // step goes to a sub-folder of the folder in hand or back up the path.
    Numeracao numeracao;
    int arquivos = 0;
    std::vector<std::pair<std::size_t, std::map<std::string, std::size_t>::const_iterator>> pilha;
    pilha.emplace_back(0, alt.arvore[0].filhas.begin());
    for (std::size_t no = 0;;) {
        for (std::size_t i : alt.arvore[no].arquivos) {
            confereParada();
            const std::string& nome = plano[i].componentes.back();
            std::string nomeTemporario = std::to_string(plano[i].indice);
            std::string real = MoveSemSubstituir(alt.temporaria, nomeTemporario, alt.navegador->Abre(no),
                                                 numeracao.Proximo(no, nome), nome);
            alt.movidos.push_back({no, std::move(real), std::move(nomeTemporario)});
            ++arquivos;
        }
        while (!pilha.empty() && pilha.back().second == alt.arvore[pilha.back().first].filhas.end()) pilha.pop_back();
        if (pilha.empty()) break;
        no = (pilha.back().second++)->second;
        confereParada();
        ResolvePasta(alt, numeracao, no);
        pilha.emplace_back(no, alt.arvore[no].filhas.begin());
    }
    // One flush of the file system for the renames and the new folders, not one per folder.
    alt.raiz->SincronizaTudo();
    alt.confirmado = true;
    extraidos_ = expandido;
    return arquivos;
}

std::vector<std::string> ZipArchive::RemoveRestos(const std::string& destFolder) {
    std::vector<std::string> removidas;
    std::string destino = destFolder;
    while (destino.size() > 1 && (destino.back() == '/' || destino.back() == '\\')) destino.pop_back();
    std::optional<PastaDestino> pasta;
    try {
        pasta.emplace(PastaDestino::Abre(destino));
    } catch (const Error&) {
        return removidas;  // no destination yet: nothing left in it
    }
    for (const std::string& nome : pasta->SubpastasComPrefixo(kPrefixoTemporaria)) {
        if (!NomeDePastaDeTrabalho(nome)) continue;
        bool marcada = false;
        try {
            Subpasta sub = pasta->AbreSubpasta(nome);
            marcada = sub.pasta && sub.pasta->TemArquivo(kMarcaTrabalho);
        } catch (const Error&) {
            continue;
        }
        // Unmarked, it is a user's folder, or ours from before its mark was written, and then
        // empty: only an empty one goes.
        if (marcada) {
            pasta->RemovePastaInteira(nome);
        } else if (!pasta->RemovePasta(nome)) {
            continue;
        }
        removidas.push_back(nome);
    }
    return removidas;
}

std::string NomeDaEntrada(std::string_view bruto) {
    const std::string texto = Utf8Valido(bruto) ? std::string(bruto) : NomeSemUtf8(bruto);
    // Direction marks and overrides can make "fdp.xml" show as "lmx.pdf".
    std::string nome;
    PercorreUtf8(texto, [&](const CaractereUtf8& c, std::string_view bytes) {
        if (!Bidirecional(c.codigo)) nome += bytes;
    });
    return nome;
}

std::vector<std::string> ComponentesDaEntrada(std::string_view nome) {
    auto recusa = [&](const std::string& motivo) { return Error(Entrada(nome) + " recusada: " + motivo); };
    if (nome.empty()) throw recusa("nome vazio");
    for (std::size_t i = 0; i < nome.size();) {
        const CaractereUtf8 c = LeUtf8(nome, i);
        if (c.tamanho == 0) throw recusa("nome não é UTF-8 válido");
        if (Controle(c.codigo)) throw recusa("caractere de controle no nome");
        i += c.tamanho;
    }
    std::string texto(nome);
    std::replace(texto.begin(), texto.end(), '\\', '/');
    if (texto.front() == '/') throw recusa("caminho absoluto");
    if (texto.find(':') != std::string::npos) throw recusa("letra de unidade ou \":\" no nome");
    std::vector<std::string> componentes;
    std::size_t inicio = 0;
    while (inicio <= texto.size()) {
        std::size_t fim = texto.find('/', inicio);
        if (fim == std::string::npos) fim = texto.size();
        std::string parte = texto.substr(inicio, fim - inicio);
        if (parte == "..") throw recusa("caminho com \"..\"");
        if (!parte.empty() && parte != ".") componentes.push_back(std::move(parte));
        inicio = fim + 1;
    }
    return componentes;
}

std::string NomeNumerado(std::string_view nome, unsigned n) {
    std::string numero = " (" + std::to_string(n) + ")";
    std::size_t ponto = nome.rfind('.');
    if (ponto == std::string_view::npos || ponto == 0) return std::string(nome) + numero;
    return std::string(nome.substr(0, ponto)) + numero + std::string(nome.substr(ponto));
}

bool PastaDeTrabalhoZip(std::string_view nome) { return NomeDePastaDeTrabalho(nome); }

}  // namespace lumbra
