// Whole transactions run again after the server gave them up or their link was lost, against the
// private MariaDB: a real deadlock, a real lock wait that runs out, a killed connection.

#include "common/RepeteTransacao.h"
#include "support/TestServers.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace lumbra::test {
namespace {

const Tentativas kRapidas{4, std::chrono::milliseconds(1)};

class Repeticao : public ::testing::Test {
protected:
    void SetUp() override {
        AdminExec("CREATE DATABASE IF NOT EXISTS lumbra_repete;"
                  "CREATE OR REPLACE TABLE lumbra_repete.t (id INT PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB;"
                  "CREATE OR REPLACE TABLE lumbra_repete.feitos (id INT AUTO_INCREMENT PRIMARY KEY) ENGINE=InnoDB;"
                  "INSERT INTO lumbra_repete.t SELECT seq, 0 FROM lumbra_repete.seq_1_to_101");
    }
    void TearDown() override { AdminExec("DROP DATABASE lumbra_repete"); }
    static std::string Valor(int id) {
        return AdminSelect("select v from lumbra_repete.t where id=" + std::to_string(id)).at(0).at("v");
    }
    static std::size_t Feitos() { return AdminSelect("select id from lumbra_repete.feitos").size(); }
};

// Two transactions lock rows in opposite orders; the server gives up the lighter one, ours, which
// is run again once the other committed.
TEST_F(Repeticao, ADeadlockRunsTheWholeTransactionAgain) {
    Connection outra(AdminSettings("lumbra_repete"));
    outra.ExecScript("START TRANSACTION; UPDATE t SET v=v+1 WHERE id BETWEEN 2 AND 101", "travar");
    std::future<void> esperando;

    Connection db(AdminSettings("lumbra_repete"));
    int runs = 0;
    std::vector<std::string> avisos;
    RepeteTransacao(
        db,
        [&] {
            ++runs;
            Transaction tx(db);
            db.ExecSimples("UPDATE t SET v=v+1 WHERE id=1", "um");
            if (runs == 1) {
                // The other one now waits for row 1, and we for row 2.
                esperando = std::async(std::launch::async, [&] {
                    outra.ExecSimples("UPDATE t SET v=v+1 WHERE id=1", "dois");
                    outra.ExecSimples("COMMIT", "confirmar");
                });
                // Until the server has it waiting: a fixed pause may be too short on a loaded machine.
                const std::string esperas = "select trx_id from information_schema.innodb_trx where trx_state='LOCK WAIT'";
                for (int i = 0; i < 1000 && AdminSelect(esperas).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            db.ExecSimples("UPDATE t SET v=v+1 WHERE id=2", "tres");
            db.ExecSimples("INSERT INTO feitos () VALUES ()", "anotar");
            tx.Commit();
        },
        [&](const std::exception& e, int proxima) { avisos.push_back(std::to_string(proxima) + " " + e.what()); },
        kRapidas);
    esperando.get();
    EXPECT_EQ(runs, 2);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_NE(avisos[0].find("2 "), std::string::npos);
    EXPECT_NE(avisos[0].find("Deadlock"), std::string::npos) << avisos[0];
    EXPECT_EQ(Valor(1), "2");
    EXPECT_EQ(Valor(2), "2");
    EXPECT_EQ(Feitos(), 1u);
}

// A lock wait that runs out undoes only its statement; without autocommit the rest of the
// transaction would stay open and be committed with the next run, twice. It is rolled back first.
TEST_F(Repeticao, ALockWaitTimeOutLeavesNothingOfTheFailedRun) {
    Connection outra(AdminSettings("lumbra_repete"));
    outra.ExecScript("START TRANSACTION; UPDATE t SET v=v+1 WHERE id=50", "travar");
    Connection db(AdminSettings("lumbra_repete"));
    db.ExecSimples("SET SESSION innodb_lock_wait_timeout=1", "esperar pouco");
    SemAutocommit semAutocommit(db);
    int runs = 0;
    RepeteTransacao(
        db,
        [&] {
            ++runs;
            db.ExecSimples("INSERT INTO feitos () VALUES ()", "anotar");
            db.ExecSimples("UPDATE t SET v=v+1 WHERE id=50", "esperar");
            db.ExecSimples("COMMIT", "confirmar");
        },
        [&](const std::exception& e, int) {
            EXPECT_NE(dynamic_cast<const ErroConflito*>(&e), nullptr) << e.what();
            outra.ExecSimples("COMMIT", "soltar");
        },
        kRapidas);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(Feitos(), 1u);
    EXPECT_EQ(Valor(50), "2");
}

// The connection is killed under the transaction: the next run opens a fresh one.
TEST_F(Repeticao, ALostLinkRunsTheTransactionOnAFreshConnection) {
    Connection db(AdminSettings("lumbra_repete"));
    db.Connect();
    int runs = 0;
    RepeteTransacao(
        db,
        [&] {
            ++runs;
            Transaction tx(db);
            db.ExecSimples("INSERT INTO feitos () VALUES ()", "anotar");
            if (runs == 1) {
                Query id(db);
                id.SetSQL({"select connection_id() as id"});
                id.Open();
                AdminExec("KILL " + id.FieldAsText("id"));
            }
            db.ExecSimples("UPDATE t SET v=v+1 WHERE id=7", "mudar");
            tx.Commit();
        },
        {}, kRapidas);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(Feitos(), 1u);
    EXPECT_EQ(Valor(7), "1");
}

TEST_F(Repeticao, RunsAreBoundedAndOtherErrorsAreNotRepeated) {
    Connection db(AdminSettings("lumbra_repete"));
    struct Caso {
        const char* nome;
        std::function<void()> falha;
        int runs;
        std::string mensagem;
    };
    const std::vector<Caso> casos = {
        {"always given up", [] { throw ErroConflito("Deadlock found", 1213); }, 4, "Deadlock found"},
        {"a statement the server refuses", [&] { db.ExecSimples("SELECT nada FROM t", "ler"); }, 1, "nada"},
        {"a duplicate key", [&] { db.ExecSimples("INSERT INTO t VALUES (1,1)", "inserir"); }, 1, "Duplicate"},
    };
    for (const Caso& c : casos) {
        int runs = 0;
        const std::string erro = Throws([&] {
            RepeteTransacao(db, [&] { ++runs, c.falha(); }, {}, kRapidas);
        });
        EXPECT_EQ(runs, c.runs) << c.nome;
        EXPECT_NE(erro.find(c.mensagem), std::string::npos) << c.nome << ": " << erro;
    }
}

// A server that cannot be reached is not asked again: the first connection's error ends it.
TEST_F(Repeticao, AServerThatCannotBeReachedIsNotTriedAgain) {
    ConnectionSettings fora = AdminSettings("lumbra_repete");
    fora.port = 1;
    Connection db(fora);
    int runs = 0;
    bool conexao = false;
    try {
        RepeteTransacao(db, [&] { ++runs; }, {}, kRapidas);
    } catch (const ErroConexao&) {
        conexao = true;
    }
    EXPECT_TRUE(conexao);
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace lumbra::test
