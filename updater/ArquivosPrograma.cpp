/*
 * Implements the file operations an update needs on the computer's file system. Writing goes
 * through GravacaoAtomica, which hands each piece to an AtomicFileWriter and commits on request;
 * CopiaPrograma feeds the same class from an existing file, so a copy keeps the rule that nothing
 * appears before Conclui.
 */
#include "updater/ArquivosPrograma.h"

#include "common/Error.h"
#include "common/platform/AtomicFile.h"

#include <cerrno>
#include <fstream>
#include <vector>

namespace lumbra {

namespace {

namespace fs = std::filesystem;

class GravacaoAtomica : public ArquivosPrograma::Gravacao {
public:
    explicit GravacaoAtomica(const fs::path& arquivo) : escritor_(arquivo) { escritor_.SetExecutable(); }
    void Grava(std::string_view bytes) override { escritor_.Write(bytes); }
    void Conclui() override { escritor_.Commit(); }

private:
    AtomicFileWriter escritor_;
};

class ArquivosReais : public ArquivosPrograma {
public:
    bool Existe(const fs::path& arquivo) override {
        // The error_code overload does not throw: a path that cannot be examined counts as absent.
        std::error_code ec;
        return fs::exists(arquivo, ec);
    }

    std::unique_ptr<Gravacao> CriaPrograma(const fs::path& arquivo) override {
        return std::make_unique<GravacaoAtomica>(arquivo);
    }

    void CopiaPrograma(const fs::path& de, const fs::path& para) override {
        // A stream need not set errno when it fails to open, so it is cleared first to keep an
        // older error out of the message; ENOENT stands in when it stays 0.
        errno = 0;
        std::ifstream in(de, std::ios::binary);
        if (!in) ThrowSystemError("Erro ao abrir o arquivo", de.string(), errno ? errno : ENOENT);
        GravacaoAtomica copia(para);
        std::vector<char> pedaco(256 * 1024);
        while (in) {
            in.read(pedaco.data(), static_cast<std::streamsize>(pedaco.size()));
            // The last, short read sets eof and fail but not bad, and its bytes still count: a 600
            // KiB file is written as 256, 256 and 88 KiB.
            if (in.bad()) ThrowSystemError("Erro ao ler o arquivo", de.string(), errno ? errno : EIO);
            copia.Grava(std::string_view(pedaco.data(), static_cast<std::size_t>(in.gcount())));
        }
        copia.Conclui();
    }

    void Renomeia(const fs::path& de, const fs::path& para) override { RenameReplacing(de, para); }

    void Remove(const fs::path& arquivo) override {
        std::error_code ec;
        fs::remove(arquivo, ec);
        if (ec) throw Error("Erro ao apagar o arquivo " + arquivo.string() + ": " + ec.message());
    }

    int RemoveSobras(const fs::path& arquivo) override { return RemoveLeftoverTemporaries(arquivo); }
};

}  // namespace

std::unique_ptr<ArquivosPrograma> ArquivosDoSistema() { return std::make_unique<ArquivosReais>(); }

}  // namespace lumbra
