/*
 * Checks that a program's version is read from the bytes of a Windows or Linux image, and that a
 * damaged image yields an empty string instead. MontaPE and MontaELF build tiny images in memory
 * through Poe, and the tests hand them to VersaoDoConteudo whole, patched or cut short.
 * VersaoArquivo is exercised on files, including the running test program, which must carry the
 * project version. When the LUMBRA_PE_V5214 macro is defined, real Windows programs are read as
 * well, then cut, bit-flipped and randomly damaged; without it, a skipped test takes their place.
 */
#include "common/VersaoArquivo.h"

#include "common/platform/ProgramPath.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using lumbra::VersaoArquivo;
using lumbra::VersaoDoConteudo;
using lumbra::test::TempDir;

// Writes `width` bytes of `value` at `pos`, little- or big-endian.
void Poe(std::string& bytes, std::size_t pos, int width, std::uint64_t value, bool bigEndian = false) {
    // Growing with zeros lets fields be written in any order, and the gaps between them read as 0.
    // It also means a patch past the end would lengthen the image.
    if (bytes.size() < pos + width) bytes.resize(pos + width, '\0');
    for (int i = 0; i < width; ++i) {
        // For width 4, little-endian shifts run 0, 8, 16, 24 and big-endian ones 24, 16, 8, 0, so
        // 0x40 is stored as 40 00 00 00 or 00 00 00 40.
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        bytes[pos + i] = static_cast<char>((value >> shift) & 0xFF);
    }
}

// Overwrites in place after growing the string if needed, so the bytes behind the text keep their
// offsets. Texts with embedded NULs must arrive as a std::string of explicit length, or they would
// end at the first NUL.
void PoeTexto(std::string& bytes, std::size_t pos, const std::string& texto) {
    if (bytes.size() < pos + texto.size()) bytes.resize(pos + texto.size(), '\0');
    bytes.replace(pos, texto.size(), texto);
}

// Accepts an empty string or exactly four dotted decimal numbers; regex_match must consume the
// whole text, so trailing garbage fails. The regex is static because the damage loops call this
// thousands of times.
bool EhVersaoOuVazio(const std::string& texto) {
    static const std::regex versao(R"(\d+\.\d+\.\d+\.\d+)");
    return texto.empty() || std::regex_match(texto, versao);
}

// ---------------------------------------------------------------------------------------------
// A minimal Windows image built byte by byte: one section ".rsrc" holding a resource tree with a
// named type (never followed), the type RT_VERSION, one name, one language and a VS_VERSIONINFO
// block that ends the file. The constants below are the offsets the damage cases patch.

constexpr std::size_t kOpcional = 0x58;  // optional header
constexpr std::size_t kRecursos = 0x200;  // raw data of .rsrc, mapped at RVA 0x1000
constexpr std::uint32_t kRvaRecursos = 0x1000;
// Every resource directory starts with a 16-byte header followed by 8-byte entries. The root holds
// two entries, 0x10 to 0x20, which is where the name directory begins; that one holds a single
// entry and ends at 0x38.
constexpr std::size_t kRaizEntradas = kRecursos + 0x10;
constexpr std::size_t kDirNome = kRecursos + 0x20;
constexpr std::size_t kDirIdioma = kRecursos + 0x38;
constexpr std::size_t kDadosEntrada = kRecursos + 0x50;
constexpr std::size_t kBloco = kRecursos + 0x60;
// The block header takes 6 bytes and the key 32 (15 letters and a terminator, two bytes each),
// which makes 38, padded to 40 for 4-byte alignment. The 52 bytes of fixed information then end
// the block at 92.
constexpr std::size_t kFixa = kBloco + 40;
constexpr std::size_t kTamanhoBloco = 92;

// Both sizes include 16 data directories of 8 bytes: 112 + 128 for PE32+ and 96 + 128 for PE32.
// The section table starts right after, so its position depends on the format too.
std::size_t TamanhoOpcional(bool pe32plus) { return pe32plus ? 240 : 224; }
std::size_t Secao(bool pe32plus) { return kOpcional + TamanhoOpcional(pe32plus); }

// Builds the image from the headers down to the version block. The last word written ends the file
// at 0x200 + 0xBC = 700 bytes, a property the cutting test relies on. Each version pair is two
// 32-bit words holding two 16-bit parts apiece.
std::string MontaPE(bool pe32plus, std::uint32_t arquivoMS, std::uint32_t arquivoLS, std::uint32_t produtoMS,
                    std::uint32_t produtoLS) {
    std::string b;
    b += "MZ";
    // The word at 0x3C points to the PE signature. The 4-byte signature and the 20-byte file
    // header after it put the optional header at 0x58, which is kOpcional.
    Poe(b, 0x3C, 4, 0x40);
    PoeTexto(b, 0x40, std::string("PE\0\0", 4));
    Poe(b, 0x44, 2, pe32plus ? 0x8664 : 0x14C);
    Poe(b, 0x46, 2, 1);  // NumberOfSections
    Poe(b, 0x54, 2, TamanhoOpcional(pe32plus));
    Poe(b, kOpcional, 2, pe32plus ? 0x20B : 0x10B);
    const std::size_t quantidade = kOpcional + (pe32plus ? 108 : 92);
    Poe(b, quantidade, 4, 16);                                   // NumberOfRvaAndSizes
    // The resource directory is entry 2 of the data directories, hence the 2 * 8 after the 4-byte
    // count.
    Poe(b, quantidade + 4 + 2 * 8, 4, kRvaRecursos);             // resource directory RVA
    Poe(b, quantidade + 4 + 2 * 8 + 4, 4, 0xBC);                 // and size
    const std::size_t secao = Secao(pe32plus);
    PoeTexto(b, secao, std::string(".rsrc\0\0\0", 8));
    Poe(b, secao + 8, 4, 0xBC);                                  // VirtualSize
    Poe(b, secao + 12, 4, kRvaRecursos);                          // VirtualAddress
    Poe(b, secao + 16, 4, 0xBC);                                 // SizeOfRawData
    Poe(b, secao + 20, 4, kRecursos);                            // PointerToRawData

    Poe(b, kRecursos + 12, 2, 1);                                // root: one named entry,
    Poe(b, kRecursos + 14, 2, 1);                                // one id entry
    // Named entries precede id entries in a directory. The high bit of the first word marks a name
    // offset, and the high bit of the second marks a subdirectory; without it the second word
    // points to a data entry. Offsets count from the start of the resource data.
    Poe(b, kRaizEntradas, 4, 0x80000000u | 0xB0);                // named type
    Poe(b, kRaizEntradas + 4, 4, 0x80000000u | 0x20);
    Poe(b, kRaizEntradas + 8, 4, 16);                            // RT_VERSION
    Poe(b, kRaizEntradas + 12, 4, 0x80000000u | 0x20);
    Poe(b, kDirNome + 14, 2, 1);
    Poe(b, kDirNome + 16, 4, 1);                                 // name 1
    Poe(b, kDirNome + 20, 4, 0x80000000u | 0x38);
    Poe(b, kDirIdioma + 14, 2, 1);
    Poe(b, kDirIdioma + 16, 4, 0x416);                           // language pt-BR
    Poe(b, kDirIdioma + 20, 4, 0x50);                            // data entry
    // Unlike the directory offsets, this address is an RVA, so a reader must map it back through
    // the section table: 0x1060 - 0x1000 + 0x200 gives kBloco, 0x260.
    Poe(b, kDadosEntrada, 4, kRvaRecursos + 0x60);
    Poe(b, kDadosEntrada + 4, 4, kTamanhoBloco);

    Poe(b, kBloco, 2, kTamanhoBloco);                            // wLength
    Poe(b, kBloco + 2, 2, 52);                                   // wValueLength
    const std::string chave = "VS_VERSION_INFO";
    // Running to i == chave.size() writes the 16-bit terminator as well; each ASCII letter becomes
    // one UTF-16 unit.
    for (std::size_t i = 0; i <= chave.size(); ++i) Poe(b, kBloco + 6 + 2 * i, 2, i < chave.size() ? chave[i] : 0);
    const std::uint32_t fixa[13] = {0xFEEF04BD, 0x00010000, arquivoMS, arquivoLS, produtoMS, produtoLS,
                                    0x3F,       0,          0x40004,   1,         0,         0, 0};
    for (std::size_t i = 0; i < 13; ++i) Poe(b, kFixa + 4 * i, 4, fixa[i]);
    return b;
}

TEST(VersaoArquivo, ReadsTheFileVersionOfPE32AndPE32Plus) {
    for (const bool pe32plus : {false, true}) {
        SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
        EXPECT_EQ(VersaoDoConteudo(MontaPE(pe32plus, 0x00050002, 0x00010004, 0x00090009, 0x00090009)), "5.2.1.4");
        EXPECT_EQ(VersaoDoConteudo(MontaPE(pe32plus, 0x00010000, 0x000A00C8, 0x00070007, 0x00070007)), "1.0.10.200");
        // The highest value of each 16-bit part must come out unsigned, not as -1.
        EXPECT_EQ(VersaoDoConteudo(MontaPE(pe32plus, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0)), "65535.65535.65535.65535");
    }
}

TEST(VersaoArquivo, HostileWindowsImagesGiveNoVersion) {
    struct Remendo {
        std::size_t pos;
        int largura;
        std::uint64_t valor;
    };
    // These offsets fit the PE32+ layout alone, so the patched image below has to be built with
    // pe32plus set to true.
    const std::size_t quantidade = kOpcional + 108;
    const std::size_t dirRecursos = quantidade + 4 + 16;
    const std::size_t secao = Secao(true);
    // Each case patches one sound image, so the named damage is the sole reason for an empty
    // result. The first case is the control: its damage sits in a branch the reader must not
    // enter, and the version still has to come out. Others stay just inside a bound, such as 91
    // bytes of data where the block needs 92.
    const struct {
        const char* caso;
        std::vector<Remendo> remendos;
        std::string esperado;
    } casos[] = {
        {"named type pointing nowhere is not followed", {{kRaizEntradas + 4, 4, 0xFFFFFFFF}}, "5.2.1.4"},
        {"e_lfanew past the end", {{0x3C, 4, 0xFFFFFFF0}}, ""},
        {"e_lfanew near the end", {{0x3C, 4, 0x2B0}}, ""},
        {"no PE signature", {{0x43, 1, 1}}, ""},
        {"no sections", {{0x46, 2, 0}}, ""},
        {"65535 sections", {{0x46, 2, 0xFFFF}}, ""},
        {"optional header too short for the data directories", {{0x54, 2, 100}}, ""},
        {"optional header longer than the file", {{0x54, 2, 0xFFFF}}, ""},
        {"unknown optional header magic", {{kOpcional, 2, 0x107}}, ""},
        {"no resource data directory", {{quantidade, 4, 2}}, ""},
        {"resource RVA 0", {{dirRecursos, 4, 0}}, ""},
        {"resource RVA outside every section", {{dirRecursos, 4, 0xFFFFFFF0}}, ""},
        {"section data past the end of the file", {{secao + 20, 4, 0xFFFFFF00}}, ""},
        {"section at the top of the address space", {{secao + 12, 4, 0xFFFFFFFF}}, ""},
        {"section too short for the version block", {{secao + 16, 4, 0x60 + 40}}, ""},
        {"65535 + 65535 root entries", {{kRecursos + 12, 2, 0xFFFF}, {kRecursos + 14, 2, 0xFFFF}}, ""},
        {"no RT_VERSION type", {{kRaizEntradas + 8, 4, 17}}, ""},
        {"RT_VERSION is not a directory", {{kRaizEntradas + 12, 4, 0x20}}, ""},
        {"RT_VERSION directory outside the section", {{kRaizEntradas + 12, 4, 0xFFFFFFF0}}, ""},
        {"RT_VERSION directory is the root again", {{kRaizEntradas + 12, 4, 0x80000000}}, ""},
        {"no name", {{kDirNome + 14, 2, 0}}, ""},
        {"language is a directory", {{kDirIdioma + 20, 4, 0x80000000u | 0x38}}, ""},
        {"data RVA 0", {{kDadosEntrada, 4, 0}}, ""},
        {"data shorter than a version block", {{kDadosEntrada + 4, 4, 91}}, ""},
        {"data starting 10 bytes before the section ends", {{kDadosEntrada, 4, kRvaRecursos + 0xBC - 10}}, ""},
        {"wLength too short", {{kBloco, 2, 10}}, ""},
        {"no fixed file information", {{kBloco + 2, 2, 0}}, ""},
        {"wrong key", {{kBloco + 6, 2, 'W'}}, ""},
        {"wrong fixed information signature", {{kFixa, 4, 0}}, ""},
    };
    const std::string boa = MontaPE(true, 0x00050002, 0x00010004, 0x00090009, 0x00090009);
    for (const auto& c : casos) {
        std::string imagem = boa;
        for (const Remendo& r : c.remendos) Poe(imagem, r.pos, r.largura, r.valor);
        // Poe would silently extend the image if a patch reached past its end, and the case would
        // then test a different file length than the one it names.
        ASSERT_EQ(imagem.size(), boa.size()) << c.caso;
        EXPECT_EQ(VersaoDoConteudo(imagem), c.esperado) << c.caso;
    }
    // The version block ends the file: every shorter copy lacks part of it.
    for (std::size_t n = 0; n < boa.size(); ++n) {
        EXPECT_EQ(VersaoDoConteudo(std::string_view(boa).substr(0, n)), "") << "cut at " << n;
    }
}

// ---------------------------------------------------------------------------------------------
// A minimal Linux image: a GNU note followed by the product's version note, three sections.

struct OpcoesELF {
    // The defaults describe a sound little-endian ELF64 image with version 1.0.10.200. Tests
    // change single fields, and an optional left empty means the value is worked out from the rest
    // of the image.
    bool elf64 = true;
    bool bigEndian = false;
    std::uint8_t classe = 0;  // 0: from elf64
    // The seven bytes include the NUL, because an ELF note counts the terminator in its name size.
    // Without the explicit length the string would lose it.
    std::string nome = std::string("Lumbra\0", 7);
    // Only the declared size changes; the bytes written are still those of nome, which lets a case
    // lie about the length.
    std::optional<std::uint32_t> tamanhoNome;  // default: nome.size()
    std::uint32_t tamanhoDesc = 16;
    std::uint32_t tipo = 1;
    std::uint32_t versao[4] = {1, 0, 10, 200};
    std::optional<std::uint64_t> posicaoNotas, tamanhoNotas, inicioSecoes;
    std::optional<std::uint16_t> tamanhoEntrada;
    std::optional<std::uint64_t> contagemEstendida;  // e_shnum 0, count in section 0
};

std::string MontaELF(const OpcoesELF& o) {
    const bool be = o.bigEndian;
    std::string notas;
    // Appends one note: three words for name size, descriptor size and type, then the name and the
    // descriptor. The sizes are separate from the strings so that they can disagree with what is
    // stored.
    const auto nota = [&](std::uint32_t tamNome, const std::string& nome, std::uint32_t tamDesc, std::uint32_t tipo,
                          const std::string& desc) {
        const std::size_t p = notas.size();
        Poe(notas, p, 4, tamNome, be);
        Poe(notas, p + 4, 4, tamDesc, be);
        Poe(notas, p + 8, 4, tipo, be);
        notas += nome;
        // Rounds up to a multiple of 4, as note fields are padded: the second note's name ends at
        // 24 + 12 + 7 = 43 and its descriptor starts at 44. "Lumbra" without its NUL is padded to
        // the same bytes, so just the declared 6 instead of 7 tells the two apart.
        notas.resize((notas.size() + 3) & ~std::size_t{3}, '\0');
        notas += desc;
        notas.resize((notas.size() + 3) & ~std::size_t{3}, '\0');
    };
    // A note of another owner comes first, so the reader has to step over it: 12 + 4 + 8 = 0x18
    // bytes.
    nota(4, std::string("GNU\0", 4), 8, 3, "12345678");
    std::string desc;
    for (int i = 0; i < 4; ++i) Poe(desc, 4 * i, 4, o.versao[i], be);
    nota(o.tamanhoNome.value_or(static_cast<std::uint32_t>(o.nome.size())), o.nome, o.tamanhoDesc, o.tipo, desc);

    // The literal is split because E is a hex digit and would be taken into the \x7F escape.
    std::string b = "\x7F" "ELF";
    b += static_cast<char>(o.classe ? o.classe : (o.elf64 ? 2 : 1));
    b += static_cast<char>(be ? 2 : 1);
    b += '\1';
    const std::size_t entrada = o.elf64 ? 64 : 40;
    Poe(b, o.elf64 ? 0x28 : 0x20, o.elf64 ? 8 : 4, o.inicioSecoes.value_or(0x200), be);
    Poe(b, o.elf64 ? 0x3A : 0x2E, 2, o.tamanhoEntrada.value_or(static_cast<std::uint16_t>(entrada)), be);
    // A count of 0 here tells the reader to take the real number from the size field of section 0,
    // as ELF does for counts that do not fit in 16 bits.
    Poe(b, o.elf64 ? 0x3C : 0x30, 2, o.contagemEstendida ? 0 : 3, be);
    // Padding to 0x100 before appending puts the notes at the offset that section 2 declares by
    // default. They take 0x3C bytes and so end well before the section headers at 0x200.
    b.resize(0x100, '\0');  // 0x80..0x8F: contents of the PROGBITS section
    b += notas;

    const auto secao = [&](std::size_t i, std::uint32_t tipo, std::uint64_t posicao, std::uint64_t tamanho) {
        const std::size_t s = 0x200 + i * entrada;
        // Offsets and sizes are 8 bytes wide in ELF64 and 4 in ELF32, where Poe keeps the low
        // half: 0xFFFFFFFFFFFFFFF0 is stored as 0xFFFFFFF0.
        const int w = o.elf64 ? 8 : 4;
        Poe(b, s + 4, 4, tipo, be);
        Poe(b, s + (o.elf64 ? 24 : 16), w, posicao, be);
        Poe(b, s + (o.elf64 ? 32 : 20), w, tamanho, be);
        Poe(b, s + (o.elf64 ? 48 : 32), w, 4, be);  // sh_addralign
        // Writing the last byte extends the image to a whole header. The alignment field ends 8
        // bytes short of that in ELF64 and 4 in ELF32, so the final header would otherwise be cut.
        Poe(b, s + entrada - 1, 1, 0);
    };
    secao(0, 0, 0, o.contagemEstendida.value_or(0));
    secao(1, 1, 0x80, 0x10);
    // The note section comes last in the table, so an image cut anywhere lacks at least the end of
    // the header that leads to the version.
    secao(2, 7, o.posicaoNotas.value_or(0x100), o.tamanhoNotas.value_or(notas.size()));
    return b;
}

TEST(VersaoArquivo, ReadsTheVersionNoteOfElf32AndElf64) {
    for (const bool elf64 : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            OpcoesELF o;
            o.elf64 = elf64;
            o.bigEndian = bigEndian;
            EXPECT_EQ(VersaoDoConteudo(MontaELF(o)), "1.0.10.200") << "elf64 " << elf64 << " big-endian " << bigEndian;
            o.contagemEstendida = 3;
            EXPECT_EQ(VersaoDoConteudo(MontaELF(o)), "1.0.10.200") << "section count in section 0";
        }
    }
    OpcoesELF o;
    // Each part is a full 32-bit word here, not 16 bits as in a Windows image, and must print
    // unsigned.
    o.versao[0] = 4294967295u;
    EXPECT_EQ(VersaoDoConteudo(MontaELF(o)), "4294967295.0.10.200");
}

TEST(VersaoArquivo, HostileLinuxImagesGiveNoVersion) {
    const struct {
        const char* caso;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they work
        // on the options they are given.
        void (*muda)(OpcoesELF&);
    } casos[] = {
        {"note of another type", [](OpcoesELF& o) { o.tipo = 2; }},
        {"note of another owner", [](OpcoesELF& o) { o.nome = std::string("Lumbrx\0", 7); }},
        {"name without its terminator", [](OpcoesELF& o) { o.nome = "Lumbra"; }},
        {"descriptor shorter than four words", [](OpcoesELF& o) { o.tamanhoDesc = 12; }},
        {"name size 0xFFFFFFFF", [](OpcoesELF& o) { o.tamanhoNome = 0xFFFFFFFF; }},
        {"descriptor size 0xFFFFFFFF", [](OpcoesELF& o) { o.tamanhoDesc = 0xFFFFFFFF; }},
        {"descriptor size 0xFFFFFFFD", [](OpcoesELF& o) { o.tamanhoDesc = 0xFFFFFFFD; }},
        {"note section one byte short", [](OpcoesELF& o) { o.tamanhoNotas = 0x18 + 0x24 - 1; }},
        {"note section of 2^63 bytes", [](OpcoesELF& o) { o.tamanhoNotas = std::uint64_t{1} << 63; }},
        {"note section past the end", [](OpcoesELF& o) { o.posicaoNotas = 0xFFFFFFFFFFFFFFF0; }},
        {"section headers past the end", [](OpcoesELF& o) { o.inicioSecoes = 0xFFFFFFFFFFFFFF00; }},
        {"section header entry size 10", [](OpcoesELF& o) { o.tamanhoEntrada = 10; }},
        {"2^40 sections, none with the note (the walk must end at the end of the file)",
         [](OpcoesELF& o) {
             o.contagemEstendida = std::uint64_t{1} << 40;
             o.tipo = 2;
         }},
        {"unknown class", [](OpcoesELF& o) { o.classe = 3; }},
    };
    for (const auto& c : casos) {
        for (const bool elf64 : {false, true}) {
            // Fresh options for each run keep one case's damage out of the next. The class is
            // chosen before the case is applied.
            OpcoesELF o;
            o.elf64 = elf64;
            c.muda(o);
            EXPECT_EQ(VersaoDoConteudo(MontaELF(o)), "") << c.caso << (elf64 ? " (ELF64)" : " (ELF32)");
        }
    }
    const std::string boa = MontaELF(OpcoesELF{});
    for (std::size_t n = 0; n < boa.size(); ++n) {
        EXPECT_EQ(VersaoDoConteudo(std::string_view(boa).substr(0, n)), "") << "cut at " << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Real files.

TEST(VersaoArquivo, NotAProgramGivesNoVersion) {
    TempDir pasta;
    // Two of these begin with a genuine signature, "MZ" or the ELF magic, and have no usable
    // header behind it.
    const std::string casos[] = {
        "versão 5.2.1.4\r\n",
        "",
        "MZ isto é texto, não um programa\r\n",
        "\x7F" "ELF",
        std::string(4096, '\0'),
    };
    for (const std::string& conteudo : casos) {
        EXPECT_EQ(VersaoArquivo(pasta.Write("arquivo.txt", conteudo)), "") << conteudo;
    }
    // A missing file and a folder both give an empty string rather than an exception.
    EXPECT_EQ(VersaoArquivo(pasta.path() / "ausente.exe"), "");
    EXPECT_EQ(VersaoArquivo(pasta.path()), "");
}

TEST(ProgramPath, NamesThisTestProgramAndItsFolder) {
    const std::filesystem::path proprio = lumbra::ProgramFilePath();
    EXPECT_TRUE(proprio.is_absolute()) << proprio;
    EXPECT_EQ(proprio.filename(), "VersaoArquivo_test");
    EXPECT_TRUE(std::filesystem::is_regular_file(proprio)) << proprio;
    EXPECT_EQ(lumbra::ProgramFolder(), proprio.parent_path().string() + "/");
}

TEST(VersaoArquivo, OwnProgramCarriesTheProjectVersion) {
    const std::filesystem::path proprio = lumbra::ProgramFilePath();
    EXPECT_EQ(VersaoArquivo(proprio), LUMBRA_PROJECT_VERSION);
    // An empty path stands for the running program.
    EXPECT_EQ(VersaoArquivo({}), LUMBRA_PROJECT_VERSION);
    EXPECT_EQ(VersaoDoConteudo(TempDir::Read(proprio)), LUMBRA_PROJECT_VERSION);
}

#ifdef LUMBRA_PE_V5214

TEST(VersaoArquivo, ReadsTheFileVersionOfWindowsPrograms) {
    EXPECT_EQ(VersaoArquivo(LUMBRA_PE_V5214), "5.2.1.4");  // its product version is 9.9.9.9
    EXPECT_EQ(VersaoArquivo(LUMBRA_PE_V1010200), "1.0.10.200");
    EXPECT_EQ(VersaoArquivo(LUMBRA_PE_SEMVERSAO), "");
}

TEST(VersaoArquivo, DamagedWindowsProgramNeverCrashes) {
    const std::string boa = TempDir::Read(LUMBRA_PE_V5214);
    // The key as UTF-16LE with its terminator: 16 units, 32 bytes. The explicit length keeps the
    // embedded NULs.
    const std::string chave("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0\0\0", 32);
    const std::size_t posChave = boa.find(chave);
    ASSERT_NE(posChave, std::string::npos);
    // The key sits 6 bytes into the version block, so subtracting 6 gives the block's start and
    // adding 92 the end of its fixed part.
    const std::size_t fimFixa = posChave - 6 + 92;  // end of VS_FIXEDFILEINFO

    // Cut at every length: nothing before the end of the fixed information can give a version.
    for (std::size_t n = 0; n < boa.size(); ++n) {
        const std::string v = VersaoDoConteudo(std::string_view(boa).substr(0, n));
        if (n < fimFixa) {
            ASSERT_EQ(v, "") << "cut at " << n;
        } else {
            // Past that point both outcomes are accepted, but a version other than the real one is
            // not.
            ASSERT_TRUE(v.empty() || v == "5.2.1.4") << "cut at " << n << ": " << v;
        }
    }
    // The same through files, which are read piece by piece.
    TempDir pasta;
    // The lengths stop after nothing, after "MZ", after the word at 0x3C that locates the PE
    // header, right before the key, and one byte short of the fixed information.
    for (const std::size_t n : {std::size_t{0}, std::size_t{2}, std::size_t{0x40}, posChave, fimFixa - 1}) {
        EXPECT_EQ(VersaoArquivo(pasta.Write("cortado.exe", boa.substr(0, n))), "") << "cut at " << n;
    }

    // Every byte of the resource section, flipped in three ways.
    const std::size_t posSecao = boa.find(std::string(".rsrc\0\0\0", 8));
    ASSERT_NE(posSecao, std::string::npos);
    // Reads the low three bytes of the section's raw size, little-endian. The cast to uint8_t
    // keeps a byte of 0x80 or more from being sign-extended and spoiling the higher bits.
    const std::uint32_t tamanhoBruto = static_cast<std::uint8_t>(boa[posSecao + 16]) |
                                       static_cast<std::uint8_t>(boa[posSecao + 17]) << 8 |
                                       static_cast<std::uint8_t>(boa[posSecao + 18]) << 16;
    const std::uint32_t posBruta = static_cast<std::uint8_t>(boa[posSecao + 20]) |
                                   static_cast<std::uint8_t>(boa[posSecao + 21]) << 8 |
                                   static_cast<std::uint8_t>(boa[posSecao + 22]) << 16;
    ASSERT_LT(posBruta, posChave);
    // Keeps the flipping loop and the random positions below inside the image.
    ASSERT_LE(std::size_t{posBruta} + tamanhoBruto, boa.size());
    for (std::size_t i = posBruta; i < posBruta + tamanhoBruto; ++i) {
        // The masks flip the lowest bit, the highest bit and all eight: 0x34 becomes 0x35, 0xB4
        // and 0xCB.
        for (const unsigned char mascara : {0x01, 0x80, 0xFF}) {
            std::string imagem = boa;
            imagem[i] = static_cast<char>(imagem[i] ^ mascara);
            const std::string v = VersaoDoConteudo(imagem);
            // A flip can land in the version numbers themselves, so a different version is
            // legitimate; the answer has to be well formed or empty.
            ASSERT_TRUE(EhVersaoOuVazio(v)) << "byte " << i << ": " << v;
        }
    }

    // Random damage to the headers and the resource section together.
    std::mt19937 sorteio(20170325);
    std::uniform_int_distribution<std::size_t> cabecalho(0, 1023);
    // The distribution includes both ends, hence the - 1.
    std::uniform_int_distribution<std::size_t> recurso(posBruta, posBruta + tamanhoBruto - 1);
    std::uniform_int_distribution<int> valor(0, 255);
    for (int rodada = 0; rodada < 3000; ++rodada) {
        std::string imagem = boa;
        for (int k = 0; k < 4; ++k) {
            imagem[cabecalho(sorteio)] = static_cast<char>(valor(sorteio));
            imagem[recurso(sorteio)] = static_cast<char>(valor(sorteio));
        }
        const std::string v = VersaoDoConteudo(imagem);
        ASSERT_TRUE(EhVersaoOuVazio(v)) << "round " << rodada << ": " << v;
    }
}

#else

// Same test name as in the other branch, so a build without the Windows programs reports a skip
// instead of silently having one test fewer.
TEST(VersaoArquivo, ReadsTheFileVersionOfWindowsPrograms) {
    GTEST_SKIP() << "mingw-w64 was not found when the tests were configured";
}

#endif

}  // namespace
