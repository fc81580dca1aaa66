#include "common/ZipArchive.h"

#include "common/Error.h"
#include "common/TextCodec.h"
#include "common/platform/PastaDestino.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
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

// The name as it may stand in a log line: control characters and bytes that are not UTF-8 as \xNN.
std::string Visivel(std::string_view nome) {
    std::string out;
    for (std::size_t i = 0; i < nome.size();) {
        const CaractereUtf8 c = LeUtf8(nome, i);
        const std::size_t n = c.tamanho;
        if (n != 0 && !Controle(c.codigo)) {
            out.append(nome.substr(i, n));
            i += n;
            continue;
        }
        for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(nome[i + k]));
            out += hex;
        }
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string Entrada(std::string_view nome) { return "entrada \"" + Visivel(nome) + "\""; }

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

// A folder under the destination, by the names it really has there (after any " (n)").
using Caminho = std::vector<std::string>;

// A stop request, seen between two entries.
struct Interrompida {};

// Opens folders under the destination by walking down from it, a name at a time and never
// through a link, and holds open only the last one asked for: however many folders an archive
// has, and however deep, a handful of descriptors stays open.
class Navegador {
public:
    explicit Navegador(Pasta raiz) : raiz_(std::move(raiz)) {}

    Pasta Abre(const Caminho& caminho) {
        if (atual_ && caminho == caminhoAtual_) return atual_;
        atual_.reset();
        Pasta pasta = raiz_;
        for (const std::string& nome : caminho) {
            Subpasta sub = pasta->AbreSubpasta(nome);
            if (!sub.pasta) throw Error("abrir a pasta " + nome + ": a pasta foi removida ou trocada por outra coisa");
            pasta = std::make_shared<PastaDestino>(std::move(*sub.pasta));
        }
        caminhoAtual_ = caminho;
        atual_ = pasta;
        return pasta;
    }
    void Solta() {
        atual_.reset();
        caminhoAtual_.clear();
    }

private:
    Pasta raiz_;
    Caminho caminhoAtual_;
    Pasta atual_;
};

// What an extraction changed in the destination folder, undone in reverse order unless it was
// confirmed; the temporary folder goes in every case.
struct Alteracoes {
    struct Movido {
        Caminho pasta;
        std::string nome;
        std::string nomeTemporario;
    };
    std::vector<std::string> destinoCriado;  // the destination and its missing parents, outermost first
    Pasta raiz;
    std::optional<Navegador> navegador;
    std::string nomeTemporaria;
    Pasta temporaria;
    std::vector<std::string> arquivosTemporarios;
    std::vector<Caminho> pastasCriadas;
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
            // Newest first: a folder's own sub-folders are gone before it. A folder still held
            // open cannot be removed everywhere, so the hold goes first.
            for (; !pastasCriadas.empty(); pastasCriadas.pop_back()) {
                Caminho mae = pastasCriadas.back();
                const std::string nome = mae.back();
                mae.pop_back();
                try {
                    navegador->Solta();
                    navegador->Abre(mae)->RemovePasta(nome);
                } catch (const std::exception&) {
                }
            }
        }
        navegador.reset();
        if (temporaria) {
            for (const std::string& nome : arquivosTemporarios) temporaria->RemoveArquivo(nome);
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

std::string Junta(const std::vector<std::string>& componentes, std::size_t n) {
    std::string chave;
    for (std::size_t i = 0; i < n; ++i) chave += (i ? "/" : "") + componentes[i];
    return chave;
}

// The next " (n)" worth trying for a name in a folder, so that many entries of one name cost one
// attempt each instead of one per name already given out.
class Numeracao {
public:
    unsigned& Proximo(const Caminho& pasta, const std::string& nome) {
        return proximo_[Junta(pasta, pasta.size()) + '\0' + nome];
    }

private:
    std::map<std::string, unsigned> proximo_;
};

// The folder `nome` inside `mae`, created when missing; returns the name it has. A name held by a
// file or by a link is not entered (a link planted there must not lead the files elsewhere): the
// next free " (n)" is used.
std::string ResolvePasta(Alteracoes& alt, Numeracao& numeracao, const Caminho& caminhoMae, const std::string& nome) {
    const Pasta mae = alt.navegador->Abre(caminhoMae);
    unsigned& proximo = numeracao.Proximo(caminhoMae, nome);
    for (unsigned n = proximo; n <= kMaxNumeracao; ++n) {
        std::string candidato = n == 0 ? nome : NomeNumerado(nome, n);
        if (caminhoMae.empty() && candidato == alt.nomeTemporaria) continue;  // never into our own work folder
        Subpasta sub = mae->AbreSubpasta(candidato);
        if (sub.pasta) {
            proximo = n;
            return candidato;
        }
        if (sub.ocupada) continue;
        if (!mae->CriaSubpasta(candidato)) continue;  // taken meanwhile
        Caminho criada = caminhoMae;
        criada.push_back(candidato);
        alt.pastasCriadas.push_back(std::move(criada));
        proximo = n;
        return candidato;
    }
    throw Error("nenhum nome livre para a pasta \"" + Visivel(nome) + "\"");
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
    throw Error("nenhum nome livre para o arquivo \"" + Visivel(nome) + "\"");
}

std::string LimiteBytes(std::uint64_t limite) {
    return "o conteúdo descompactado passa do limite de " + std::to_string(limite) + " bytes";
}

bool Bidirecional(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F; }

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
    alt.navegador.emplace(alt.raiz);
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
    AbreDestino(alt, destFolder);
    if (std::optional<std::uint64_t> livre = alt.raiz->EspacoLivre();
        livre && (*livre < limites_.reservaLivre || *livre - limites_.reservaLivre < declarado))
        throw Error("espaço livre insuficiente na pasta de destino: " + std::to_string(*livre) +
                    " bytes livres, o arquivo precisa de " + std::to_string(declarado) + " e " +
                    std::to_string(limites_.reservaLivre) + " ficam sempre livres");
    alt.temporaria =
        std::make_shared<PastaDestino>(alt.raiz->CriaPastaTemporaria(kPrefixoTemporaria, alt.nomeTemporaria));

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

    // Into place, folder by folder, so that each folder is opened once. Folders are resolved once
    // per archive path, so that every file of "2017/" lands in the same folder even when that
    // name had to become "2017 (1)".
    auto pastaDe = [](const Plano& p) { return Junta(p.componentes, p.pasta ? p.componentes.size() : p.componentes.size() - 1); };
    std::stable_sort(plano.begin(), plano.end(), [&](const Plano& a, const Plano& b) { return pastaDe(a) < pastaDe(b); });
    std::map<std::string, Caminho> resolvidas{{"", {}}};
    std::set<Caminho> tocadas{{}};
    Numeracao numeracao;
    int arquivos = 0;
    for (const Plano& p : plano) {
        confereParada();
        std::size_t nPastas = p.pasta ? p.componentes.size() : p.componentes.size() - 1;
        Caminho caminho;
        for (std::size_t k = 1; k <= nPastas; ++k) {
            auto [it, nova] = resolvidas.try_emplace(Junta(p.componentes, k));
            if (nova) {
                it->second = caminho;
                it->second.push_back(ResolvePasta(alt, numeracao, caminho, p.componentes[k - 1]));
                tocadas.insert(caminho);
            }
            caminho = it->second;
        }
        if (p.pasta) continue;
        std::string nomeTemporario = std::to_string(p.indice);
        std::string nome = MoveSemSubstituir(alt.temporaria, nomeTemporario, alt.navegador->Abre(caminho),
                                             numeracao.Proximo(caminho, p.componentes.back()), p.componentes.back());
        alt.movidos.push_back({caminho, nome, nomeTemporario});
        tocadas.insert(caminho);
        ++arquivos;
    }
    for (const Caminho& c : tocadas) alt.navegador->Abre(c)->Sincroniza();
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
        pasta->RemovePastaInteira(nome);
        removidas.push_back(nome);
    }
    return removidas;
}

std::string NomeDaEntrada(std::string_view bruto) {
    const std::string texto = Utf8Valido(bruto) ? std::string(bruto) : Cp850ToUtf8(bruto);
    // Direction marks and overrides can make "fdp.xml" show as "lmx.pdf".
    std::string nome;
    for (std::size_t i = 0; i < texto.size();) {
        const CaractereUtf8 c = LeUtf8(texto, i);
        const std::size_t n = c.tamanho == 0 ? 1 : c.tamanho;
        if (!Bidirecional(c.codigo)) nome.append(texto, i, n);
        i += n;
    }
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

}  // namespace lumbra
