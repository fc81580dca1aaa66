#include "service/ProcessedList.h"

#include "common/DobraCaixa.h"
#include "common/Error.h"
#include "common/TextCodec.h"
#include "common/platform/AtomicFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lumbra {

namespace {

// The UTF-8 of each Windows-1252 byte from 80 to FF, as decoded and as folded: an 8-bit entry
// compares as its decoded form does. Folding keeps the length of every character.
struct Dobra1252 {
    std::array<std::array<unsigned char, 4>, 128> cru{}, dobrado{};
    std::array<unsigned char, 128> tamanho{};
};

const Dobra1252& Tabela1252() {
    static const Dobra1252 tabela = [] {
        Dobra1252 t;
        for (int b = 0x80; b <= 0xFF; ++b) {
            const std::string utf8 = Cp1252ToUtf8(std::string(1, static_cast<char>(b)));
            const std::string dobrado = DobraCaixa(utf8);
            t.tamanho[b - 0x80] = static_cast<unsigned char>(utf8.size());
            std::memcpy(t.cru[b - 0x80].data(), utf8.data(), utf8.size());
            std::memcpy(t.dobrado[b - 0x80].data(), dobrado.data(), dobrado.size());
        }
        return t;
    }();
    return tabela;
}

static_assert(std::endian::native == std::endian::little, "eight bytes are read as one word");

constexpr std::uint64_t kUns = 0x0101010101010101ull;
constexpr std::uint64_t kAltos = 0x8080808080808080ull;

// The next eight bytes of t from i when they are all ASCII.
inline bool PalavraAscii(std::string_view t, std::size_t i, std::uint64_t& w) {
    if (i + 8 > t.size()) return false;
    std::memcpy(&w, t.data() + i, 8);
    return (w & kAltos) == 0;
}

// Eight ASCII bytes with their capitals folded.
inline std::uint64_t DobraPalavra(std::uint64_t w) {
    const std::uint64_t apartirDeA = w + kUns * (0x80 - 'A');
    const std::uint64_t depoisDeZ = w + kUns * (0x7F - 'Z');
    return w | ((apartirDeA & ~depoisDeZ & kAltos) >> 2);
}

// Non-zero when some byte of w is b; the lowest set bit marks the first such byte exactly.
inline std::uint64_t TemByte(std::uint64_t w, unsigned char b) {
    std::uint64_t x = w ^ (kUns * b);
    return (x - kUns) & ~x & kAltos;
}

inline bool Quebra(char c) { return c == '\r' || c == '\n'; }

// One byte of a text's UTF-8 as it stands and as folded.
struct Byte {
    unsigned char cru, dobrado;
};

inline Byte ParAscii(unsigned char c) { return {c, DobraAscii(c)}; }

// The UTF-8 bytes of a text, as they stand and folded, one at a time, or eight at a time where
// they are ASCII. A line of the file's bytes (`linha`) ends at its first CR or LF.
class FluxoUtf8 {
public:
    explicit FluxoUtf8(std::string_view t, bool linha = false) : t_(t), linha_(linha) {}
    bool Fim() const { return !pendente_ && (i_ == t_.size() || (linha_ && Quebra(t_[i_]))); }
    Byte Proximo() {
        if (pendente_) {
            pendente_ = false;
            return segundo_;
        }
        const auto c = static_cast<unsigned char>(t_[i_++]);
        if (c == 0xC3 && i_ < t_.size()) {
            const auto d = static_cast<unsigned char>(t_[i_]);
            if (FechaMaiusculaLatin1(d)) {
                ++i_;
                pendente_ = true;
                segundo_ = {d, DobraSegundoLatin1(d)};
            }
        }
        return ParAscii(c);
    }
    bool Palavra(std::uint64_t& w) const {
        return !pendente_ && PalavraAscii(t_, i_, w) && !(linha_ && (TemByte(w, '\r') | TemByte(w, '\n')));
    }
    void Avanca8() { i_ += 8; }

private:
    std::string_view t_;
    bool linha_;
    std::size_t i_ = 0;
    bool pendente_ = false;
    Byte segundo_{};
};

class Fluxo1252 {
public:
    explicit Fluxo1252(std::string_view t, bool linha) : t_(t), linha_(linha) {}
    bool Fim() const { return resta_ == 0 && (i_ == t_.size() || (linha_ && Quebra(t_[i_]))); }
    bool Palavra(std::uint64_t& w) const {
        return resta_ == 0 && PalavraAscii(t_, i_, w) && !(linha_ && (TemByte(w, '\r') | TemByte(w, '\n')));
    }
    void Avanca8() { i_ += 8; }
    Byte Proximo() {
        if (resta_) {
            --resta_;
            return {*cru_++, *dobrado_++};
        }
        const auto b = static_cast<unsigned char>(t_[i_++]);
        if (b < 0x80) return ParAscii(b);
        const Dobra1252& tabela = Tabela1252();
        cru_ = tabela.cru[b - 0x80].data();
        dobrado_ = tabela.dobrado[b - 0x80].data();
        resta_ = tabela.tamanho[b - 0x80] - 1u;
        return {*cru_++, *dobrado_++};
    }

private:
    std::string_view t_;
    bool linha_;
    std::size_t i_ = 0;
    const unsigned char* cru_ = nullptr;
    const unsigned char* dobrado_ = nullptr;
    unsigned resta_ = 0;
};

template <class A, class B>
Presenca Compara(A a, B b) {
    bool exata = true;
    for (;;) {
        std::uint64_t x, y;
        if (a.Palavra(x) && b.Palavra(y)) {
            if (x != y) {
                if (DobraPalavra(x) != DobraPalavra(y)) return Presenca::Ausente;
                exata = false;
            }
            a.Avanca8();
            b.Avanca8();
        } else if (a.Fim() || b.Fim()) {
            if (!(a.Fim() && b.Fim())) return Presenca::Ausente;
            return exata ? Presenca::Exata : Presenca::OutraCaixa;
        } else {
            const Byte p = a.Proximo(), q = b.Proximo();
            if (p.dobrado != q.dobrado) return Presenca::Ausente;
            exata = exata && p.cru == q.cru;
        }
    }
}

// How a stored entry (in Windows-1252 or UTF-8; the text up to its line's end for a `linha` of
// the file's bytes) stands to a UTF-8 entry: the same, the same but for letter case, or other.
Presenca ComparaGuardada(std::string_view guardada, bool em1252, bool linha, std::string_view procurada) {
    if (em1252) return Compara(Fluxo1252(guardada, linha), FluxoUtf8(procurada));
    return Compara(FluxoUtf8(guardada, linha), FluxoUtf8(procurada));
}

// ---- The look-up key: a hash of the entry's runs of ASCII bytes, with the case bit cleared; the
// bytes from 80 up only separate the runs. Entries equal without regard to case get the same key
// whether they are held in Windows-1252 or in UTF-8: their ASCII bytes are the same in both
// encodings, and folding never turns a byte into or out of ASCII, so both cut into the same runs.
// Entries that differ only in accented letters share a key and are told apart by the comparison
// above. A run is read eight bytes at a time wherever it starts, and mixed in as it is read.

inline std::uint64_t Mistura(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

inline std::uint64_t Finaliza(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

constexpr std::uint64_t kSemente = 0x243F6A8885A308D3ull;

// The key of the text that starts at `inicio` of `b` and ends at the end of `b` or, for a line
// (`linha`), at its first CR or LF. Returns where the text ends.
template <bool linha>
std::size_t Chave(std::string_view b, std::size_t inicio, std::uint64_t& chave) {
    const char* p = b.data();
    const std::size_t n = b.size();
    std::uint64_t h = kSemente;
    std::size_t i = inicio;
    for (;;) {
        // The run of ASCII bytes from i, mixed in eight bytes at a time as it is read. Its tail
        // (the last bytes, fewer than eight) closes it with its length: "ab", "cd" and "abcd"
        // differ.
        constexpr std::uint64_t kSemCaixa = ~(kUns * 0x20);
        const std::size_t corrida = i;
        std::uint64_t resto = 0;
        std::size_t noResto = 0;
        for (;;) {
            if (i + 8 <= n) {
                std::uint64_t w;
                std::memcpy(&w, p + i, 8);
                std::uint64_t fora = w & kAltos;
                if constexpr (linha) fora |= TemByte(w, '\r') | TemByte(w, '\n');
                if (fora == 0) {
                    h = Mistura(h, w & kSemCaixa);
                    i += 8;
                    continue;
                }
                noResto = static_cast<std::size_t>(std::countr_zero(fora)) / 8;
                if (noResto) resto = w & (~std::uint64_t{0} >> (64 - 8 * noResto));
                i += noResto;
                break;
            }
            for (; i < n && static_cast<unsigned char>(p[i]) < 0x80 && (!linha || (p[i] != '\r' && p[i] != '\n')); ++i)
                resto |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * noResto++);
            break;
        }
        if (i > corrida) h = Mistura(h, (resto & kSemCaixa) | (static_cast<std::uint64_t>(noResto) << 56) | (std::uint64_t{1} << 63));
        // Bytes from 80 up separate runs; the end of the text or of the line ends the key.
        while (i < n && static_cast<unsigned char>(p[i]) >= 0x80) ++i;
        if (i == n || (linha && (p[i] == '\r' || p[i] == '\n'))) break;
    }
    chave = Finaliza(h);
    return i;
}

std::uint64_t ChaveDe(std::string_view t) {
    std::uint64_t chave;
    Chave<false>(t, 0, chave);
    return chave;
}

// The key of the line that starts at `inicio` (the same key ChaveDe gives its text). Returns where
// the next line starts: after CR LF, a lone CR or a lone LF.
std::size_t ChaveDaLinha(std::string_view b, std::size_t inicio, std::uint64_t& chave) {
    std::size_t i = Chave<true>(b, inicio, chave);
    if (i < b.size()) i += (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') ? 2 : 1;
    return i;
}

// How many bytes of b are c: sixteen at a time where the processor has SSE2 (every x86-64).
std::size_t ContaByte(std::string_view b, char c) {
    std::size_t n = 0, i = 0;
#ifdef __SSE2__
    // Each of the sixteen byte counters takes one per match (a match compares as -1), and they are
    // summed before any can pass 255.
    const __m128i alvo = _mm_set1_epi8(c), zero = _mm_setzero_si128();
    __m128i contadores = zero;
    auto soma = [&] {
        const __m128i somas = _mm_sad_epu8(contadores, zero);
        n += static_cast<std::size_t>(_mm_cvtsi128_si64(somas)) + static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(somas, somas)));
        contadores = zero;
    };
    for (unsigned k = 1; i + 16 <= b.size(); i += 16, ++k) {
        const __m128i bloco = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
        contadores = _mm_sub_epi8(contadores, _mm_cmpeq_epi8(bloco, alvo));
        if (k % 255 == 0) soma();
    }
    soma();
#endif
    for (; i < b.size(); ++i) n += b[i] == c;
    return n;
}

bool SoAscii(std::string_view b) {
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, b.data() + i, 8);
        if (w & kAltos) return false;
    }
    for (; i < b.size(); ++i) {
        if (static_cast<unsigned char>(b[i]) >= 0x80) return false;
    }
    return true;
}

// A slot holds 0 (empty) or: bits 0-39 the entry's position + 1 (its first byte in the file's
// bytes, or its index among the added entries), bit 40 set for an added entry, bits 41-63 the top
// bits of its key, so that a probe compares only entries whose key very likely matches.
constexpr unsigned kBitsPosicao = 40;
constexpr std::uint64_t kMascaraPosicao = (std::uint64_t{1} << kBitsPosicao) - 1;
constexpr std::uint64_t kNova = std::uint64_t{1} << kBitsPosicao;
constexpr unsigned kDeslocaMarca = kBitsPosicao + 1;

}  // namespace

ProcessedList::Linha ProcessedList::LinhaEm(std::size_t inicio) const {
    std::size_t fim = inicio;
    while (fim < lidas_.size() && lidas_[fim] != '\r' && lidas_[fim] != '\n') ++fim;
    std::size_t proxima = fim;
    if (fim < lidas_.size()) proxima += (lidas_[fim] == '\r' && fim + 1 < lidas_.size() && lidas_[fim + 1] == '\n') ? 2 : 1;
    return {lidas_.substr(inicio, fim - inicio), proxima};
}

std::string_view ProcessedList::Nova(std::size_t indice) const {
    std::uint64_t begin = indice == 0 ? 0 : fimNovas_[indice - 1];
    return std::string_view(novas_).substr(begin, fimNovas_[indice] - begin);
}

std::vector<std::string> ProcessedList::Entries() const {
    std::vector<std::string> entries;
    entries.reserve(Count());
    for (std::size_t i = 0; i < lidas_.size();) {
        Linha linha = LinhaEm(i);
        entries.push_back(lidas1252_ ? Cp1252ToUtf8(linha.texto) : std::string(linha.texto));
        i = linha.proxima;
    }
    for (std::size_t i = 0; i < fimNovas_.size(); ++i) entries.emplace_back(Nova(i));
    return entries;
}

void ProcessedList::Clear() {
    arquivo_ = ConteudoArquivo();
    lidas_ = {};
    decodificadas_ = std::string();
    lidas1252_ = true;
    regravaComoEsta_ = true;
    linhasLidas_ = 0;
    novas_ = std::string();
    fimNovas_ = {};
    slots_ = {};
    memoriaSlots_ = MemoriaZerada();
    changed_ = false;
}

void ProcessedList::Insere(std::uint64_t chave, std::uint64_t valor) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(chave) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = valor | ((chave >> kDeslocaMarca) << kDeslocaMarca);
}

void ProcessedList::Indexa(std::size_t entradas) {
    std::size_t tamanho = 1024;
    // At most half full, so that probes stay short.
    while (tamanho < entradas * 2) tamanho *= 2;
    for (;; tamanho *= 2) {
        slots_ = {};
        memoriaSlots_ = MemoriaZerada(tamanho * sizeof(std::uint64_t));
        slots_ = {static_cast<std::uint64_t*>(memoriaSlots_.Dados()), tamanho};
        // A slot of a large table is rarely in the cache: each line's slot is fetched ahead while
        // the next lines are hashed, and filled some lines later.
        constexpr std::size_t kAdiante = 16;
        std::array<std::pair<std::uint64_t, std::uint64_t>, kAdiante> pendentes;
        const std::size_t mask = tamanho - 1;
        std::size_t linhas = 0;
        bool cabe = true;
        for (std::size_t i = 0; cabe && i < lidas_.size();) {
            std::uint64_t chave;
            std::size_t proxima = ChaveDaLinha(lidas_, i, chave);
            cabe = (linhas + 1) * 2 <= tamanho;
            if (cabe) {
                auto& pendente = pendentes[linhas % kAdiante];
                if (linhas >= kAdiante) Insere(pendente.first, pendente.second);
                pendente = {chave, i + 1};
                __builtin_prefetch(&slots_[static_cast<std::size_t>(chave) & mask], 1);
            }
            ++linhas;
            i = proxima;
        }
        for (std::size_t k = linhas > kAdiante ? linhas - kAdiante : 0; cabe && k < linhas; ++k)
            Insere(pendentes[k % kAdiante].first, pendentes[k % kAdiante].second);
        for (std::size_t k = 0; cabe && k < fimNovas_.size(); ++k) {
            cabe = (linhas + k + 1) * 2 <= tamanho;
            if (cabe) Insere(ChaveDe(Nova(k)), (k + 1) | kNova);
        }
        if (cabe) {
            linhasLidas_ = linhas;
            return;
        }
    }
}

void ProcessedList::Add(std::string_view entry) {
    if (fimNovas_.size() + 1 >= kMascaraPosicao) throw Error("Lista de arquivos processados cheia");
    novas_ += entry;
    fimNovas_.push_back(novas_.size());
    if (Count() * 2 > slots_.size()) Indexa(Count());
    else Insere(ChaveDe(entry), fimNovas_.size() | kNova);
    changed_ = true;
}

Presenca ProcessedList::Procura(std::string_view entry, std::uint64_t chave) const {
    const std::uint64_t marca = chave >> kDeslocaMarca;
    const std::size_t mask = slots_.size() - 1;
    // The list may hold an entry in several spellings: the one as spelled wins.
    Presenca achada = Presenca::Ausente;
    for (std::size_t at = static_cast<std::size_t>(chave) & mask; slots_[at] != 0; at = (at + 1) & mask) {
        const std::uint64_t slot = slots_[at];
        if ((slot >> kDeslocaMarca) != marca) continue;
        const std::size_t posicao = static_cast<std::size_t>((slot & kMascaraPosicao) - 1);
        const Presenca p = (slot & kNova) ? ComparaGuardada(Nova(posicao), false, false, entry)
                                          : ComparaGuardada(lidas_.substr(posicao), lidas1252_, true, entry);
        if (p == Presenca::Exata) return p;
        if (p == Presenca::OutraCaixa) achada = p;
    }
    return achada;
}

Presenca ProcessedList::Procura(std::string_view entry) const {
    return slots_.empty() ? Presenca::Ausente : Procura(entry, ChaveDe(entry));
}

std::vector<bool> ProcessedList::ContainsEach(const std::vector<std::string_view>& entradas) const {
    const std::size_t n = entradas.size();
    std::vector<bool> contidas(n, false);
    if (slots_.empty()) return contidas;
    // Neither a table of millions of slots nor the file's bytes are in the cache: the slot of each
    // entry is fetched while the entries before it are looked up, and, once the slot is at hand,
    // the start of the stored line it names, so that the comparison seldom waits on memory.
    constexpr std::size_t kSlot = 16, kLinha = 8;
    std::array<std::uint64_t, kSlot> chaves{};
    const std::size_t mask = slots_.size() - 1;
    std::vector<std::size_t> outraCaixa;
    for (std::size_t i = 0; i < n + kSlot; ++i) {
        if (i >= kSlot) {
            const Presenca p = Procura(entradas[i - kSlot], chaves[(i - kSlot) % kSlot]);
            contidas[i - kSlot] = p == Presenca::Exata;
            if (p == Presenca::OutraCaixa) outraCaixa.push_back(i - kSlot);
        }
        if (i >= kLinha && i - kLinha < n) {
            const std::uint64_t chave = chaves[(i - kLinha) % kSlot];
            const std::uint64_t slot = slots_[static_cast<std::size_t>(chave) & mask];
            if (slot != 0 && (slot >> kDeslocaMarca) == (chave >> kDeslocaMarca) && !(slot & kNova)) {
                const char* linha = lidas_.data() + ((slot & kMascaraPosicao) - 1);
                __builtin_prefetch(linha);
                __builtin_prefetch(linha + 64);
            }
        }
        if (i < n) {
            std::uint64_t& chave = chaves[i % kSlot];
            chave = ChaveDe(entradas[i]);
            __builtin_prefetch(&slots_[static_cast<std::size_t>(chave) & mask]);
        }
    }
    if (outraCaixa.empty()) return contidas;
    // Entries held only in another case: each counts as held unless another entry of the listing
    // is it in another case too, when the list cannot tell which of them it names. Entries equal
    // but for case share their key.
    std::vector<std::pair<std::uint64_t, std::size_t>> porChave(n);
    for (std::size_t i = 0; i < n; ++i) porChave[i] = {ChaveDe(entradas[i]), i};
    std::sort(porChave.begin(), porChave.end());
    for (std::size_t i : outraCaixa) {
        const std::uint64_t chave = ChaveDe(entradas[i]);
        bool sozinha = true;
        for (auto at = std::lower_bound(porChave.begin(), porChave.end(), std::pair{chave, std::size_t{0}});
             sozinha && at != porChave.end() && at->first == chave; ++at) {
            sozinha = at->second == i || Compara(FluxoUtf8(entradas[at->second]), FluxoUtf8(entradas[i])) == Presenca::Ausente;
        }
        contidas[i] = sozinha;
    }
    return contidas;
}

void ProcessedList::Load(const std::filesystem::path& file) {
    ConteudoArquivo conteudo(file);
    const std::string_view bytes = conteudo.Bytes();
    if (bytes.size() >= kMascaraPosicao) throw Error("Lista de arquivos processados grande demais: " + file.string());
    Clear();
    switch (EncodingOfText(bytes)) {
        case TextEncoding::Cp1252:
            lidas_ = bytes;
            break;
        case TextEncoding::Utf8Bom:
            lidas_ = bytes.substr(ByteOrderMark(TextEncoding::Utf8Bom).size());
            lidas1252_ = false;
            break;
        case TextEncoding::Utf8:
            lidas_ = bytes;
            lidas1252_ = false;
            break;
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE:
            // Only a person saving the list by hand makes one: it is held decoded, and written
            // back as UTF-8.
            ForEachDecodedLine(bytes, [this](std::string_view line) {
                decodificadas_ += line;
                decodificadas_ += "\r\n";
            });
            lidas_ = decodificadas_;
            lidas1252_ = false;
            regravaComoEsta_ = false;
            break;
    }
    arquivo_ = std::move(conteudo);
    // As many lines as LF (a last line may have none); CR alone ends lines only in a file without LF.
    std::size_t linhas = ContaByte(lidas_, '\n');
    if (linhas == 0) linhas = ContaByte(lidas_, '\r');
    Indexa(linhas + 1);
    changed_ = false;
}

void ProcessedList::Save(const std::filesystem::path& file) {
    AtomicFileWriter writer(file);
    Save(writer);
    writer.Commit();
    changed_ = false;
}

void ProcessedList::Save(AtomicFileWriter& writer) const {
    if (fimNovas_.empty() && regravaComoEsta_) {
        writer.Write(arquivo_.Bytes());
    } else {
        // The file keeps its 8-bit form while every added entry fits it and the whole cannot be
        // read as another encoding; otherwise all of it is written as UTF-8 with a byte-order
        // mark, which every reader honours (also after a file that was UTF-8 without one). 8-bit
        // bytes that are not all ASCII are never UTF-8 as a whole (the file would have been read
        // as UTF-8), and stay so whatever is added; after plain ASCII, the added entries decide.
        bool em1252 = lidas1252_;
        if (em1252 && SoAscii(lidas_)) {
            em1252 = ChooseEncodingFor(fimNovas_.size(), [this](std::size_t i) { return Nova(i); }) == TextEncoding::Cp1252;
        } else {
            for (std::size_t i = 0; em1252 && i < fimNovas_.size(); ++i) em1252 = FitsCp1252(Nova(i));
        }
        const TextEncoding enc = em1252 ? TextEncoding::Cp1252 : TextEncoding::Utf8Bom;
        std::string piece = ByteOrderMark(enc);
        if (lidas1252_ == em1252) {
            writer.Write(piece);
            writer.Write(lidas_);
            piece.clear();
        } else {
            constexpr std::size_t kPedaco = 1u << 20;
            for (std::size_t i = 0; i < lidas_.size(); i += kPedaco) {
                piece += Cp1252ToUtf8(lidas_.substr(i, kPedaco));
                writer.Write(piece);
                piece.clear();
            }
        }
        if (!lidas_.empty() && lidas_.back() != '\r' && lidas_.back() != '\n') piece += "\r\n";
        for (std::size_t i = 0; i < fimNovas_.size(); ++i) {
            AppendEncodedLine(piece, Nova(i), enc);
            if (piece.size() >= (1u << 20)) {
                writer.Write(piece);
                piece.clear();
            }
        }
        writer.Write(piece);
    }
}

}  // namespace lumbra
