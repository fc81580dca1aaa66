#include "service/ProcessedList.h"

#include "common/Error.h"
#include "common/TextCodec.h"
#include "common/platform/AtomicFile.h"

#include <array>
#include <bit>
#include <cstring>

namespace lumbra {

namespace {

// ---- Folding: ASCII capitals and the Latin-1 capitals À..Þ (but not ×) to small letters.

// Next byte of the folded form of UTF-8 text, starting at i; advances i.
inline unsigned char DobraEm(std::string_view text, std::size_t& i, unsigned char& pending) {
    if (pending) {
        unsigned char c = pending;
        pending = 0;
        return c;
    }
    unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    // À..Þ are C3 80..C3 9E in UTF-8; their small letters are C3 A0..C3 BE.
    if (c == 0xC3 && i < text.size()) {
        unsigned char d = static_cast<unsigned char>(text[i]);
        if (d >= 0x80 && d <= 0x9E && d != 0x97) {
            ++i;
            pending = static_cast<unsigned char>(d + 0x20);
        }
    }
    return c;
}

// The folded UTF-8 of each Windows-1252 byte from 80 to FF: what decoding the byte and folding
// the result gives, so that an 8-bit entry compares as its decoded form does.
struct Dobra1252 {
    std::array<std::array<unsigned char, 4>, 128> bytes{};
    std::array<unsigned char, 128> tamanho{};
};

const Dobra1252& Tabela1252() {
    static const Dobra1252 tabela = [] {
        Dobra1252 t;
        for (int b = 0x80; b <= 0xFF; ++b) {
            std::string utf8 = DobraCaixa(Cp1252ToUtf8(std::string(1, static_cast<char>(b))));
            t.tamanho[b - 0x80] = static_cast<unsigned char>(utf8.size());
            std::memcpy(t.bytes[b - 0x80].data(), utf8.data(), utf8.size());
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

// The folded UTF-8 bytes of a text, one at a time, or eight at a time where they are ASCII.
class FluxoUtf8 {
public:
    explicit FluxoUtf8(std::string_view t) : t_(t) {}
    bool Fim() const { return !pending_ && i_ == t_.size(); }
    unsigned char Proximo() { return DobraEm(t_, i_, pending_); }
    bool Palavra(std::uint64_t& w) const { return !pending_ && PalavraAscii(t_, i_, w); }
    void Avanca8() { i_ += 8; }

private:
    std::string_view t_;
    std::size_t i_ = 0;
    unsigned char pending_ = 0;
};

class Fluxo1252 {
public:
    explicit Fluxo1252(std::string_view t) : t_(t) {}
    bool Fim() const { return resta_ == 0 && i_ == t_.size(); }
    bool Palavra(std::uint64_t& w) const { return resta_ == 0 && PalavraAscii(t_, i_, w); }
    void Avanca8() { i_ += 8; }
    unsigned char Proximo() {
        if (resta_) {
            --resta_;
            return *seguinte_++;
        }
        auto b = static_cast<unsigned char>(t_[i_++]);
        if (b < 0x80) return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
        const Dobra1252& tabela = Tabela1252();
        seguinte_ = tabela.bytes[b - 0x80].data() + 1;
        resta_ = tabela.tamanho[b - 0x80] - 1u;
        return tabela.bytes[b - 0x80][0];
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
    const unsigned char* seguinte_ = nullptr;
    unsigned resta_ = 0;
};

template <class A, class B>
bool Iguais(A a, B b) {
    for (;;) {
        std::uint64_t x, y;
        if (a.Palavra(x) && b.Palavra(y)) {
            if (DobraPalavra(x) != DobraPalavra(y)) return false;
            a.Avanca8();
            b.Avanca8();
        } else if (a.Fim() || b.Fim()) {
            return a.Fim() && b.Fim();
        } else if (a.Proximo() != b.Proximo()) {
            return false;
        }
    }
}

// Does a stored entry (in Windows-1252 or UTF-8) equal a UTF-8 entry without regard to case?
bool IguaisSemCaixa(std::string_view guardada, bool em1252, std::string_view procurada) {
    if (em1252) return Iguais(Fluxo1252(guardada), FluxoUtf8(procurada));
    return Iguais(FluxoUtf8(guardada), FluxoUtf8(procurada));
}

// ---- The look-up key: a hash of the entry's ASCII bytes with the case bit cleared; bytes from 80
// up are left out. Entries equal without regard to case get the same key whether they are held in
// Windows-1252 or in UTF-8: their ASCII bytes are the same in both encodings, and folding never
// turns a byte into or out of ASCII. Entries that differ only in accented letters share a key and
// are told apart by the comparison above. Eight ASCII bytes are taken at a time.

// Non-zero when some byte of w is b.
inline std::uint64_t TemByte(std::uint64_t w, unsigned char b) {
    std::uint64_t x = w ^ (kUns * b);
    return (x - kUns) & ~x & kAltos;
}

class Chave {
public:
    // Eight ASCII bytes.
    void Palavra(std::uint64_t w) {
        w &= ~(kUns * 0x20);
        if (n_ == 0) {
            Mistura(w);
        } else {
            Mistura(resto_ | (w << (8 * n_)));
            resto_ = w >> (64 - 8 * n_);
        }
        total_ += 8;
    }
    void Byte(unsigned char b) {
        if (b >= 0x80) return;
        resto_ |= static_cast<std::uint64_t>(b & 0xDF) << (8 * n_);
        ++total_;
        if (++n_ == 8) {
            Mistura(resto_);
            resto_ = 0;
            n_ = 0;
        }
    }
    std::uint64_t Fim() {
        Mistura(resto_);
        std::uint64_t h = h_ ^ total_;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return h;
    }

private:
    void Mistura(std::uint64_t w) {
        h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ull;
        h_ ^= h_ >> 32;
    }
    std::uint64_t h_ = 0x243F6A8885A308D3ull, resto_ = 0, total_ = 0;
    unsigned n_ = 0;
};

std::uint64_t ChaveDe(std::string_view t) {
    Chave chave;
    std::size_t i = 0;
    for (; i + 8 <= t.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, t.data() + i, 8);
        if (w & kAltos) {
            for (std::size_t k = 0; k < 8; ++k) chave.Byte(static_cast<unsigned char>(t[i + k]));
        } else {
            chave.Palavra(w);
        }
    }
    for (; i < t.size(); ++i) chave.Byte(static_cast<unsigned char>(t[i]));
    return chave.Fim();
}

// The key of the line that starts at `inicio` (the same key ChaveDe gives its text); `fim` gets
// where its text ends. Returns where the next line starts: after CR LF, a lone CR or a lone LF.
std::size_t ChaveDaLinha(std::string_view b, std::size_t inicio, std::uint64_t& chave, std::size_t& fim) {
    Chave c;
    const char* p = b.data();
    const std::size_t n = b.size();
    std::size_t i = inicio;
    auto byteAByte = [&](std::size_t ate) {
        for (; i < ate; ++i) {
            auto ch = static_cast<unsigned char>(p[i]);
            if (ch == '\r' || ch == '\n') return true;
            c.Byte(ch);
        }
        return false;
    };
    bool achou = false;
    while (!achou && i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if ((w & kAltos) == 0 && !TemByte(w, '\r') && !TemByte(w, '\n')) {
            c.Palavra(w);
            i += 8;
        } else {
            achou = byteAByte(i + 8);
        }
    }
    if (!achou) byteAByte(n);
    fim = i;
    chave = c.Fim();
    if (i < n) i += (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
    return i;
}

std::size_t ContaByte(std::string_view b, char c) {
    std::size_t n = 0;
    if (b.empty()) return 0;
    for (const char* p = b.data(); (p = static_cast<const char*>(std::memchr(p, c, b.data() + b.size() - p))); ++p) ++n;
    return n;
}

// A slot holds 0 (empty) or: bits 0-39 the entry's position + 1 (its first byte in the file's
// bytes, or its index among the added entries), bit 40 set for an added entry, bits 41-63 the top
// bits of its key, so that a probe compares only entries whose key very likely matches.
constexpr unsigned kBitsPosicao = 40;
constexpr std::uint64_t kMascaraPosicao = (std::uint64_t{1} << kBitsPosicao) - 1;
constexpr std::uint64_t kNova = std::uint64_t{1} << kBitsPosicao;
constexpr unsigned kDeslocaMarca = kBitsPosicao + 1;

}  // namespace

std::string DobraCaixa(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    unsigned char pending = 0;
    for (std::size_t i = 0; i < text.size() || pending;) folded += static_cast<char>(DobraEm(text, i, pending));
    return folded;
}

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
        slots_.assign(tamanho, 0);
        // A slot of a large table is rarely in the cache: each line's slot is fetched ahead while
        // the next lines are hashed, and filled some lines later.
        constexpr std::size_t kAdiante = 16;
        std::array<std::pair<std::uint64_t, std::uint64_t>, kAdiante> pendentes;
        const std::size_t mask = tamanho - 1;
        std::size_t linhas = 0;
        bool cabe = true;
        for (std::size_t i = 0; cabe && i < lidas_.size();) {
            std::uint64_t chave;
            std::size_t fim;
            std::size_t proxima = ChaveDaLinha(lidas_, i, chave, fim);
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

bool ProcessedList::Contains(std::string_view entry) const {
    if (slots_.empty()) return false;
    const std::uint64_t chave = ChaveDe(entry);
    const std::uint64_t marca = chave >> kDeslocaMarca;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(chave) & mask; slots_[at] != 0; at = (at + 1) & mask) {
        const std::uint64_t slot = slots_[at];
        if ((slot >> kDeslocaMarca) != marca) continue;
        const std::size_t posicao = static_cast<std::size_t>((slot & kMascaraPosicao) - 1);
        const bool igual = (slot & kNova) ? IguaisSemCaixa(Nova(posicao), false, entry)
                                          : IguaisSemCaixa(LinhaEm(posicao).texto, lidas1252_, entry);
        if (igual) return true;
    }
    return false;
}

void ProcessedList::Load(const std::filesystem::path& file) {
    ConteudoArquivo conteudo(file);
    const std::string_view bytes = conteudo.Bytes();
    if (bytes.size() >= kMascaraPosicao) throw Error("Lista de arquivos processados grande demais: " + file.string());
    Clear();
    switch (EncodingOfBytes(bytes)) {
        case TextEncoding::Cp1252:
            lidas_ = bytes;
            break;
        case TextEncoding::Utf8Bom:
            lidas_ = bytes.substr(ByteOrderMark(TextEncoding::Utf8Bom).size());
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
    if (fimNovas_.empty() && regravaComoEsta_) {
        writer.Write(arquivo_.Bytes());
    } else {
        // The file keeps its 8-bit form while every added entry fits it; otherwise all of it is
        // written as UTF-8 with a byte-order mark, which every reader honours.
        bool em1252 = lidas1252_;
        if (em1252 && lidas_.empty()) {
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
    writer.Commit();
    changed_ = false;
}

}  // namespace lumbra
