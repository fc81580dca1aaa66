#include "common/VersaoArquivo.h"

#include "common/platform/ProgramPath.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace lumbra {

namespace {

// Random access to the bytes of the file being read. Every read names its range and fails when
// any byte of it lies outside the file, so no offset taken from the file is ever trusted.
class Fonte {
public:
    virtual ~Fonte() = default;
    // Copies `size` bytes from `offset` into `out`; false when the range is not wholly inside.
    virtual bool Ler(std::uint64_t offset, void* out, std::size_t size) = 0;

    bool Ler(std::uint64_t offset, std::vector<std::uint8_t>& out, std::size_t size) {
        out.resize(size);
        return size == 0 || Ler(offset, out.data(), size);
    }
};

class FonteMemoria : public Fonte {
public:
    explicit FonteMemoria(std::string_view bytes) : bytes_(bytes) {}
    bool Ler(std::uint64_t offset, void* out, std::size_t size) override {
        if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
        if (size != 0) std::memcpy(out, bytes_.data() + offset, size);
        return true;
    }
    using Fonte::Ler;

private:
    std::string_view bytes_;
};

// Reads only the parts it is asked for: program files can be tens of megabytes.
class FonteArquivo : public Fonte {
public:
    explicit FonteArquivo(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        if (!in_) return;
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        if (!in_ || end < 0) return;
        size_ = static_cast<std::uint64_t>(end);
        ok_ = true;
    }
    bool ok() const { return ok_; }
    bool Ler(std::uint64_t offset, void* out, std::size_t size) override {
        if (!ok_ || offset > size_ || size > size_ - offset) return false;
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
        return static_cast<bool>(in_) && in_.gcount() == static_cast<std::streamsize>(size);
    }
    using Fonte::Ler;

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
    bool ok_ = false;
};

// Little- and big-endian fields of a buffer whose length the caller has already checked.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
std::uint64_t Be64(const std::uint8_t* p) {
    return (static_cast<std::uint64_t>(Be32(p)) << 32) | static_cast<std::uint64_t>(Be32(p + 4));
}

std::string Texto(std::uint32_t major, std::uint32_t minor, std::uint32_t release, std::uint32_t build) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
           std::to_string(build);
}

// ---------------------------------------------------------------------------------------------
// Windows programs: the version resource of a PE32 or PE32+ image.

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kAltoBit = 0x80000000u;
constexpr std::uint32_t kAssinaturaFixa = 0xFEEF04BDu;
constexpr std::size_t kSecao = 40;                  // one section header
constexpr std::size_t kCabecalhoVersao = 40;        // wLength..szKey, padded to 32 bits
constexpr std::size_t kInfoFixa = 52;               // VS_FIXEDFILEINFO
constexpr std::array<char, 16> kChaveVersao = {'V', 'S', '_', 'V', 'E', 'R', 'S', 'I',
                                               'O', 'N', '_', 'I', 'N', 'F', 'O', '\0'};

struct Secao {
    std::uint32_t enderecoVirtual;
    std::uint32_t tamanhoBruto;
    std::uint32_t posicaoBruta;
};

class LeitorPE {
public:
    explicit LeitorPE(Fonte& fonte) : fonte_(fonte) {}

    std::optional<std::string> Versao() {
        std::uint8_t dos[64];
        if (!fonte_.Ler(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
        const std::uint64_t pe = Le32(dos + 0x3C);

        std::uint8_t cabecalho[24];  // signature + COFF file header
        if (!fonte_.Ler(pe, cabecalho, sizeof cabecalho) || std::memcmp(cabecalho, "PE\0\0", 4) != 0) {
            return std::nullopt;
        }
        const std::uint16_t numeroSecoes = Le16(cabecalho + 6);
        const std::uint16_t tamanhoOpcional = Le16(cabecalho + 20);

        std::vector<std::uint8_t> opcional;
        if (!fonte_.Ler(pe + 24, opcional, tamanhoOpcional) || tamanhoOpcional < 2) return std::nullopt;
        std::size_t posQuantidade = 0;  // NumberOfRvaAndSizes, followed by the data directories
        switch (Le16(opcional.data())) {
            case 0x10B: posQuantidade = 92; break;   // PE32
            case 0x20B: posQuantidade = 108; break;  // PE32+
            default: return std::nullopt;
        }
        constexpr std::uint32_t kDiretorioRecursos = 2;
        const std::size_t posRecursos = posQuantidade + 4 + kDiretorioRecursos * 8;
        if (opcional.size() < posRecursos + 8) return std::nullopt;
        if (Le32(opcional.data() + posQuantidade) <= kDiretorioRecursos) return std::nullopt;
        raizRecursos_ = Le32(opcional.data() + posRecursos);
        if (raizRecursos_ == 0) return std::nullopt;  // no resources at all

        std::vector<std::uint8_t> tabela;
        if (!fonte_.Ler(pe + 24 + tamanhoOpcional, tabela, std::size_t{numeroSecoes} * kSecao)) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < numeroSecoes; ++i) {
            const std::uint8_t* s = tabela.data() + i * kSecao;
            secoes_.push_back({Le32(s + 12), Le32(s + 16), Le32(s + 20)});
        }

        // Type RT_VERSION, then its first name, then that name's first language.
        const auto tipo = Entrada(0, [](std::uint32_t nome) { return nome == kRtVersion; });
        if (!tipo || !(*tipo & kAltoBit)) return std::nullopt;
        const auto nome = Entrada(*tipo & ~kAltoBit, [](std::uint32_t) { return true; });
        if (!nome || !(*nome & kAltoBit)) return std::nullopt;
        const auto idioma = Entrada(*nome & ~kAltoBit, [](std::uint32_t) { return true; });
        if (!idioma || (*idioma & kAltoBit)) return std::nullopt;

        std::uint8_t dados[16];  // IMAGE_RESOURCE_DATA_ENTRY
        if (!LerRva(std::uint64_t{raizRecursos_} + *idioma, dados, sizeof dados)) return std::nullopt;
        const std::uint32_t rvaBloco = Le32(dados);
        const std::uint32_t tamanhoBloco = Le32(dados + 4);
        if (tamanhoBloco < kCabecalhoVersao + kInfoFixa) return std::nullopt;
        std::uint8_t bloco[kCabecalhoVersao + kInfoFixa];
        if (!LerRva(rvaBloco, bloco, sizeof bloco)) return std::nullopt;
        return VersaoDoBloco(bloco);
    }

private:
    // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" in UTF-16, padding
    // to 32 bits, then VS_FIXEDFILEINFO. A block without fixed information has no version.
    static std::optional<std::string> VersaoDoBloco(const std::uint8_t* bloco) {
        if (Le16(bloco) < kCabecalhoVersao + kInfoFixa || Le16(bloco + 2) < kInfoFixa) return std::nullopt;
        for (std::size_t i = 0; i < kChaveVersao.size(); ++i) {
            if (Le16(bloco + 6 + 2 * i) != static_cast<std::uint16_t>(kChaveVersao[i])) return std::nullopt;
        }
        const std::uint8_t* fixa = bloco + kCabecalhoVersao;
        if (Le32(fixa) != kAssinaturaFixa) return std::nullopt;
        const std::uint32_t ms = Le32(fixa + 8);  // dwFileVersionMS
        const std::uint32_t ls = Le32(fixa + 12);  // dwFileVersionLS
        return Texto(ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    }

    // Reads bytes at a relative virtual address; the whole range must lie in one section's
    // data as stored in the file.
    bool LerRva(std::uint64_t rva, void* out, std::size_t size) {
        for (const Secao& s : secoes_) {
            if (rva < s.enderecoVirtual) continue;
            const std::uint64_t dentro = rva - s.enderecoVirtual;
            if (dentro >= s.tamanhoBruto || size > s.tamanhoBruto - dentro) continue;
            return fonte_.Ler(std::uint64_t{s.posicaoBruta} + dentro, out, size);
        }
        return false;
    }

    // The OffsetToData of the first entry of the resource directory at `posicao` (relative to
    // the resource root) whose name field satisfies `aceita`.
    template <class Criterio>
    std::optional<std::uint32_t> Entrada(std::uint32_t posicao, Criterio aceita) {
        const std::uint64_t rva = std::uint64_t{raizRecursos_} + posicao;
        std::uint8_t diretorio[16];
        if (!LerRva(rva, diretorio, sizeof diretorio)) return std::nullopt;
        const std::size_t quantidade = std::size_t{Le16(diretorio + 12)} + Le16(diretorio + 14);
        std::vector<std::uint8_t> entradas(quantidade * 8);
        if (quantidade == 0 || !LerRva(rva + 16, entradas.data(), entradas.size())) return std::nullopt;
        for (std::size_t i = 0; i < quantidade; ++i) {
            const std::uint32_t nome = Le32(entradas.data() + i * 8);
            if (aceita(nome)) return Le32(entradas.data() + i * 8 + 4);
        }
        return std::nullopt;
    }

    Fonte& fonte_;
    std::uint32_t raizRecursos_ = 0;
    std::vector<Secao> secoes_;
};

// ---------------------------------------------------------------------------------------------
// Linux programs: the note named "Lumbra", type 1, that the build stamps into every program
// (common/VersionNote.c.in): four 32-bit words major, minor, release, build.

class LeitorELF {
public:
    explicit LeitorELF(Fonte& fonte) : fonte_(fonte) {}

    std::optional<std::string> Versao() {
        std::uint8_t cab[64];
        if (!fonte_.Ler(0, cab, 16) || std::memcmp(cab, "\x7F" "ELF", 4) != 0) return std::nullopt;
        const std::uint8_t classe = cab[4];
        if (classe != 1 && classe != 2) return std::nullopt;
        if (cab[5] != 1 && cab[5] != 2) return std::nullopt;
        grande_ = cab[5] == 2;
        const bool elf64 = classe == 2;
        if (!fonte_.Ler(0, cab, elf64 ? 64 : 52)) return std::nullopt;

        const std::uint64_t inicioSecoes = elf64 ? U64(cab + 0x28) : U32(cab + 0x20);
        const std::uint16_t tamanhoEntrada = U16(cab + (elf64 ? 0x3A : 0x2E));
        std::uint64_t quantidade = U16(cab + (elf64 ? 0x3C : 0x30));
        const std::size_t minimo = elf64 ? 64 : 40;
        if (inicioSecoes == 0 || tamanhoEntrada < minimo) return std::nullopt;

        std::vector<std::uint8_t> secao;
        if (quantidade == 0) {
            // More sections than fit the header: the count is in section 0's sh_size.
            if (!fonte_.Ler(inicioSecoes, secao, minimo)) return std::nullopt;
            quantidade = elf64 ? U64(secao.data() + 32) : U32(secao.data() + 20);
        }
        for (std::uint64_t i = 0; i < quantidade; ++i) {
            // Past the end of the file a read fails, so a forged count ends the walk there.
            const std::uint64_t deslocamento = i * tamanhoEntrada;
            if (deslocamento / tamanhoEntrada != i || inicioSecoes + deslocamento < inicioSecoes) break;
            if (!fonte_.Ler(inicioSecoes + deslocamento, secao, minimo)) return std::nullopt;
            constexpr std::uint32_t kShtNote = 7;
            if (U32(secao.data() + 4) != kShtNote) continue;
            const std::uint64_t posicao = elf64 ? U64(secao.data() + 24) : U32(secao.data() + 16);
            const std::uint64_t tamanho = elf64 ? U64(secao.data() + 32) : U32(secao.data() + 20);
            const std::uint64_t alinhamento = elf64 ? U64(secao.data() + 48) : U32(secao.data() + 32);
            if (auto versao = VersaoDasNotas(posicao, tamanho, alinhamento == 8 ? 8 : 4)) return versao;
        }
        return std::nullopt;
    }

private:
    std::optional<std::string> VersaoDasNotas(std::uint64_t posicao, std::uint64_t tamanho, std::uint64_t alinhamento) {
        constexpr std::uint64_t kMaiorSecaoNotas = 1 << 20;  // note sections hold a few dozen bytes
        if (tamanho > kMaiorSecaoNotas) return std::nullopt;
        std::vector<std::uint8_t> notas;
        if (!fonte_.Ler(posicao, notas, static_cast<std::size_t>(tamanho))) return std::nullopt;

        const auto alinha = [alinhamento](std::uint64_t n) { return (n + alinhamento - 1) & ~(alinhamento - 1); };
        std::uint64_t p = 0;
        while (p + 12 <= notas.size()) {
            const std::uint32_t tamanhoNome = U32(notas.data() + p);
            const std::uint32_t tamanhoDesc = U32(notas.data() + p + 4);
            const std::uint32_t tipo = U32(notas.data() + p + 8);
            const std::uint64_t nome = p + 12;
            const std::uint64_t desc = nome + alinha(tamanhoNome);  // 32-bit sizes: no overflow in 64 bits
            if (nome + tamanhoNome > notas.size() || desc + tamanhoDesc > notas.size()) break;
            if (tamanhoNome == 7 && std::memcmp(notas.data() + nome, "Lumbra", 7) == 0 && tipo == 1 &&
                tamanhoDesc >= 16) {
                const std::uint8_t* d = notas.data() + desc;
                return Texto(U32(d), U32(d + 4), U32(d + 8), U32(d + 12));
            }
            p = desc + alinha(tamanhoDesc);
        }
        return std::nullopt;
    }

    std::uint16_t U16(const std::uint8_t* p) const { return grande_ ? Be16(p) : Le16(p); }
    std::uint32_t U32(const std::uint8_t* p) const { return grande_ ? Be32(p) : Le32(p); }
    std::uint64_t U64(const std::uint8_t* p) const { return grande_ ? Be64(p) : Le64(p); }

    Fonte& fonte_;
    bool grande_ = false;  // big-endian file
};

std::string Versao(Fonte& fonte) {
    std::uint8_t magica[4];
    if (!fonte.Ler(0, magica, sizeof magica)) return {};
    std::optional<std::string> versao;
    if (magica[0] == 'M' && magica[1] == 'Z') {
        versao = LeitorPE(fonte).Versao();
    } else if (std::memcmp(magica, "\x7F" "ELF", 4) == 0) {
        versao = LeitorELF(fonte).Versao();
    }
    return versao.value_or(std::string());
}

}  // namespace

std::string VersaoArquivo(const std::filesystem::path& file) {
    try {
        const std::filesystem::path alvo = file.empty() ? ProgramFileForReading() : file;
        // Only regular files: opening a named pipe would wait for a writer.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(alvo, ec)) return {};
        FonteArquivo fonte(alvo);
        if (!fonte.ok()) return {};
        return Versao(fonte);
    } catch (...) {
        return {};  // a version that cannot be read is no version
    }
}

std::string VersaoDoConteudo(std::string_view contents) {
    try {
        FonteMemoria fonte(contents);
        return Versao(fonte);
    } catch (...) {
        return {};
    }
}

std::optional<PartesVersao> PartesDaVersao(std::string_view versao) {
    PartesVersao partes{};
    std::size_t parte = 0;
    std::uint64_t valor = 0;
    std::size_t digitos = 0;
    for (std::size_t i = 0; i <= versao.size(); ++i) {
        if (i == versao.size() || versao[i] == '.') {
            if (digitos == 0 || parte == partes.size()) return std::nullopt;
            partes[parte++] = static_cast<std::uint32_t>(valor);
            valor = 0;
            digitos = 0;
        } else if (versao[i] >= '0' && versao[i] <= '9') {
            valor = valor * 10 + static_cast<std::uint64_t>(versao[i] - '0');
            if (++digitos > 10 || valor > 0xFFFFFFFFu) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (parte != partes.size()) return std::nullopt;
    return partes;
}

}  // namespace lumbra
