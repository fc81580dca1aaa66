#pragma once
// The updater's decisions and file steps, apart from the server and the service manager: which
// published version is newer, and how the service program is swapped and restored.

#include "updater/ArquivosPrograma.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// Whether the published version is newer than the installed one, both as the file version text
// "major.minor.release.build": the four numbers compared in that order, so that 1.0.0.10 is newer
// than 1.0.0.9 (whose digits, "1009", sort after "10010" as text). A published text that is not
// four numbers is never newer; an installed program without a readable version is older than any.
bool VersaoMaisNova(std::string_view publicada, std::string_view instalada);

// Whether a version text is one or more ASCII digits, the only form that compares rightly.
bool VersaoSoDigitos(std::string_view versao);

// The service program, the downloaded one and the fall-back, in the program folder.
struct CaminhosPrograma {
    std::filesystem::path programa, novo, anterior;
};
CaminhosPrograma CaminhosNaPasta(const std::filesystem::path& pasta);

struct ResultadoTroca {
    bool trocado = false;          // the downloaded program is in place
    bool haviaPrograma = false;    // a program was in place before, now kept as the fall-back
};

// Keeps the program in place as the fall-back (a copy, so the program stays whole where it is),
// then renames the downloaded program over it. A missing program is passed over: the downloaded
// one is put in place all the same. When a step fails, the program in place is left as it was
// (the rename is all or nothing), the downloaded file is removed, and `log` gets the line
// "] Erro na atualizacao de lumbra.exe" and then the error's message. Never throws.
ResultadoTroca TrocaPrograma(ArquivosPrograma& arquivos, const CaminhosPrograma& caminhos,
                             const std::function<void(const std::string&)>& log);

// A replacement under way, recorded in a file beside the program before the service is stopped
// and removed once the service runs again: an updater cut short (a kill, a power cut) leaves it
// behind, and the next run finishes or undoes the replacement from it.
struct EstadoTroca {
    enum class Etapa {
        Troca,  // from before the stop until the service runs with the new program
        Volta,  // the new program did not start: the previous one is being put back
    };
    Etapa etapa = Etapa::Troca;
    std::string versao;          // the version being installed
    bool haviaPrograma = false;  // a program was in place before, kept as the fall-back
};

// The state as the lines of its file, and back. EstadoDasLinhas throws Error for lines that hold
// no state.
std::vector<std::string> LinhasDoEstado(const EstadoTroca& estado);
EstadoTroca EstadoDasLinhas(const std::vector<std::string>& linhas);

// Undoes a replacement whose program did not start: the fall-back copied back in place of the
// program in one step, or, when there was no program before, the new one removed. Any leftover
// downloaded file is removed. Throws Error when a step fails.
void RestauraPrograma(ArquivosPrograma& arquivos, const CaminhosPrograma& caminhos, const ResultadoTroca& troca);

}  // namespace lumbra
