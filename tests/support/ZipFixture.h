#pragma once
// Test archives built with libzip, and a picture of a folder tree to show that nothing changed.
// Header-only: used by the ZIP tests alone.

#include "common/ZipArchive.h"
#include "support/TempDir.h"

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumbra::test {

struct ItemZip {
    enum Tipo { Arquivo, Pasta, Link, Criptografado, NomeBruto, Armazenado, Fifo, Dispositivo, Soquete, PastaComDados };
    std::string nome;
    std::string conteudo;
    // NomeBruto: the name's bytes as given, without the UTF-8 flag;
    // Armazenado: not compressed, so that a test can find and spoil its bytes;
    // Fifo, Dispositivo, Soquete: the content under that Unix mode (what Info-ZIP stores for what
    // it read from a pipe); PastaComDados: the content under the folder mode.
    Tipo tipo = Arquivo;
};

// Writes a ZIP archive holding the items, in their order. Throws when libzip refuses one.
inline void MontaZip(const std::filesystem::path& arquivo, const std::vector<ItemZip>& itens) {
    std::filesystem::create_directories(arquivo.parent_path());
    int erro = 0;
    zip_t* z = zip_open(arquivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!z) throw std::runtime_error("zip_open " + arquivo.string());
    auto falha = [&](const std::string& o) {
        std::string texto = o + ": " + zip_strerror(z);
        zip_discard(z);
        throw std::runtime_error(texto);
    };
    for (const ItemZip& item : itens) {
        if (item.tipo == ItemZip::Pasta) {
            if (zip_dir_add(z, item.nome.c_str(), 0) < 0) falha("zip_dir_add " + item.nome);
            continue;
        }
        zip_source_t* fonte = zip_source_buffer(z, item.conteudo.data(), item.conteudo.size(), 0);
        if (!fonte) falha("zip_source_buffer");
        zip_int64_t i = zip_file_add(z, item.nome.c_str(), fonte, item.tipo == ItemZip::NomeBruto ? ZIP_FL_ENC_RAW : 0);
        if (i < 0) {
            zip_source_free(fonte);
            falha("zip_file_add " + item.nome);
        }
        auto indice = static_cast<zip_uint64_t>(i);
        const std::map<ItemZip::Tipo, unsigned> modos = {{ItemZip::Link, S_IFLNK | 0777u},
                                                          {ItemZip::Fifo, S_IFIFO | 0644u},
                                                          {ItemZip::Dispositivo, S_IFCHR | 0644u},
                                                          {ItemZip::Soquete, S_IFSOCK | 0644u},
                                                          {ItemZip::PastaComDados, S_IFDIR | 0755u}};
        if (auto modo = modos.find(item.tipo); modo != modos.end() &&
            zip_file_set_external_attributes(z, indice, 0, ZIP_OPSYS_UNIX, modo->second << 16) != 0)
            falha("zip_file_set_external_attributes");
        if (item.tipo == ItemZip::Criptografado && zip_file_set_encryption(z, indice, ZIP_EM_AES_256, "segredo") != 0)
            falha("zip_file_set_encryption");
        if (item.tipo == ItemZip::Armazenado && zip_set_file_compression(z, indice, ZIP_CM_STORE, 0) != 0)
            falha("zip_set_file_compression");
    }
    if (zip_close(z) != 0) falha("zip_close");
}

// What a kill in the middle of an extraction leaves in `destino`: a child process extracts
// `arquivo` there and ends at once, without any clean-up, when it is first asked whether to stop
// after the first entry. Throws when the child did not end that way.
inline void MataExtracao(const std::filesystem::path& arquivo, const std::string& destino) {
    const pid_t filho = ::fork();
    if (filho < 0) throw std::runtime_error("fork");
    if (filho == 0) {
        int perguntas = 0;
        ZipArchive zip({}, [&] {
            if (++perguntas == 2) ::_exit(0);
            return false;
        });
        if (zip.OpenZip(arquivo.string()) != 1) ::_exit(2);
        zip.Unzip(destino);
        ::_exit(3);
    }
    int status = 0;
    if (::waitpid(filho, &status, 0) != filho || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a extração não foi interrompida como esperado");
}

// Every folder, file and link under `raiz` (links not followed), by relative path: a file gives
// its content, a folder "<pasta>", a link "-> target".
inline std::map<std::string, std::string> Arvore(const std::filesystem::path& raiz) {
    std::map<std::string, std::string> arvore;
    for (const auto& item : std::filesystem::recursive_directory_iterator(raiz)) {
        std::string relativo = item.path().lexically_relative(raiz).string();
        if (item.is_symlink()) {
            arvore[relativo] = "-> " + std::filesystem::read_symlink(item.path()).string();
        } else if (item.is_directory()) {
            arvore[relativo] = "<pasta>";
        } else {
            arvore[relativo] = TempDir::Read(item.path());
        }
    }
    return arvore;
}

// Writes an archive of `n` stored entries that all carry the same name `nome` (libzip refuses to
// write such an archive, so the names are written as numbers of the same length and then patched).
inline void ZipDeNomesRepetidos(const std::filesystem::path& arquivo, const std::string& nome, int n) {
    std::vector<ItemZip> itens;
    char provisorio[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(provisorio, sizeof provisorio, "#%0*d", static_cast<int>(nome.size() - 1), i);
        itens.push_back({provisorio, "conteudo", ItemZip::Armazenado});
    }
    MontaZip(arquivo, itens);
    std::string bytes;
    {
        std::ifstream in(arquivo, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (int i = 0; i < n; ++i) {
        std::snprintf(provisorio, sizeof provisorio, "#%0*d", static_cast<int>(nome.size() - 1), i);
        for (std::size_t at = bytes.find(provisorio); at != std::string::npos; at = bytes.find(provisorio, at + 1))
            bytes.replace(at, nome.size(), nome);
    }
    std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace lumbra::test
