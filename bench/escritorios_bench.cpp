// Many offices publishing at once against one server and against a Galera cluster behind haproxy,
// side by side (bench/run.sh escritorios starts both).
//
//   escritorios_bench DIR SERVER_ENV [CLUSTER_ENV] [SECONDS]
//
// For N = 1, 10, 50 and 100 offices, each office is a thread with its own service object, its own
// connection (TLS, verified) and its own company, sending files of 10 to 200 KB with the service's
// own upload (EnviaArquivo in a batch without autocommit, as a publishing run sends) for SECONDS
// (default 10). Printed per run: files per second, MB per second, the median and the 99th
// percentile of one file's upload time, the CPU that the server's processes and this program used
// (in cores), the server's disk flushes per commit (all nodes), the transactions run again, the
// files that failed, and the cluster's certification failures and aborts. Then 10 offices sending
// 1 KB files (what a file costs apart from its bytes), and last 100 offices on each target in three
// pairs of runs, the shared account against each office signed in with its own account (lmadmin
// conta-escritorio), to show what keeping offices apart costs: each pair's ratio of files per
// second and their median.

#include "admin/Admin.h"
#include "bench/BenchComum.h"
#include "common/TextCodec.h"
#include "service/uLumbra.h"
#include "service/uPublicaArq.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace lumbra;
using namespace lumbra::bench;
namespace fs = std::filesystem;

namespace {

struct Alvo {
    std::string nome;
    std::map<std::string, std::string> env;
    std::vector<fs::path> pids;  // pid files of the server's processes
};

ConnectionSettings ContaTls(const Alvo& alvo, const std::string& database, bool admin) {
    ConnectionSettings s = Conta(alvo.env, database, admin);
    if (auto ca = alvo.env.find("LUMBRA_TEST_DB_CA"); ca != alvo.env.end()) {
        s.tls = "verify";
        s.caFile = ca->second;
    }
    return s;
}

// CPU seconds (user and system) used so far by the server's processes.
double CpuDoServidor(const Alvo& alvo) {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const fs::path& arquivo : alvo.pids) {
        std::ifstream pid(arquivo);
        std::string n;
        pid >> n;
        std::ifstream stat("/proc/" + n + "/stat");
        std::string linha;
        std::getline(stat, linha);
        const auto fim = linha.rfind(')');
        if (fim == std::string::npos) continue;
        std::istringstream campos(linha.substr(fim + 2));
        std::string campo;
        double utime = 0, stime = 0;
        for (int i = 3; campos >> campo; ++i) {
            if (i == 14) utime = std::stod(campo);
            if (i == 15) {
                stime = std::stod(campo);
                break;
            }
        }
        total += (utime + stime) / tick;
    }
    return total;
}

// The server's counters, summed over its nodes (each node flushes its own disk).
std::map<std::string, double> Contadores(const std::vector<ConnectionSettings>& nos) {
    std::map<std::string, double> soma;
    for (const ConnectionSettings& s : nos) {
        Connection db(s);
        Query q(db);
        q.SetSQL({"select variable_name,variable_value from information_schema.global_status",
                  "where variable_name in ('INNODB_DATA_FSYNCS','COM_COMMIT','WSREP_LOCAL_CERT_FAILURES',"
                  "'WSREP_LOCAL_BF_ABORTS')"});
        for (q.Open(); !q.Eof(); q.Next()) soma[q.FieldAsText("variable_name")] += std::stod(q.FieldAsText("variable_value"));
    }
    return soma;
}

std::string Cnpj(int n) {
    char texto[16];
    std::snprintf(texto, sizeof texto, "%014d", 10000000 + n);
    return texto;
}

struct Resultado {
    std::size_t arquivos = 0, falhas = 0, repeticoes = 0;
    double bytes = 0;
    std::vector<double> tempos;  // seconds per file
};

// N offices, each a thread with its own service object, sending files from `pool` for `segundos`.
Resultado Roda(const Alvo& alvo, const fs::path& dir, int n, const std::vector<fs::path>& pool, double segundos,
               const std::vector<std::pair<std::string, std::string>>& contas) {
    std::vector<std::unique_ptr<TLMSvc>> agentes;
    for (int i = 0; i < n; ++i) {
        const fs::path pasta = dir / ("escritorio" + std::to_string(i));
        fs::create_directories(pasta);
        TLMSvc::Ambiente ambiente;
        ambiente.programa = pasta / "lumbra";
        auto svc = std::make_unique<TLMSvc>(std::move(ambiente), TLMSvc::Tarefas{});
        svc->pCaminhoEXE = pasta.string() + "/";
        svc->pLoginUser = "escritorio" + std::to_string(i) + "@bench.com.br";
        svc->pIdComput = "bench-" + std::to_string(i);
        svc->eventos.empresa.pCNPJ = Cnpj(i);
        ConnectionSettings s = ContaTls(alvo, kBancoDosProgramas, false);
        if (!contas.empty()) {
            s.user = contas[static_cast<std::size_t>(i)].first;
            s.password = contas[static_cast<std::size_t>(i)].second;
        }
        s.readWriteTimeoutSec = 60;
        svc->DBMonitor.SetSettings(s);
        svc->DBMonitor.Connect();
        agentes.push_back(std::move(svc));
    }
    std::atomic<bool> parar{false};
    std::mutex junta;
    Resultado total;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            TLMSvc& svc = *agentes[static_cast<std::size_t>(i)];
            const ContextoTarefa contexto = svc.Contexto();
            Resultado meu;
            SemAutocommit lote(svc.DBMonitor);
            for (std::size_t k = static_cast<std::size_t>(i) * 7; !parar; ++k) {
                const fs::path& arquivo = pool[k % pool.size()];
                const auto inicio = Clock::now();
                const ResultadoEnvio r = EnviaArquivo(contexto, "", arquivo.string(), svc.eventos.empresa.pCNPJ);
                if (r == ResultadoEnvio::Enviado) {
                    meu.tempos.push_back(Segundos(inicio));
                    meu.bytes += static_cast<double>(fs::file_size(arquivo));
                    ++meu.arquivos;
                } else {
                    ++meu.falhas;
                }
            }
            std::lock_guard lock(junta);
            total.arquivos += meu.arquivos;
            total.falhas += meu.falhas;
            total.bytes += meu.bytes;
            total.tempos.insert(total.tempos.end(), meu.tempos.begin(), meu.tempos.end());
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(segundos));
    parar = true;
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < n; ++i) {
        const fs::path pasta = dir / ("escritorio" + std::to_string(i));
        for (const auto& e : fs::directory_iterator(pasta)) {
            if (e.path().filename().string().rfind("LMSrv", 0) != 0) continue;
            for (const std::string& linha : ReadTextLines(e.path()))
                total.repeticoes += linha.find("Transacao interrompida pelo servidor, repetindo") != std::string::npos;
        }
        fs::remove_all(pasta);
    }
    return total;
}

void Limpa(const Alvo& alvo) {
    Connection admin(ContaTls(alvo, "", true));
    admin.ExecScript("TRUNCATE TABLE lumbra_dados.mntr_arq_anexos; TRUNCATE TABLE lumbra_dados.mntr_arq_receiver;"
                     "TRUNCATE TABLE lumbra_dados.mntr_log_dokrel",
                     "limpar");
}

// What a run gave, for comparing two runs.
struct Medida {
    double arquivosPorSegundo = 0;
    double p99ms = 0;
};

Medida Imprime(const std::string& alvo, int n, const Resultado& r, double wall, double cpuServidor, double cpuCliente,
               const std::map<std::string, double>& antes, const std::map<std::string, double>& depois) {
    std::vector<double> t = r.tempos;
    std::sort(t.begin(), t.end());
    auto pct = [&](double p) { return t.empty() ? 0.0 : t[std::min(t.size() - 1, static_cast<std::size_t>(p * t.size()))] * 1000; };
    auto delta = [&](const char* k) {
        auto a = antes.find(k), d = depois.find(k);
        return (a == antes.end() || d == depois.end()) ? 0.0 : d->second - a->second;
    };
    const double commits = std::max(1.0, delta("COM_COMMIT"));
    std::printf("escritorios: %-22s %4d %7zu %8.1f %7.1f %8.1f %8.1f %7.2f %7.2f %9.2f %6zu %6zu %6.0f\n", alvo.c_str(), n,
                r.arquivos, static_cast<double>(r.arquivos) / wall, r.bytes / wall / (1 << 20), pct(0.5), pct(0.99),
                cpuServidor / wall, cpuCliente / wall, delta("INNODB_DATA_FSYNCS") / commits, r.repeticoes, r.falhas,
                delta("WSREP_LOCAL_CERT_FAILURES") + delta("WSREP_LOCAL_BF_ABORTS"));
    std::fflush(stdout);
    return {static_cast<double>(r.arquivos) / wall, pct(0.99)};
}

std::vector<ConnectionSettings> Nos(const Alvo& alvo) {
    std::vector<ConnectionSettings> nos;
    const auto portas = alvo.env.find("LUMBRA_GALERA_NODE_PORTS");
    if (portas == alvo.env.end()) return {ContaTls(alvo, "", true)};
    std::istringstream lista(portas->second);
    for (std::string porta; std::getline(lista, porta, ',');) {
        ConnectionSettings s = ContaTls(alvo, "", true);
        s.port = static_cast<unsigned>(std::stoul(porta));
        nos.push_back(s);
    }
    return nos;
}

Medida Mede(const Alvo& alvo, const fs::path& dir, int n, const std::vector<fs::path>& pool, double segundos,
            const std::string& rotulo, const std::vector<std::pair<std::string, std::string>>& contas = {}) {
    Limpa(alvo);
    const auto nos = Nos(alvo);
    const auto antes = Contadores(nos);
    const double cpuServidor = CpuDoServidor(alvo), cpuCliente = SegundosDeCpu();
    const auto inicio = Clock::now();
    const Resultado r = Roda(alvo, dir, n, pool, segundos, contas);
    const double wall = Segundos(inicio);
    return Imprime(rotulo, n, r, wall, CpuDoServidor(alvo) - cpuServidor, SegundosDeCpu() - cpuCliente, antes,
                   Contadores(nos));
}

// Offices signed in with their own accounts: a user, a company and an account per office.
std::vector<std::pair<std::string, std::string>> ContasDosEscritorios(const Alvo& alvo, int n) {
    Connection admin(ContaTls(alvo, "", true));
    std::vector<std::pair<std::string, std::string>> contas;
    for (int i = 0; i < n; ++i) {
        const std::string email = "escritorio" + std::to_string(i) + "@bench.com.br";
        const std::string cpf = std::to_string(10000000000LL + i);
        admin.ExecScript("insert ignore into lumbra_dados.login (email,cpfuser,stacesso,senha) values ('" + email + "','" +
                             cpf + "','A','x');"
                             "insert ignore into lumbra_dados.cad_empresas (cnpj,razaosocial) values ('" + Cnpj(i) +
                             "','Empresa');"
                             "insert ignore into lumbra_dados.cad_acessos (cnpj,idempresa) select '" + cpf +
                             "',id from lumbra_dados.cad_empresas where cnpj='" + Cnpj(i) + "'",
                         "cadastrar");
        const std::string conta = "lmbench" + std::to_string(i);
        std::istringstream senha("senha-" + conta + "\n");
        std::ostringstream out, err;
        const std::vector<std::string> args = {"conta-escritorio", "--conta", conta, "--email", email, "--host",
                                               alvo.env.at("LUMBRA_TEST_DB_HOST"), "--port", alvo.env.at("LUMBRA_TEST_DB_PORT"),
                                               "--user", alvo.env.at("LUMBRA_TEST_DB_ADMIN_USER")};
        if (admin::RunAdmin(args, {senha, out, err, false}, alvo.env.at("LUMBRA_TEST_DB_ADMIN_PASSWORD")) != 0)
            throw std::runtime_error(err.str());
        contas.emplace_back(conta, "senha-" + conta);
    }
    return contas;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    if (argc < 3 || argc > 5) {
        std::cerr << "uso: escritorios_bench DIR SERVER_ENV [CLUSTER_ENV] [SECONDS]\n";
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        fs::create_directories(dir);
        std::vector<Alvo> alvos;
        alvos.push_back({"one server", LeEnv(argv[2]), {fs::path(argv[2]).parent_path() / "pid"}});
        if (argc >= 4 && std::string(argv[3]) != "-") {
            const fs::path base = fs::path(argv[3]).parent_path();
            alvos.push_back({"Galera, 3 nodes+haproxy", LeEnv(argv[3]), {base / "n1/pid", base / "n2/pid", base / "n3/pid"}});
        }
        const std::string duracao = argc == 5 ? argv[4] : "10";
        const double segundos = std::stod(duracao);

        // 64 files of 10 to 200 KB that every office sends in turn, each from its own place.
        std::vector<fs::path> pool;
        std::string bytes(200 * 1024, '\0');
        for (int i = 0; i < 64; ++i) {
            const std::size_t tamanho = 10 * 1024 + static_cast<std::size_t>(i) * (190 * 1024) / 63;
            randombytes_buf(bytes.data(), tamanho);
            pool.push_back(dir / "pool" / ("nota" + std::to_string(i) + ".xml"));
            fs::create_directories(pool.back().parent_path());
            std::ofstream(pool.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(tamanho));
        }
        std::printf("escritorios: %s s per run; files of 10-200 KB (mean 105 KB), one transaction each; CPU in cores "
                    "of this machine (%ld)\n",
                    duracao.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
        std::printf("escritorios: %-22s %4s %7s %8s %7s %8s %8s %7s %7s %9s %6s %6s %6s\n", "target", "N", "files",
                    "files/s", "MB/s", "p50 ms", "p99 ms", "srv CPU", "cli CPU", "fsync/cmt", "retry", "failed",
                    "cert");
        for (int n : {1, 10, 50, 100})
            for (const Alvo& alvo : alvos) Mede(alvo, dir / "agentes", n, pool, segundos, alvo.nome);
        // The same transactions with 1 KB files: what a file costs apart from its bytes.
        std::vector<fs::path> pequenos;
        for (int i = 0; i < 8; ++i) {
            pequenos.push_back(dir / "pool" / ("pequeno" + std::to_string(i) + ".xml"));
            randombytes_buf(bytes.data(), 1024);
            std::ofstream(pequenos.back(), std::ios::binary).write(bytes.data(), 1024);
        }
        for (const Alvo& alvo : alvos)
            Mede(alvo, dir / "agentes", 10, pequenos, segundos, alvo.nome.substr(0, alvo.nome.find(',')) + ", 1 KB files");
        // 100 offices with their own accounts against the shared account, in three pairs of runs whose
        // order alternates (one run after another meets a server in another state): each pair's
        // ratio of files per second, and their median.
        for (const Alvo& alvo : alvos) {
            const auto contas = ContasDosEscritorios(alvo, 100);
            const std::string nome = alvo.nome.substr(0, alvo.nome.find(','));
            std::vector<double> razoes;
            for (int par = 0; par < 3; ++par) {
                Medida compartilhada, proprias;
                auto mede = [&](bool proprio) {
                    (proprio ? proprias : compartilhada) =
                        Mede(alvo, dir / "agentes", 100, pool, segundos, nome + (proprio ? ", own accounts" : ", shared account"),
                             proprio ? contas : std::vector<std::pair<std::string, std::string>>{});
                };
                mede(par % 2 == 1);
                mede(par % 2 == 0);
                razoes.push_back(proprias.arquivosPorSegundo / compartilhada.arquivosPorSegundo);
            }
            std::vector<double> ordenadas = razoes;
            std::sort(ordenadas.begin(), ordenadas.end());
            std::printf("escritorios: %s, 100 offices, own accounts / shared account, files per second: %.2f %.2f %.2f; "
                        "median %.2f\n",
                        nome.c_str(), razoes[0], razoes[1], razoes[2], ordenadas[1]);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
