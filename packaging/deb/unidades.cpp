// Writes the systemd units of the Debian package, the same texts that "lumbra /INSTALL" and
// "lmupd /INSTALL" write: unidades <folder of the programs> <output folder>.

#include "common/ProgramFiles.h"
#include "common/RegistroServicos.h"
#include "common/SystemdUnit.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "uso: unidades PASTA-DOS-PROGRAMAS PASTA-DE-SAIDA\n";
        return 2;
    }
    try {
        const std::filesystem::path programas = argv[1], saida = argv[2];
        std::filesystem::create_directories(saida);
        for (const lumbra::RegistroServico& registro :
             {lumbra::RegistroServicoCaptura(programas / lumbra::kProgramaServico),
              lumbra::RegistroAtualizador(programas / lumbra::kProgramaAtualizador)}) {
            std::ofstream(saida / (registro.nome + ".service")) << lumbra::UnidadeSystemd(registro);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
