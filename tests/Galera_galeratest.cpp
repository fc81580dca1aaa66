// The capture service against a three-node Galera cluster behind haproxy (tests/fixtures/galera.sh):
// one agent publishes a folder of files while one node is killed with SIGKILL and brought back,
// and another is frozen for a minute. Nothing may be lost, a fault may cost at most one file sent
// twice, and no content row may be left without its description. Every node ends with the same
// rows.

#include "common/TextCodec.h"
#include "service/SrvPublicar.h"
#include "service/uLumbra.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kEmail = "agente@escritorio.com.br";
const std::string kSenha = "senha-do-agente";
const std::string kCnpj = "12345678000190";

struct Cluster {
    MariaDbServer balanceador;
    std::vector<MariaDbServer> nos;
    std::string script, dir;

    static Cluster Carrega() {
        auto get = FixtureEnv("galera", "Galera");
        Cluster c;
        MariaDbServer& b = c.balanceador;
        b.host = get("LUMBRA_TEST_DB_HOST");
        b.port = static_cast<unsigned>(std::stoul(get("LUMBRA_TEST_DB_PORT")));
        b.adminUser = get("LUMBRA_TEST_DB_ADMIN_USER");
        b.adminPassword = get("LUMBRA_TEST_DB_ADMIN_PASSWORD");
        b.svcUser = get("LUMBRA_TEST_DB_SVC_USER");
        b.svcPassword = get("LUMBRA_TEST_DB_SVC_PASSWORD");
        b.caFile = get("LUMBRA_TEST_DB_CA");
        c.dir = std::string(std::getenv("LUMBRA_TEST_SERVERS")) + "/galera";
        c.script = get("LUMBRA_GALERA_SCRIPT");
        std::istringstream portas(get("LUMBRA_GALERA_NODE_PORTS"));
        for (std::string porta; std::getline(portas, porta, ',');) {
            MariaDbServer no = b;
            no.port = static_cast<unsigned>(std::stoul(porta));
            c.nos.push_back(no);
        }
        return c;
    }
    // kill, restart, freeze, thaw, wait-synced of node n.
    void Falha(const std::string& acao, int n) const {
        const std::string comando = "bash " + script + " " + acao + " " + dir + " " + std::to_string(n);
        if (std::system(comando.c_str()) != 0) throw std::runtime_error("failed: " + comando);
    }
};

std::string Hash(const std::string& senha) {
    char hash[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 || crypto_pwhash_str(hash, senha.c_str(), senha.size(), crypto_pwhash_OPSLIMIT_MIN,
                                               crypto_pwhash_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("crypto_pwhash_str failed");
    return hash;
}

TEST(Galera, FilesThroughAKilledNodeAndAFrozenOneAreAllThereOnceOnEveryNode) {
    const Cluster cluster = Cluster::Carrega();
    const int total = [] {
        const char* n = std::getenv("LUMBRA_GALERA_ARQUIVOS");
        return n ? std::atoi(n) : 5000;
    }();
    ResetServerData(cluster.balanceador);
    AdminExec("insert into lumbra_dados.login (email,cpfuser,stacesso,senha) values ('" + kEmail + "','12345678901','A','" +
                  Hash(kSenha) + "')",
              cluster.balanceador);
    // The service's session may land on any node: the user is there before it starts.
    for (const MariaDbServer& no : cluster.nos) {
        for (int i = 0; i < 100 && AdminSelect("select email from lumbra_dados.login", no).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The agent's folder: `total` files of 1 to 4 KB, each its own content, 500 per sub-folder.
    TempDir dir;
    std::map<std::string, std::string> conteudos;  // name -> content
    std::string bytes(4096, '\0');
    for (int i = 0; i < total; ++i) {
        const std::string nome = "nf" + std::to_string(i) + ".xml";
        randombytes_buf(bytes.data(), bytes.size());
        const std::string conteudo = "<nfe n=\"" + std::to_string(i) + "\">" + bytes.substr(0, 1024 + (i * 37) % 3072);
        dir.Write("entrada/" + std::to_string(i / 500) + "/" + nome, conteudo);
        conteudos[nome] = conteudo;
    }
    const fs::path entrada = dir.path() / "entrada";
    dir.Write("LMPub.dat", "|cfg|servername|" + cluster.balanceador.host + "|\r\n|cfg|loginuser|" + kEmail +
                               "|\r\n|cfg|passuser|" + kSenha + "|\r\n|cfg|sendfiles|100|\r\n|cfg|idcomput|galera|\r\n"
                               "|publicar|" + kCnpj + "|\"" + entrada.string() + "/*.xml\"|1|\r\n");
    dir.Write("LMPub.log", "...\r\n");  // not empty: the files already there are sent

    TLMSvc::Ambiente ambiente;
    ambiente.programa = dir.path() / "lumbra";
    ambiente.instalacao.dbUser = cluster.balanceador.svcUser;
    ambiente.instalacao.dbPassword = cluster.balanceador.svcPassword;
    ambiente.instalacao.dbPort = cluster.balanceador.port;
    ambiente.instalacao.dbTls = "verify";
    ambiente.instalacao.dbCaFile = cluster.balanceador.caFile;
    ambiente.instalacao.pubIdadeMinimaSeg = 0;
    ambiente.espera = [](std::chrono::milliseconds) {};
    // Only the publishing task: the cycle sends the folder's files and nothing else.
    TLMSvc svc(std::move(ambiente), TLMSvc::Tarefas{{"ProcessaPublicar", "Erro ao processar ProcessaPublicar: ",
                                                     FrequenciaTarefa::TodoCiclo, ProcessaPublicar, {}}});
    svc.ServiceStart();

    auto restantes = [&] {
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(entrada)) n += e.is_regular_file();
        return n;
    };
    const auto inicio = Clock::now();
    auto segundos = [&] { return std::chrono::duration<double>(Clock::now() - inicio).count(); };
    std::vector<std::string> linhaDoTempo;
    auto anota = [&](const std::string& o_que) {
        char linha[160];
        std::snprintf(linha, sizeof linha, "%6.1f s  %5d sent  %s", segundos(), total - restantes(), o_que.c_str());
        linhaDoTempo.push_back(linha);
    };

    // The faults, each when a share of the files is on the cluster, while the agent goes on.
    std::atomic<bool> falhasFeitas{false};
    std::string erroDasFalhas;
    std::thread falhas([&] {
        try {
            auto espera = [&](double parte) {
                while (total - restantes() < total * parte && !falhasFeitas) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            };
            espera(0.2);
            anota("node 2 killed (SIGKILL)");
            cluster.Falha("kill", 2);
            espera(0.3);
            anota("node 2 starting again");
            cluster.Falha("restart", 2);
            anota("node 2 Synced");
            espera(0.5);
            anota("node 3 frozen (SIGSTOP) for 60 s");
            cluster.Falha("freeze", 3);
            std::this_thread::sleep_for(std::chrono::seconds(60));
            cluster.Falha("thaw", 3);
            anota("node 3 thawed");
            cluster.Falha("wait-synced", 3);
            anota("node 3 Synced");
        } catch (const std::exception& e) {
            erroDasFalhas = e.what();
        }
        falhasFeitas = true;
    });

    // The capture cycles, back to back, until the folder is empty and the faults are over.
    int ciclos = 0;
    while ((restantes() > 0 || !falhasFeitas) && segundos() < 1200) {
        if (restantes() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        svc.tmrCapturaTimer();
        ++ciclos;
    }
    anota("folder empty");
    falhas.join();
    svc.ServiceStop();
    ASSERT_EQ(erroDasFalhas, "");
    ASSERT_EQ(restantes(), 0) << "files still in the folder after 20 minutes";
    const double duracao = segundos();
    for (int n = 1; n <= 3; ++n) cluster.Falha("wait-synced", n);

    // Every node holds the same rows.
    const std::string contagens =
        "select (select count(*) from lumbra_dados.mntr_arq_receiver) as descricoes,"
        " (select count(*) from lumbra_dados.mntr_arq_anexos) as conteudos,"
        " (select count(*) from lumbra_dados.mntr_arq_anexos a where not exists"
        "  (select 1 from lumbra_dados.mntr_arq_receiver r where r.reg=a.reg)) as conteudos_sem_descricao,"
        " (select count(*) from lumbra_dados.mntr_arq_receiver r where not exists"
        "  (select 1 from lumbra_dados.mntr_arq_anexos a where a.reg=r.reg)) as descricoes_sem_conteudo";
    const auto noUm = AdminSelect(contagens, cluster.nos.at(0));
    for (const MariaDbServer& no : cluster.nos) {
        // A node that just joined may still be applying what it missed.
        auto deste = AdminSelect(contagens, no);
        for (int i = 0; i < 600 && deste != noUm; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            deste = AdminSelect(contagens, no);
        }
        EXPECT_EQ(deste, noUm) << "node on port " << no.port;
    }
    EXPECT_EQ(noUm.at(0).at("conteudos_sem_descricao"), "0");
    EXPECT_EQ(noUm.at(0).at("descricoes_sem_conteudo"), "0");

    // Each file is there, byte for byte; at most one sent twice per fault (two faults).
    std::map<std::string, int> vezes;
    std::size_t diferentes = 0;
    Connection no1(AdminSettings("", cluster.nos.at(0)));
    Query q(no1);
    q.SetSQL({"select r.nome_arq_orig,a.arquivo from lumbra_dados.mntr_arq_receiver r",
              "join lumbra_dados.mntr_arq_anexos a on a.reg=r.reg"});
    for (q.Open(); !q.Eof(); q.Next()) {
        const std::string nome = q.FieldAsText("nome_arq_orig");
        ++vezes[nome];
        const auto esperado = conteudos.find(nome);
        diferentes += esperado == conteudos.end() || esperado->second != q.FieldAsText("arquivo");
    }
    int perdidos = 0, duplicados = 0, maisDeDuas = 0;
    for (const auto& [nome, conteudo] : conteudos) {
        const int n = vezes.count(nome) ? vezes[nome] : 0;
        perdidos += n == 0;
        duplicados += n > 1 ? n - 1 : 0;
        maisDeDuas += n > 2;
    }
    EXPECT_EQ(perdidos, 0);
    EXPECT_EQ(diferentes, 0u);
    EXPECT_LE(duplicados, 2);
    EXPECT_EQ(maisDeDuas, 0);

    int repeticoes = 0, adiamentos = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind("LMSrv", 0) != 0) continue;
        for (const std::string& linha : ReadTextLines(e.path())) {
            repeticoes += linha.find("Transacao interrompida pelo servidor, repetindo") != std::string::npos;
            adiamentos += linha.find("envio adiado para o proximo ciclo") != std::string::npos;
        }
    }
    std::ostringstream relato;
    relato << "Galera: " << total << " files in " << duracao << " s (" << total / duracao << " files/s), " << ciclos
           << " cycles; " << perdidos << " lost, " << duplicados << " sent twice, " << diferentes
           << " with other content; transactions run again: " << repeticoes << "; runs put off to the next cycle: "
           << adiamentos << "\n";
    for (const std::string& linha : linhaDoTempo) relato << "  " << linha << "\n";
    std::printf("%s", relato.str().c_str());
    RecordProperty("relato", relato.str());
}

}  // namespace
}  // namespace lumbra::test
