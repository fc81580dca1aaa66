// The lumbra program itself, run in the foreground as a terminal would run it, stopped by SIGTERM.

#include "common/TextCodec.h"
#include "support/ServiceFixture.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Takes the program through one whole run: a login row and matching settings go in first, the
// program is spawned and its log polled until it reports that it is running, a second copy is
// tried in the same folder, and SIGTERM then ends the first. The log, the event table and
// LMPub.log are compared only after the children have been waited for, so neither is still
// writing. The second copy must meet a first that is already running, which is why it is skipped
// when the start was not seen.
extern char** environ;

namespace lumbra::test {
namespace {

using namespace std::chrono_literals;

// Rereads the log every 100 ms and wants a line equal to the text, not one that merely contains
// it. False means the limit passed; the steady clock keeps a change of the system time from
// stretching or cutting the wait.
bool EsperaLinha(const ServiceFixture& f, const std::string& line, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        for (const auto& l : f.Log())
            if (l == line) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The program of `f`'s folder started as a terminal would, with the folder's own settings: the
// test's overrides of them are left out of its environment.
pid_t Inicia(const ServiceFixture& f) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("LUMBRA_DB_", 0) != 0) env.emplace_back(*e);
    // These pointers lead into the strings of env, so they are taken only once env is complete: a
    // later emplace_back could move the strings and leave them dangling. The list ends in a null
    // pointer, as posix_spawn requires.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = f.programa.string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()));
    return pid;
}

TEST(ProgramaLumbra, StartsInTheForegroundAndStopsCleanlyOnSigterm) {
    ResetServerData();
    char hash[crypto_pwhash_STRBYTES];
    // sodium_init answers 1 when the library was already set up, which is no failure; only a
    // negative answer becomes -1 here.
    ASSERT_EQ(0, sodium_init() < 0 ? -1 : 0);
    ASSERT_EQ(0, crypto_pwhash_str(hash, "segredo", 7, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN));
    AdminExec(std::string("insert into sped0000.login (email,cpfuser,stacesso,senha) values ('u@e.com.br','1','A','") + hash + "')");

    ServiceFixture f(/*withProgram=*/true);
    f.EscreveInstrucoes(ServiceFixture::Cfg("u@e.com.br", "segredo"));
    f.dir.Write("LMInstall.cfg", "db.user=" + TestMariaDb().svcUser + "\r\ndb.password=" + TestMariaDb().svcPassword +
                                     "\r\ndb.port=" + std::to_string(TestMariaDb().port) +
                                     "\r\ndb.tls=verify\r\ndb.ca=" + TestMariaDb().caFile + "\r\n");
    f.dir.Write("LMPub.log", "/dados/a.xml|01012020000000\r\n");

    const pid_t pid = Inicia(f);
    bool started = EsperaLinha(f, "Executando servico", 30s);

    // A second copy in the same folder (a terminal run beside the running service) would send
    // every new file again: it says so and ends at once.
    if (started) {
        const pid_t segunda = Inicia(f);
        int statusSegunda = 0;
        pid_t fim = 0;
        // With WNOHANG, waitpid returns 0 while the copy still runs; its pid, or -1 on an error,
        // ends the loop before the 30 seconds are up.
        for (auto limite = std::chrono::steady_clock::now() + 30s; fim == 0 && std::chrono::steady_clock::now() < limite;) {
            fim = waitpid(segunda, &statusSegunda, WNOHANG);
            if (fim == 0) std::this_thread::sleep_for(100ms);
        }
        if (fim == 0) {
            kill(segunda, SIGKILL);
            waitpid(segunda, &statusSegunda, 0);
            ADD_FAILURE() << "the second copy kept running beside the first";
        } else {
            EXPECT_TRUE(WIFEXITED(statusSegunda));
            EXPECT_EQ(3, WEXITSTATUS(statusSegunda));
        }
    }
    // Sent whether or not the start was seen, and waited for before the fatal ASSERT_TRUE, so a
    // failed start does not leave the child behind.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));

    const auto log = f.Log();
    // The second copy writes its refusal to this same log, yet must not announce a start of its
    // own: hence exactly one such line.
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "Iniciando servico de captura de arquivos - versao 1001"));
    EXPECT_TRUE(ContemEmOrdem(log, {"Iniciando servico de captura de arquivos - versao 1001",
                                        "Sistema enviando arquivos para " + TestMariaDb().host, "Executando servico",
                                        "Outra cópia do serviço já está em execução nesta pasta (" +
                                            std::filesystem::canonical(f.dir.path()).string() + "/); esta termina sem fazer nada",
                                        "Iniciando processo de parada do servico...",
                                        "Salvando arquivo LMPub.log contendo 1 arquivos processados",
                                        "Serviço parado com sucesso"}));
    // Two rows in order of id: the refused copy must leave no event either.
    auto eventos = AdminSelect("select stacao,dsacao from monitor.mntr_log_dokrel order by id");
    ASSERT_EQ(2u, eventos.size());
    EXPECT_EQ("servico iniciado", eventos[0]["dsacao"]);
    EXPECT_EQ("servico parado", eventos[1]["dsacao"]);
    EXPECT_EQ("/dados/a.xml|01012020000000\r\n", TempDir::Read(f.dir.path() / "LMPub.log"));
}

}  // namespace
}  // namespace lumbra::test
