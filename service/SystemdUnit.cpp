#include "service/SystemdUnit.h"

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

std::string UnidadeSystemd(const std::filesystem::path& program) {
    const std::string path = CaminhoExecutavel(program);
    return "[Unit]\n"
           "Description=Quorvane\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + path + "\n"
           "WorkingDirectory=" + program.parent_path().string() + "\n"
           // A stop waits for a running cycle to end; an upload of a large file can take minutes.
           "TimeoutStopSec=15min\n"
           "Restart=on-failure\n"
           "RestartSec=30\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::string UnidadeAtualizador(const std::filesystem::path& program) {
    const std::string path = CaminhoExecutavel(program);
    return "[Unit]\n"
           "Description=Quorvane - atualizador\n"
           "Wants=network-online.target\n"
           "After=network-online.target LMSvc.service\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + path + "\n"
           "WorkingDirectory=" + program.parent_path().string() + "\n"
           // A stop request waits for a running cycle, which may itself wait for the service to stop.
           "TimeoutStopSec=20min\n"
           "Restart=on-failure\n"
           "RestartSec=60\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

}  // namespace lumbra
