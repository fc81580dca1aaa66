#include "common/SystemdUnit.h"

#include "common/Error.h"

namespace lumbra {

namespace {

// The program's path as ExecStart takes it.
std::string CaminhoExecutavel(const std::filesystem::path& program) {
    std::string path = program.string();
    // systemd splits ExecStart at blanks and expands % and $; a path that needs quoting is refused
    // rather than run as something else.
    for (char c : path) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '\\' || c == '%' || c == '$' || c == ';')
            throw Error("Caminho do programa não pode ser usado numa unidade do systemd: " + path);
    }
    if (!program.is_absolute()) throw Error("Caminho do programa deve ser absoluto: " + path);
    return path;
}

}  // namespace

std::string UnidadeSystemd(const RegistroServico& registro) {
    const std::string path = CaminhoExecutavel(registro.programa);
    std::string depois = "network-online.target";
    for (const std::string& outro : registro.depoisDe) depois += " " + outro + ".service";
    return "[Unit]\n"
           "Description=" + registro.exibicao + "\n"
           "Wants=network-online.target\n"
           "After=" + depois + "\n"
           "\n"
           "[Service]\n"
           "Type=" + (registro.avisaPronto ? "notify" : "simple") + "\n"
           "ExecStart=" + path + "\n"
           "WorkingDirectory=" + registro.programa.parent_path().string() + "\n"
           "TimeoutStopSec=" + std::to_string(registro.esperaParada.count()) + "min\n"
           "Restart=on-failure\n"
           "RestartSec=" + std::to_string(registro.pausaReinicio.count()) + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

}  // namespace lumbra
