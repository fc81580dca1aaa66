#pragma once
// A capture service object living in a throwaway program folder, with helpers to write its
// instruction file and read back the day's activity log.

#include "service/uLumbra.h"
#include "support/TempDir.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lumbra::test {

class ServiceFixture {
public:
    // `withProgram` copies the built lumbra program into the folder, so the service reads its own
    // version from it; otherwise the program file is absent and the version is empty.
    explicit ServiceFixture(bool withProgram = false);

    TempDir dir;
    std::filesystem::path programa;

    // A service object whose database account points at the private MariaDB (or the given port).
    std::unique_ptr<TLMSvc> Novo(TLMSvc::Tarefas tarefas = {});
    std::unique_ptr<TLMSvc> Novo(TLMSvc::Tarefas tarefas, unsigned port);
    // A service object for tests that need no server; its program folder is already set.
    std::unique_ptr<TLMSvc> NovoSemServidor(TLMSvc::Tarefas tarefas = {});

    // A service object as a successful start leaves it, without running the start: LMPub.dat holds
    // the standard cfg lines, `extra` cfg or task lines after them; the settings are loaded and
    // DBMonitor points at the private MariaDB. Deleting a path of `apagarFalha` fails.
    std::unique_ptr<TLMSvc> Iniciado(const std::vector<std::string>& extra, TLMSvc::Tarefas tarefas = {});
    std::set<std::string> apagarFalha;

    // Writes LMPub.dat with the given record lines (CR LF, cp1252).
    void EscreveInstrucoes(const std::vector<std::string>& lines) const;
    // The standard cfg lines for the private server and a user.
    static std::vector<std::string> Cfg(const std::string& email, const std::string& password);

    // Messages of today's activity log, without their "[hh:mm:ss] " stamp.
    std::vector<std::string> Log() const;
};

// The shipped tasks with the named ones' functions replaced (the names of TarefasPadrao).
TLMSvc::Tarefas TarefasCom(const std::map<std::string, std::function<void(const ContextoTarefa&)>>& trocas);

// True when the `expected` lines stand in `log` in this order (other lines may stand between).
bool ContemEmOrdem(const std::vector<std::string>& log, const std::vector<std::string>& expected);

// How many lines of `log` begin with `prefix`.
int Conta(const std::vector<std::string>& log, const std::string& prefix);

}  // namespace lumbra::test
