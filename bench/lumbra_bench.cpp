// Speed and memory of the publishing road, measured against the private MariaDB of bench/run.sh.
//
//   lumbra_bench publish DIR ENVFILE   2,000 files of 10 KB published by ProcessaPublicar, and the
//                                      same two inserts per file by a bare MySQL C API loop
//   lumbra_bench search DIR            100,000 files under a company folder against a processed
//                                      list of 1,000,000 entries: load, search and a bare walk
//   lumbra_bench upload DIR ENVFILE    one 512 MB file uploaded; the process's peak memory
//
// Each prints its figures; run.sh prints them all. Times are wall-clock on this machine.

#include "bench/BenchComum.h"
#include "common/Database.h"
#include "common/TextCodec.h"
#include "common/platform/FileListing.h"
#include "service/FileSearch.h"
#include "service/SrvPublicar.h"
#include "service/uLumbra.h"
#include "service/uPublicaArq.h"

#include <mysql.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumbra;
namespace fs = std::filesystem;
using namespace lumbra::bench;

namespace {

void Limpa(const std::map<std::string, std::string>& env) {
    Connection admin(Conta(env, "monitor", true));
    admin.ExecScript("delete from mntr_arq_anexos; delete from mntr_arq_receiver; delete from mntr_log_dokrel", "limpar");
}

std::unique_ptr<TLMSvc> Servico(const fs::path& folder, const std::map<std::string, std::string>& env,
                                const std::vector<std::string>& records) {
    fs::create_directories(folder);
    std::vector<std::string> lines = {"|cfg|servername|127.0.0.1|", "|cfg|loginuser|bench@exemplo.com.br|",
                                      "|cfg|passuser|x|", "|cfg|sendfiles|1000000|"};
    lines.insert(lines.end(), records.begin(), records.end());
    WriteTextFileAtomic(folder / "LMPub.dat", lines);
    TLMSvc::Ambiente ambiente;
    ambiente.programa = folder / "lumbra";
    if (!env.empty()) {
        ambiente.instalacao.dbUser = env.at("LUMBRA_TEST_DB_SVC_USER");
        ambiente.instalacao.dbPassword = env.at("LUMBRA_TEST_DB_SVC_PASSWORD");
        ambiente.instalacao.dbPort = static_cast<unsigned>(std::stoul(env.at("LUMBRA_TEST_DB_PORT")));
    }
    auto svc = std::make_unique<TLMSvc>(std::move(ambiente), TLMSvc::Tarefas{});
    svc->pCaminhoEXE = folder.string() + "/";
    svc->CarregaConfigSistema();
    ConnectionSettings s;
    if (!env.empty()) s = Conta(env, "monitor", false);
    svc->DBMonitor.SetSettings(s);
    return svc;
}

// The same two inserts per file on one connection, statements prepared once: the floor for any
// client of this server.
double LacoMinimo(const std::map<std::string, std::string>& env, const std::vector<fs::path>& files) {
    MYSQL* m = mysql_init(nullptr);
    auto s = Conta(env, "monitor", false);
    if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), "monitor", s.port, nullptr, 0))
        throw std::runtime_error(mysql_error(m));
    MYSQL_STMT* anexo = mysql_stmt_init(m);
    MYSQL_STMT* recebido = mysql_stmt_init(m);
    const char* a = "insert into mntr_arq_anexos (reg,arquivo) values (?,?)";
    const char* r = "insert into mntr_arq_receiver (reg,nome_arq_orig,camnh_absol_orig,tamanho_arq,usuario_orig,cnpj_orig,"
                    "data_envio,data_recepcao,cod_inst_skrel) values (?,?,?,?,?,?,now(),now(),?)";
    mysql_stmt_prepare(anexo, a, std::strlen(a));
    mysql_stmt_prepare(recebido, r, std::strlen(r));
    auto start = Clock::now();
    std::vector<char> buffer(64 * 1024);
    int n = 0;
    for (const fs::path& file : files) {
        std::string digits = std::to_string(n++);
        std::string reg = "BENCH" + std::string(25 - digits.size(), '0') + digits;
        std::string name = file.filename().string(), path = file.string(), user = "bench", cnpj = "12345678000190", inst = "";
        double size = static_cast<double>(fs::file_size(file));
        unsigned long lens[7] = {reg.size(), name.size(), path.size(), 0, user.size(), cnpj.size(), inst.size()};
        MYSQL_BIND pa[2]{};
        pa[0].buffer_type = MYSQL_TYPE_STRING;
        pa[0].buffer = reg.data();
        pa[0].buffer_length = lens[0];
        pa[0].length = &lens[0];
        pa[1].buffer_type = MYSQL_TYPE_LONG_BLOB;
        mysql_stmt_bind_param(anexo, pa);
        std::ifstream in(file, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            mysql_stmt_send_long_data(anexo, 1, buffer.data(), static_cast<unsigned long>(in.gcount()));
        if (mysql_stmt_execute(anexo)) throw std::runtime_error(mysql_stmt_error(anexo));
        MYSQL_BIND pr[7]{};
        std::string* texts[7] = {&reg, &name, &path, nullptr, &user, &cnpj, &inst};
        for (int i = 0; i < 7; ++i) {
            if (i == 3) {
                pr[i].buffer_type = MYSQL_TYPE_DOUBLE;
                pr[i].buffer = &size;
                continue;
            }
            pr[i].buffer_type = MYSQL_TYPE_STRING;
            pr[i].buffer = texts[i]->data();
            pr[i].buffer_length = lens[i];
            pr[i].length = &lens[i];
        }
        mysql_stmt_bind_param(recebido, pr);
        if (mysql_stmt_execute(recebido)) throw std::runtime_error(mysql_stmt_error(recebido));
    }
    double seconds = Segundos(start);
    mysql_stmt_close(anexo);
    mysql_stmt_close(recebido);
    mysql_close(m);
    return seconds;
}

int Publica(const fs::path& dir, const std::string& envFile) {
    auto env = LeEnv(envFile);
    const int count = 2000;
    fs::path company = dir / "empresa";
    fs::create_directories(company);
    std::string content(10 * 1024, 'x');
    randombytes_buf(content.data(), content.size());
    std::vector<fs::path> files;
    // Written an hour ago: files that a program is still saving wait for the next cycle.
    const timespec hora[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (int i = 0; i < count; ++i) {
        files.push_back(company / ("nota" + std::to_string(100000 + i) + ".xml"));
        std::ofstream(files.back(), std::ios::binary) << content;
        utimensat(AT_FDCWD, files.back().c_str(), hora, 0);
    }
    // Five rounds, each the bare loop then ours, back to back: the ratio of each round compares
    // the two under the same load of the machine; the median of the five is reported.
    double laco = 1e9, nosso = 1e9;
    std::vector<double> razoes;
    for (int round = 0; round < 5; ++round) {
        Limpa(env);
        double l = LacoMinimo(env, files);
        Limpa(env);
        auto svc = Servico(dir / "app", env, {"|publicar|12345678000190|\"" + company.string() + "/*.xml\"|0|"});
        svc->pArqProcessados.Add("...");
        auto start = Clock::now();
        ProcessaPublicar(svc->Contexto());
        double o = Segundos(start);
        if (svc->pArqProcessados.Count() != count + 1) {
            std::cerr << "publicados " << svc->pArqProcessados.Count() - 1 << " de " << count << "\n";
            return 1;
        }
        laco = std::min(laco, l);
        nosso = std::min(nosso, o);
        razoes.push_back(l / o);
    }
    std::sort(razoes.begin(), razoes.end());
    std::printf("publish: %d files of 10 KB\n", count);
    std::printf("  ProcessaPublicar : %7.2f s  %8.1f files/s (best of 5)\n", nosso, count / nosso);
    std::printf("  bare C API loop  : %7.2f s  %8.1f files/s (best of 5)\n", laco, count / laco);
    std::printf("  ratio (ours / bare loop, target >= 0.9): median %.2f of", razoes[2]);
    for (double r : razoes) std::printf(" %.2f", r);
    std::printf("\n");
    // The bare loop commits each insert on its own; ours commits both rows of a file at once.
    if (razoes[2] > 1.0)
        std::printf("  ours is faster than the bare loop: one commit per file against its two\n");
    return 0;
}

// Names and last-write times of every file below a folder, and nothing else.
void PercorreNu(const std::string& folder, std::vector<std::pair<std::string, timespec>>& out) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        struct stat st{};
        if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;
        std::string path = folder + "/" + e->d_name;
        if (S_ISDIR(st.st_mode)) PercorreNu(path, out);
        else out.emplace_back(std::move(path), st.st_mtim);
    }
    closedir(d);
}

// Builds the tree and LMPub.log; run in a child process so that its memory is not counted.
void PreparaProcura(const fs::path& dir) {
    const int files = 100000, entries = 1000000;
    fs::path company = dir / "empresa";
    std::printf("search: building %d files and a list of %d entries...\n", files, entries);
    std::fflush(stdout);
    std::vector<std::string> list;
    list.reserve(entries);
    for (int i = 0; i < files; ++i) {
        fs::path sub = company / ("ano" + std::to_string(2000 + i / 10000)) / ("mes" + std::to_string(i / 1000 % 10));
        if (i % 1000 == 0) fs::create_directories(sub);
        fs::path file = sub / ("nota-fiscal-eletronica-" + std::to_string(i) + ".xml");
        int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ::close(fd);
        // Half of the files are already processed.
        std::uint64_t size = 0;
        std::chrono::system_clock::time_point written;
        if (i % 2 == 0 && ConsultaArquivo(file.string(), size, written))
            list.push_back(file.string() + "|" + DigitosDataHora(written));
    }
    for (int i = static_cast<int>(list.size()); i < entries; ++i)
        list.push_back(company.string() + "/antigos/nota-fiscal-eletronica-antiga-" + std::to_string(i) + ".xml|25032017140509");
    fs::path app = dir / "app";
    fs::create_directories(app);
    WriteTextFileAtomic(app / "LMPub.log", list);
}

int Procura(const fs::path& dir) {
    fs::path company = dir / "empresa";
    fs::path app = dir / "app";
    pid_t child = fork();
    if (child == 0) {
        PreparaProcura(dir);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    auto logSize = fs::file_size(app / "LMPub.log");
    long baseKb = PicoMemoriaKb();

    auto svc = Servico(app, {}, {});
    auto start = Clock::now();
    svc->pArqProcessados.Load(app / "LMPub.log");
    double load = Segundos(start);

    // Best of three, alternating, so that neither side profits alone from a warm cache.
    double search = 1e9, walk = 1e9;
    std::size_t foundCount = 0, walkedCount = 0;
    for (int round = 0; round < 3; ++round) {
        start = Clock::now();
        auto found = svc->ProcuraArquivos(company.string() + "/*.xml");
        search = std::min(search, Segundos(start));
        foundCount = found.size();

        start = Clock::now();
        std::vector<std::pair<std::string, timespec>> bare;
        PercorreNu(company.string(), bare);
        walk = std::min(walk, Segundos(start));
        walkedCount = bare.size();
    }

    start = Clock::now();
    svc->pArqProcessados.Add("nova|1");
    svc->SalvaProcessados();
    double save = Segundos(start);
    long peakKb = PicoMemoriaKb();

    std::printf("search: %zu files found new of %zu walked; LMPub.log %.1f MB\n", foundCount, walkedCount, logSize / 1e6);
    std::printf("  load LMPub.log          : %6.2f s\n", load);
    std::printf("  search and filter       : %6.2f s (best of 3)\n", search);
    std::printf("  bare walk (names, times): %6.2f s (best of 3)\n", walk);
    std::printf("  ratio search / bare walk (target <= 2): %.2f\n", search / walk);
    std::printf("  save LMPub.log          : %6.2f s\n", save);
    std::printf("  peak memory %.1f MB (before loading %.1f MB); limit 2.5 x LMPub.log + 50 MB = %.1f MB\n",
                peakKb / 1024.0, baseKb / 1024.0, 2.5 * logSize / 1048576.0 + 50);
    return 0;
}

int Envia(const fs::path& dir, const std::string& envFile) {
    auto env = LeEnv(envFile);
    fs::create_directories(dir);
    fs::path big = dir / "grande.bin";
    {
        std::ofstream out(big, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        randombytes_buf(chunk.data(), chunk.size());
        for (int i = 0; i < 512; ++i) out << chunk;
    }
    Limpa(env);
    auto svc = Servico(dir / "app", env, {});
    long before = PicoMemoriaKb();
    auto start = Clock::now();
    bool ok = PublicaArquivo(svc->Contexto(), "", big.string(), "12345678000190");
    double seconds = Segundos(start);
    long peak = PicoMemoriaKb();
    fs::remove(big);
    std::printf("upload: 512 MB file %s in %.1f s; peak memory %.1f MB (before %.1f MB), target < 64 MB\n",
                ok ? "sent" : "FAILED", seconds, peak / 1024.0, before / 1024.0);
    Limpa(env);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    std::string what = argc > 1 ? argv[1] : "";
    try {
        if (what == "publish" && argc == 4) return Publica(argv[2], argv[3]);
        if (what == "search" && argc == 3) return Procura(argv[2]);
        if (what == "upload" && argc == 4) return Envia(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "uso: lumbra_bench publish DIR ENVFILE | search DIR | upload DIR ENVFILE\n";
    return 2;
}
