// The Windows platform files run for real (under Wine on the build machine): text files, the atomic
// writer, folder listing, the destination folder with long paths, DPAPI-protected passwords, the
// program's own path and the version resources of the built programs.

#include "common/Error.h"
#include "common/TextCodec.h"
#include "common/VersaoArquivo.h"
#include "common/platform/ArquivoLido.h"
#include "common/platform/AtomicFile.h"
#include "common/platform/Console.h"
#include "common/platform/ErroSistema_win.h"
#include "common/platform/FileListing.h"
#include "common/platform/Handles.h"
#include "common/platform/PastaDestino.h"
#include "common/platform/ProgramPath.h"
#include "common/platform/SecretStore.h"
#include "common/platform/Separadores.h"
#include "common/platform/TextoLargo_win.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lumbra::test::TempDir;

namespace {

// Names with letters outside every ANSI code page but UTF-8, so that an "A" call or a path built
// from ANSI text shows up as a wrong name.
const std::string kPastaAcentuada = "Notas fiscais – ação ✓";
const std::string kArquivoAcentuado = "Relatório ✓ 2024.txt";

fs::path Caminho(const std::string& utf8) { return fs::path(lumbra::Largo(utf8)); }

std::string Nomes(const fs::path& pasta) {
    std::string nomes;
    for (const auto& item : fs::directory_iterator(pasta)) nomes += lumbra::Estreito(item.path().filename().wstring()) + ";";
    return nomes;
}

bool Existe(const std::wstring& caminho) { return GetFileAttributesW(caminho.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST(ManifestoWindows, ProgramasUsamUtf8ComoPaginaDeCodigo) {
    // The manifest makes the ANSI code page UTF-8, so argv and std::filesystem text are UTF-8.
    EXPECT_EQ(GetACP(), 65001u);
    // std::filesystem converts narrow text through it: UTF-8 names reach the file system intact.
    EXPECT_EQ(fs::path(kArquivoAcentuado).wstring(), lumbra::Largo(kArquivoAcentuado));
    EXPECT_EQ(fs::path(lumbra::Largo(kArquivoAcentuado)).string(), kArquivoAcentuado);
}

TEST(ArquivosTextoWindows, GravaLeEAcrescentaComNomesAcentuados) {
    TempDir t;
    const fs::path pasta = t.path() / Caminho(kPastaAcentuada);
    fs::create_directories(pasta);
    const fs::path arquivo = pasta / Caminho(kArquivoAcentuado);

    lumbra::WriteTextFileAtomic(arquivo, {"primeira linha", "ação"});
    EXPECT_EQ(lumbra::ReadTextLines(arquivo), (std::vector<std::string>{"primeira linha", "ação"}));
    // Windows-1252 holds these lines: no byte-order mark, CR LF line ends.
    EXPECT_EQ(lumbra::ReadFileBytes(arquivo), "primeira linha\r\na\xE7\xE3o\r\n");

    ASSERT_TRUE(lumbra::AppendTextLines(arquivo, {"terceira ✓"}));
    EXPECT_EQ(lumbra::ReadTextLines(arquivo), (std::vector<std::string>{"primeira linha", "ação", "terceira ?"}))
        << "an existing Windows-1252 file keeps its encoding";

    lumbra::WriteTextFileAtomic(arquivo, {"só ✓"});
    EXPECT_EQ(lumbra::ReadTextLines(arquivo), std::vector<std::string>{"só ✓"});
    EXPECT_EQ(Nomes(pasta), kArquivoAcentuado + ";") << "no temporary file is left behind";
    EXPECT_THROW(lumbra::ReadTextLines(pasta / L"falta.txt"), lumbra::Error);
}

TEST(GravacaoAtomicaWindows, SoOCommitTrocaOArquivo) {
    TempDir t;
    const fs::path arquivo = t.path() / Caminho(kArquivoAcentuado);
    lumbra::WriteBytesAtomic(arquivo, "antigo");
    {
        lumbra::AtomicFileWriter w(arquivo);
        w.Write("novo, mas");
    }  // abandoned
    EXPECT_EQ(TempDir::Read(arquivo), "antigo");
    EXPECT_EQ(Nomes(t.path()), kArquivoAcentuado + ";");
    {
        lumbra::AtomicFileWriter w(arquivo);
        w.Write("novo ");
        w.Write("conteúdo");
        w.Commit();
    }
    EXPECT_EQ(TempDir::Read(arquivo), "novo conteúdo");

    EXPECT_THROW(lumbra::WriteBytesAtomic(t.path() / L"nao-existe" / L"x.txt", "x"), lumbra::Error);
}

TEST(ErroSistemaWindows, TextoDoSistemaComONumero) {
    // A code the system describes: its own text, without the final period and line end, then the number.
    const std::string texto = lumbra::TextoErroSistema(ERROR_FILE_NOT_FOUND);
    EXPECT_NE(texto.find(" (erro do sistema 2)"), std::string::npos) << texto;
    EXPECT_GT(texto.size(), std::string(" (erro do sistema 2)").size()) << texto;
    EXPECT_EQ(texto.find_first_of("\r\n"), std::string::npos) << texto;
    EXPECT_NE(texto[texto.find(" (erro")- 1], '.') << texto;
    // A code nobody describes: the number alone.
    EXPECT_EQ(lumbra::TextoErroSistema(0x2FFFFFFFul), "erro do sistema 805306367");
    // The platform files' errors carry it.
    TempDir t;
    try {
        lumbra::WriteBytesAtomic(t.path() / L"nao-existe" / L"x.txt", "x");
        FAIL() << "no error";
    } catch (const lumbra::Error& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("(erro do sistema 3)"), std::string::npos) << m;
    }
}

TEST(ConsoleWindows, TextoUtf8ChegaAoConsoleComoEscrito) {
    // A console of its own whose code page is not UTF-8 (the office's consoles use 850): under Wine
    // one with a window (wine.sh gives the tests an X display), whose cells can be read back.
    const HANDLE saidaAntes = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE errosAntes = GetStdHandle(STD_ERROR_HANDLE);
    const HANDLE entradaAntes = GetStdHandle(STD_INPUT_HANDLE);
    // Wine's console host sometimes comes up without a window (a console whose cells cannot be
    // read): made again then.
    lumbra::HandleWin tela;
    for (int tentativa = 0; tentativa < 3 && !tela; ++tentativa) {
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
        tela.Troca(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             CONSOLE_TEXTMODE_BUFFER, nullptr));
    }
    EXPECT_TRUE(tela) << "no console with a window: " << GetLastError();
    SetConsoleOutputCP(850);
    SetStdHandle(STD_OUTPUT_HANDLE, tela.get());
    if (tela) {
        const lumbra::ConsoleDoPrograma console;
        // A character cut between two writes, and a line written by parts.
        std::cout << "Servi\xC3" << std::flush;
        std::cout << "\xA7o LMSvc instalado.\n";
        std::cout << "ação ✓" << std::flush;
        std::cout << " fim\n";
    }
    auto linha = [&](SHORT y) {
        wchar_t texto[40] = {};
        DWORD lidos = 0;
        ReadConsoleOutputCharacterW(tela.get(), texto, 40, COORD{0, y}, &lidos);
        std::wstring w(texto, lidos);
        while (!w.empty() && w.back() == L' ') w.pop_back();
        return lumbra::Estreito(w);
    };
    const std::string linhas[] = {linha(0), linha(1), linha(2)};
    tela.Fecha();
    FreeConsole();
    SetStdHandle(STD_OUTPUT_HANDLE, saidaAntes);
    SetStdHandle(STD_ERROR_HANDLE, errosAntes);
    SetStdHandle(STD_INPUT_HANDLE, entradaAntes);
    EXPECT_EQ(linhas[0], "Serviço LMSvc instalado.");
    EXPECT_EQ(linhas[1], "ação ✓ fim");
    EXPECT_EQ(linhas[2], "");
}

TEST(ListagemWindows, AtributosTamanhosENomesUtf8) {
    TempDir t;
    t.Write("b.xml", "12345");
    const fs::path oculto = t.Write("oculto.xml", "");
    const fs::path sistema = t.Write("sistema.xml", "");
    std::ofstream(t.path() / Caminho(kArquivoAcentuado)) << "x";
    fs::create_directory(t.path() / L"pasta");
    ASSERT_TRUE(SetFileAttributesW(oculto.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(sistema.c_str(), FILE_ATTRIBUTE_SYSTEM));

    const std::string pasta = lumbra::Estreito(t.path().wstring());
    std::vector<lumbra::ItemPasta> itens = lumbra::ListaPasta(pasta);
    ASSERT_EQ(itens.size(), 5u);
    std::vector<std::string> nomes;
    for (const auto& i : itens) nomes.push_back(i.nome);
    EXPECT_EQ(nomes, (std::vector<std::string>{kArquivoAcentuado, "b.xml", "oculto.xml", "pasta", "sistema.xml"}));
    EXPECT_EQ(itens[1].tamanho, 5u);
    EXPECT_TRUE(itens[2].oculta);
    EXPECT_FALSE(itens[2].sistema);
    EXPECT_TRUE(itens[3].pasta);
    EXPECT_TRUE(itens[4].sistema);
    EXPECT_FALSE(itens[1].oculta || itens[1].sistema || itens[1].pasta);

    std::uint64_t tamanho = 0;
    std::chrono::system_clock::time_point hora;
    ASSERT_TRUE(lumbra::ConsultaArquivo(pasta + "\\b.xml", tamanho, hora));
    EXPECT_EQ(tamanho, 5u);
    EXPECT_EQ(hora, itens[1].modificado);
    EXPECT_FALSE(lumbra::ConsultaArquivo(pasta + "\\falta.xml", tamanho, hora));
    EXPECT_TRUE(lumbra::ListaPasta(pasta + "\\falta").empty());
}

// A link to a folder, removed at the end (before its folder's TempDir, which must not walk into
// it). Windows makes one for an administrator or in developer mode. Wine answers the call without
// making any; there the link is one of the Unix system below, made by Unix's own ln, which Wine
// follows as Windows follows a link, and whose target it gives as the path of what is opened
// through it.
class LinkDePasta {
public:
    LinkDePasta(const fs::path& link, const fs::path& alvo) : link_(link) {
        if (CreateSymbolicLinkW(link.c_str(), alvo.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
            Existe()) {
            feito_ = true;
            return;
        }
        unix_ = reinterpret_cast<NomeUnix>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (!unix_) return;
        Executa(L"Z:\\bin\\ln", L"/bin/ln -s \"" + Unix(alvo) + L"\" \"" + Unix(link) + L"\"");
        feito_ = Espera(true);
    }
    ~LinkDePasta() {
        if (!feito_) return;
        if (!unix_) {
            RemoveDirectoryW(link_.c_str());
            return;
        }
        Executa(L"Z:\\bin\\rm", L"/bin/rm \"" + Unix(link_) + L"\"");
        Espera(false);
    }
    explicit operator bool() const { return feito_; }

private:
    using NomeUnix = char*(CDECL*)(LPCWSTR);
    bool Existe() const { return GetFileAttributesW(link_.c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::wstring Unix(const fs::path& p) const {
        char* nome = unix_(p.c_str());
        std::string texto = nome ? nome : "";
        HeapFree(GetProcessHeap(), 0, nome);
        return lumbra::Largo(texto);
    }
    static void Executa(const wchar_t* programa, std::wstring comando) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(programa, comando.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // A Unix program started by Wine cannot be waited for: the link is watched for instead.
    bool Espera(bool existir) const {
        for (int i = 0; i < 200 && Existe() != existir; ++i) Sleep(25);
        return Existe() == existir;
    }
    fs::path link_;
    NomeUnix unix_ = nullptr;
    bool feito_ = false;
};

// A watched folder, or a folder above it, swapped for a link to another folder: the walk meets the
// link instead of entering it, and the files below it are neither read, checked nor deleted.
TEST(ListagemWindows, PastaOuPastaAcimaTrocadaPorLinkNaoESeguida) {
    TempDir t;
    t.Write("segredo\\e\\shadow.xml", "root:hash");
    t.Write("real\\a.xml", "a");
    const fs::path segredo = t.path() / L"segredo";
    const LinkDePasta link(t.path() / L"pai", segredo);
    if (!link) GTEST_SKIP() << "this system makes no link for this user";
    const std::string base = lumbra::Estreito(t.path().wstring());

    EXPECT_EQ(lumbra::PastaAberta(base + "\\real").estado(), lumbra::PastaAberta::Estado::Aberta);
    EXPECT_EQ(lumbra::PastaAberta(base + "\\pai").estado(), lumbra::PastaAberta::Estado::Link) << "the folder itself";
    EXPECT_EQ(lumbra::PastaAberta(base + "\\pai\\e").estado(), lumbra::PastaAberta::Estado::Link) << "a folder above it";
    EXPECT_TRUE(lumbra::ListaPasta(base + "\\pai\\e").empty());

    const std::string atraves = base + "\\pai\\e\\shadow.xml";
    std::uint64_t tamanho = 0;
    std::chrono::system_clock::time_point hora;
    EXPECT_FALSE(lumbra::ConsultaArquivo(atraves, tamanho, hora));
    EXPECT_THROW(lumbra::ArquivoLido arquivo(atraves), lumbra::Error);
    EXPECT_FALSE(lumbra::ApagaArquivo(atraves));
    EXPECT_TRUE(fs::exists(segredo / L"e" / L"shadow.xml"));

    // The same calls on the file's own path reach it.
    const std::string direto = base + "\\segredo\\e\\shadow.xml";
    EXPECT_TRUE(lumbra::ConsultaArquivo(direto, tamanho, hora));
    EXPECT_EQ(lumbra::ArquivoLido(direto).Tamanho(), 9u);
    EXPECT_TRUE(lumbra::ApagaArquivo(direto));
    EXPECT_FALSE(fs::exists(segredo / L"e" / L"shadow.xml"));
}

// Another name (a hard link) of a file that lies elsewhere is never read.
TEST(ListagemWindows, ArquivoComMaisDeUmNomeNaoELido) {
    TempDir t;
    const fs::path fora = t.Write("fora\\chave.xml", "segredo");
    fs::create_directory(t.path() / L"pasta");
    const fs::path outro = t.path() / L"pasta" / L"chave.xml";
    if (!CreateHardLinkW(outro.c_str(), fora.c_str(), nullptr))
        GTEST_SKIP() << "this file system makes no hard links (" << GetLastError() << ")";
    EXPECT_THROW(lumbra::ArquivoLido arquivo(outro), lumbra::Error);
}

TEST(PastaDestinoWindows, CriaPastasAlemDeMaxPath) {
    TempDir t;
    // Far beyond MAX_PATH (260): only "\\?\" paths reach it.
    std::string caminho = lumbra::Estreito(t.path().wstring());
    for (int i = 0; i < 12; ++i) caminho += "\\pasta número " + std::to_string(i) + std::string(20, 'x');
    ASSERT_GT(caminho.size(), 400u);
    std::vector<std::string> criadas;
    lumbra::CriaPastas(caminho, criadas);
    ASSERT_EQ(criadas.size(), 12u);
    EXPECT_EQ(criadas.back(), caminho) << "reported as the user wrote it, without \\?\\";
    EXPECT_TRUE(Existe(L"\\\\?\\" + lumbra::Largo(caminho)));
    criadas.clear();
    lumbra::CriaPastas(caminho, criadas);
    EXPECT_TRUE(criadas.empty()) << "nothing to create the second time";
    EXPECT_TRUE(lumbra::RemovePastaVazia(caminho));
    EXPECT_FALSE(Existe(L"\\\\?\\" + lumbra::Largo(caminho)));
}

TEST(PastaDestinoWindows, NomesTomadosNuncaSaoSubstituidos) {
    TempDir t;
    const std::string caminho = lumbra::Estreito((t.path() / Caminho(kPastaAcentuada)).wstring());
    std::vector<std::string> criadas;
    lumbra::CriaPastas(caminho, criadas);
    lumbra::PastaDestino destino = lumbra::PastaDestino::Abre(caminho);
    const lumbra::TextosArquivo textos{"criar", "gravar"};
    auto arquivo = destino.CriaArquivo(kArquivoAcentuado, textos);
    ASSERT_TRUE(arquivo.has_value());
    arquivo->Escreve("conteúdo");
    arquivo->Conclui();
    EXPECT_FALSE(destino.CriaArquivo(kArquivoAcentuado, textos).has_value()) << "a taken name is never replaced";
    EXPECT_FALSE(destino.CriaArquivo("relatório ✓ 2024.TXT", textos).has_value()) << "nor one differing in case";
    EXPECT_TRUE(destino.CriaSubpasta("sub"));
    EXPECT_FALSE(destino.CriaSubpasta("sub"));

    std::string temporaria;
    fs::path caminhoTemporaria;
    {
        lumbra::PastaDestino trabalho = destino.CriaPastaTemporaria(".tmp-", temporaria);
        caminhoTemporaria = Caminho(caminho + "\\" + temporaria);
        EXPECT_TRUE(GetFileAttributesW(caminhoTemporaria.c_str()) & FILE_ATTRIBUTE_HIDDEN);
        auto outro = trabalho.CriaArquivo("n.xml", textos);
        ASSERT_TRUE(outro.has_value());
        outro->Escreve("novo");
        outro->Conclui();
        EXPECT_FALSE(trabalho.Move("n.xml", destino, kArquivoAcentuado)) << "the move never replaces";
        EXPECT_TRUE(trabalho.Move("n.xml", destino, "n.xml"));
        std::error_code ec;
        EXPECT_FALSE(fs::remove(caminhoTemporaria, ec)) << "a folder held open is not removed under it";
    }
    destino.RemovePastaInteira(temporaria);
    EXPECT_FALSE(fs::exists(caminhoTemporaria));
    EXPECT_EQ(TempDir::Read(Caminho(caminho) / Caminho(kArquivoAcentuado)), "conteúdo");
    EXPECT_EQ(TempDir::Read(Caminho(caminho) / L"n.xml"), "novo");
}

TEST(SenhaGuardadaWindows, DpapiIdaEVolta) {
    for (const std::string senha : {"", "s3gr3d0", "senha com ação ✓ e | e \""}) {
        const std::string guardada = lumbra::ProtegeSenha(senha);
        EXPECT_TRUE(guardada.starts_with(lumbra::kPrefixoSenhaWindows)) << guardada;
        EXPECT_EQ(guardada.find(senha.empty() ? "\x01" : senha), std::string::npos);
        EXPECT_EQ(lumbra::AbreSenha(guardada), senha);
        EXPECT_NE(lumbra::ProtegeSenha(senha), guardada) << "each protection differs";
    }
    // A value whose cipher text or signature was altered is refused. (Windows refuses an altered
    // header too; Wine's DPAPI does not check it, so the header is not tried here.)
    const std::string guardada = lumbra::ProtegeSenha("segredo");
    for (std::size_t pos : {guardada.size() * 3 / 4, guardada.size() - 8}) {
        std::string alterada = guardada;
        alterada[pos] = alterada[pos] == 'A' ? 'B' : 'A';
        EXPECT_THROW(lumbra::AbreSenha(alterada), lumbra::Error) << "altered at " << pos << " of " << guardada.size();
    }
    EXPECT_THROW(lumbra::AbreSenha(std::string(lumbra::kPrefixoSenhaLinux) + "AAAA"), lumbra::Error)
        << "a value protected on Linux is an error, not a password";
    EXPECT_EQ(lumbra::AbreSenha("em claro"), "em claro");
}

TEST(CaminhoProgramaWindows, ArquivoEPastaDoProprioPrograma) {
    const fs::path programa = lumbra::ProgramFilePath();
    EXPECT_EQ(programa.filename(), L"PlataformaWindows_test.exe");
    EXPECT_TRUE(fs::is_regular_file(programa));
    const std::string pasta = lumbra::ProgramFolder();
    ASSERT_FALSE(pasta.empty());
    EXPECT_EQ(pasta.back(), '\\');
    EXPECT_EQ(lumbra::Largo(pasta) + L"PlataformaWindows_test.exe", programa.wstring());
}

// A folder ends at "\" or "/" (as a person may write it), and a drive's ":" ends it too.
TEST(SeparadoresWindows, NomeDepoisDaPastaOuDaUnidade) {
    EXPECT_EQ(lumbra::SeparadorPasta(), '\\');
    struct Caso {
        const char* caminho;
        const char* nome;
    };
    for (const Caso& c : {Caso{"C:\\dados\\nota.xml", "nota.xml"}, Caso{"C:/dados/nota.xml", "nota.xml"},
                          Caso{"C:nota.xml", "nota.xml"}, Caso{"\\\\servidor\\pasta\\*.xml", "*.xml"},
                          Caso{"nota.xml", "nota.xml"}, Caso{"C:\\dados\\", ""}}) {
        SCOPED_TRACE(c.caminho);
        const std::string caminho = c.caminho;
        EXPECT_EQ(caminho.substr(lumbra::InicioDoNome(caminho)), c.nome);
    }
}

TEST(VersaoArquivoWindows, ProgramasConstruidosTrazemAVersaoDoProjeto) {
    // Every program is stamped from the project's version; this test program too.
    EXPECT_EQ(lumbra::VersaoArquivo(fs::path()), LUMBRA_PROJECT_VERSION);
    // The program folder as build-windows.sh packs it: our programs and the Connector/C DLL.
    std::ifstream lista(fs::path(LUMBRA_BINARY_DIR) / "windows-programs.txt");
    ASSERT_TRUE(lista) << "windows-programs.txt";
    int programas = 0;
    for (std::string linha; std::getline(lista, linha);) {
        if (linha.empty()) continue;
        SCOPED_TRACE(linha);
        ASSERT_TRUE(fs::exists(linha));
        const std::string versao = lumbra::VersaoArquivo(linha);
        if (linha.ends_with(".exe")) {
            EXPECT_EQ(versao, LUMBRA_PROJECT_VERSION);
            ++programas;
        } else {
            EXPECT_FALSE(versao.empty()) << "a DLL of others is read as well";
        }
    }
    EXPECT_GE(programas, 2) << "lumbra.exe and lmadmin.exe at least";
}
