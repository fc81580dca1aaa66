#pragma once
// The updater's touches of the program files, behind one small interface so that a test can make
// any of them fail. The real one writes through AtomicFile: a program file is at every moment
// either whole or absent.

#include <filesystem>
#include <memory>
#include <string_view>

namespace lumbra {

class ArquivosPrograma {
public:
    virtual ~ArquivosPrograma() = default;

    // A program file being written in pieces; it appears, whole and executable, only at Conclui.
    // Without Conclui nothing appears.
    class Gravacao {
    public:
        virtual ~Gravacao() = default;
        virtual void Grava(std::string_view bytes) = 0;
        virtual void Conclui() = 0;
    };

    virtual bool Existe(const std::filesystem::path& arquivo) = 0;
    virtual std::unique_ptr<Gravacao> CriaPrograma(const std::filesystem::path& arquivo) = 0;
    // A whole copy of `de` put in place of `para` in one step.
    virtual void CopiaPrograma(const std::filesystem::path& de, const std::filesystem::path& para) = 0;
    // `de` put in place of `para` in one step; `de` is gone afterwards.
    virtual void Renomeia(const std::filesystem::path& de, const std::filesystem::path& para) = 0;
    // A missing file is no error.
    virtual void Remove(const std::filesystem::path& arquivo) = 0;
    // Removes what a write of `arquivo` cut short by a crash left behind; how many were removed.
    virtual int RemoveSobras(const std::filesystem::path& arquivo) = 0;
};

// The computer's file system. Errors throw Error naming the file.
std::unique_ptr<ArquivosPrograma> ArquivosDoSistema();

}  // namespace lumbra
