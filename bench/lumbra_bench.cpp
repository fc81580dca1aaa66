// Speed and memory of the publishing road, measured against the private MariaDB of bench/run.sh.
//
//   lumbra_bench publish DIR ENVFILE   2,000 files of 10 KB published by ProcessaPublicar, and the
//                                      same two inserts per file by a bare MySQL C API loop
//   lumbra_bench prepare-search DIR    100,000 files of a company and two processed lists of
//                                      1,000,000 entries (with accents, plain ASCII)
//   lumbra_bench search DIR            the loads of both lists beside cat and a plain read into a
//                                      hash set; the search of the company against the list with
//                                      accents beside a bare walk (in a DIR made by prepare-search)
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
#include <random>
#include <unordered_set>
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

// ---- The office of a busy accounting client: folders named as people name them (accents,
// capitals with accents), electronic-invoice names, entries as the service writes them.

const char* const kEmpresas[] = {
    "Comércio de Alimentos São José Ltda", "Padaria e Confeitaria Pão Dourado", "Farmácia Popular Conceição",
    "Distribuidora Irmãos Araújo", "Auto Peças Ribeirão Preto", "Construções e Incorporações Guaíba",
    "Açougue e Mercearia Três Corações", "Transportes Rodoviários Itajaí", "ÓTICA VISÃO ÚNICA ME",
    "ÁGUA MINERAL CRISTALINA", "Papelaria União", "Serralheria Fênix", "Clínica Odontológica Sorriso",
    "Indústria de Móveis Catarinense", "Eletrônica Avenida", "Laticínios Serra Azul",
    "Supermercado Econômico", "Associação dos Produtores Rurais", "Escola de Educação Infantil Criança Feliz",
    "Cerâmica Santa Luzia", "Posto de Combustíveis Estrela", "Hotel Pousada Maré Mansa",
};
const char* const kTipos[] = {"NF-e Recebidas", "NF-e Emitidas", "Notas de Serviço", "Conhecimentos de Transporte"};
const char* const kMeses[] = {"01 - Janeiro", "02 - Fevereiro", "03 - Março",    "04 - Abril",
                              "05 - Maio",    "06 - Junho",     "07 - Julho",    "08 - Agosto",
                              "09 - Setembro", "10 - Outubro",  "11 - Novembro", "12 - Dezembro"};
constexpr const char* kEmpresaDaBusca = "Empresa Ação Comércio Ltda";

// An invoice's access key: state, year and month, issuer's CNPJ, model, series, number, type,
// random code, check digit.
std::string ChaveNFe(std::mt19937_64& rng, int ano, int mes, long numero) {
    char key[64];
    std::snprintf(key, sizeof key, "35%02d%02d%014llu55001%09ld1%08llu%01llu", ano % 100, mes,
                  static_cast<unsigned long long>(rng() % 100000000000000ull), numero % 1000000000,
                  static_cast<unsigned long long>(rng() % 100000000ull), static_cast<unsigned long long>(rng() % 10));
    return key;
}

std::string PastaDoMes(const fs::path& base, const std::string& empresa, const char* tipo, int ano, int mes) {
    return (base / empresa / tipo / std::to_string(ano) / kMeses[mes - 1]).string();
}

// Windows-1252 with CR LF, one entry a line, as the service writes LMPub.log.
class EscritorLista {
public:
    explicit EscritorLista(const fs::path& file) : out_(file, std::ios::binary) {
        if (!out_) throw std::runtime_error("cannot create " + file.string());
    }
    void Entrada(const std::string& utf8) {
        buffer_ += Utf8ToCp1252(utf8);
        buffer_ += "\r\n";
        if (buffer_.size() > (1u << 20)) Esvazia();
    }
    ~EscritorLista() { Esvazia(); }

private:
    void Esvazia() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
    std::ofstream out_;
    std::string buffer_;
};

constexpr int kArquivosDaBusca = 100000, kEntradas = 1000000;

// The 100,000 files of one company (half of them already processed) and two lists of a million
// entries: the realistic one with accents, and a plain ASCII one whose entries name no file of the
// tree. Run in a child process so that its memory is not counted.
void PreparaProcura(const fs::path& dir) {
    std::printf("search: building %d files and two lists of %d entries...\n", kArquivosDaBusca, kEntradas);
    std::fflush(stdout);
    std::mt19937_64 rng(20170325);
    fs::create_directories(dir);
    const fs::path empresas = dir / "empresas";
    // Written over the last five years, each at its own moment, and at least an hour ago: the
    // service leaves files that a program may still be saving.
    const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    {
        EscritorLista lista(dir / "lista-acentos.log");
        int feitas = 0;
        std::string criada;
        for (int i = 0; i < kArquivosDaBusca; ++i) {
            int ano = 2015 + i / 10000, mes = 1 + i / 834 % 12;
            std::string pasta = PastaDoMes(empresas, kEmpresaDaBusca, kTipos[0], ano, mes);
            if (pasta != criada) fs::create_directories(criada = pasta);
            std::string file = pasta + "/NFe" + ChaveNFe(rng, ano, mes, i) + "-procNFe.xml";
            int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0) throw std::runtime_error("cannot create " + file);
            const auto escrito = agora - std::chrono::hours(1) - std::chrono::seconds(rng() % (5 * 365 * 86400));
            const std::time_t t = std::chrono::system_clock::to_time_t(escrito);
            const timespec tempos[2] = {{t, 0}, {t, 0}};
            ::futimens(fd, tempos);
            ::close(fd);
            if (i % 2 == 0) {
                lista.Entrada(file + "|" + DigitosDataHora(escrito));
                ++feitas;
            }
        }
        for (long i = feitas; i < kEntradas; ++i) {
            int ano = 2010 + static_cast<int>(rng() % 15), mes = 1 + static_cast<int>(rng() % 12);
            const char* empresa = kEmpresas[rng() % std::size(kEmpresas)];
            const char* tipo = kTipos[rng() % std::size(kTipos)];
            char quando[16];
            std::snprintf(quando, sizeof quando, "%02d%02d%04d%02d%02d%02d", 1 + static_cast<int>(rng() % 28), mes, ano,
                          static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
            lista.Entrada(PastaDoMes(empresas, empresa, tipo, ano, mes) + "/NFe" + ChaveNFe(rng, ano, mes, i) +
                          "-procNFe.xml|" + quando);
        }
    }
    EscritorLista ascii(dir / "lista-ascii.log");
    for (long i = 0; i < kEntradas; ++i)
        ascii.Entrada((dir / "empresa-antiga" / "antigos").string() + "/nota-fiscal-eletronica-antiga-" + std::to_string(i) +
                      ".xml|25032017140509");
}

int PreparaProcuraEmFilho(const fs::path& dir) {
    pid_t child = fork();
    if (child == 0) {
        try {
            PreparaProcura(dir);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Wall-clock and processor seconds of one piece of work.
struct Tempo {
    double parede = 0, cpu = 0;
};

template <class F>
Tempo Mede(F&& work, int quem = RUSAGE_SELF) {
    const auto start = Clock::now();
    const double cpu = SegundosDeCpu(quem);
    work();
    return {Segundos(start), SegundosDeCpu(quem) - cpu};
}

// The floors of a load: the bytes read by cat, and a plain C++ read of the lines into a hash set.
Tempo LeituraCat(const fs::path& file) {
    return Mede(
        [&] {
            std::string command = "cat '" + file.string() + "' >/dev/null";
            if (std::system(command.c_str()) != 0) throw std::runtime_error("cat failed");
        },
        RUSAGE_CHILDREN);
}

Tempo LeituraConjunto(const fs::path& file, std::size_t& count) {
    return Mede([&] {
        std::unordered_set<std::string> set;
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            set.insert(std::move(line));
        }
        count = set.size();
    });
}

Tempo LeituraNossa(const fs::path& file, std::size_t& count) {
    ProcessedList list;
    Tempo t = Mede([&] { list.Load(file); });
    count = list.Count();
    return t;
}

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Serie {
    std::vector<Tempo> tempos;
    double Parede() const {
        std::vector<double> v;
        for (const Tempo& t : tempos) v.push_back(t.parede);
        return Mediana(v);
    }
    double Cpu() const {
        std::vector<double> v;
        for (const Tempo& t : tempos) v.push_back(t.cpu);
        return Mediana(v);
    }
};

struct Medidas {
    Serie cat, conjunto, nossa;
};

// Three rounds, each the two floors and ours back to back, so that the three are compared under
// the same load of the machine.
Medidas MedeCarga(const fs::path& file) {
    Medidas m;
    for (int round = 0; round < 3; ++round) {
        std::size_t a = 0, b = 0;
        m.cat.tempos.push_back(LeituraCat(file));
        m.conjunto.tempos.push_back(LeituraConjunto(file, a));
        m.nossa.tempos.push_back(LeituraNossa(file, b));
        if (a != b) throw std::runtime_error("the hash set and the list count different entries");
    }
    return m;
}

void ImprimeCarga(const char* nome, const fs::path& file, const Medidas& m, bool meta) {
    std::printf("  load of %s (%.1f MB), medians of 3 rounds, wall clock (processor):\n", nome,
                static_cast<double>(fs::file_size(file)) / 1e6);
    std::printf("    cat                            : %6.3f s (%.3f s)\n", m.cat.Parede(), m.cat.Cpu());
    std::printf("    plain C++ read into a hash set : %6.3f s (%.3f s)\n", m.conjunto.Parede(), m.conjunto.Cpu());
    std::printf("    ProcessedList::Load            : %6.3f s (%.3f s); rounds", m.nossa.Parede(), m.nossa.Cpu());
    for (const Tempo& t : m.nossa.tempos) std::printf(" %.3f", t.parede);
    std::printf("\n    ours / hash set: %.3f; ours / cat: %.1f\n", m.nossa.Parede() / m.conjunto.Parede(),
                m.nossa.Parede() / m.cat.Parede());
    if (meta) std::printf("    goal <= 0.5 s: %s\n", m.nossa.Parede() <= 0.5 ? "met" : "NOT MET");
}

struct MedidasProcura {
    Serie walk, search;
    std::vector<double> razoes, razoesCpu;  // search / walk of each round
    std::size_t encontrados = 0, percorridos = 0;
};

// The search of the company's folder against the loaded list, beside the bare walk of the same
// folder: one round of each first, not counted, so that both start from the same warm caches;
// then rounds with the two back to back, which of them goes first alternating, so that neither
// profits alone from what the other left in the caches. Each round's ratio compares the two
// under the same load of the machine.
constexpr int kRodadasDaProcura = 9;

MedidasProcura MedeProcura(TLMSvc& svc, const std::string& company) {
    MedidasProcura m;
    for (int round = -1; round < kRodadasDaProcura; ++round) {
        Tempo w, s;
        auto anda = [&] {
            w = Mede([&] {
                std::vector<std::pair<std::string, timespec>> bare;
                PercorreNu(company, bare);
                m.percorridos = bare.size();
            });
        };
        auto procura = [&] { s = Mede([&] { m.encontrados = svc.ProcuraArquivos(company + "/*.xml").size(); }); };
        if (round % 2 == 0) {
            anda();
            procura();
        } else {
            procura();
            anda();
        }
        if (round < 0) continue;
        m.walk.tempos.push_back(w);
        m.search.tempos.push_back(s);
        m.razoes.push_back(s.parede / w.parede);
        m.razoesCpu.push_back(s.cpu / w.cpu);
    }
    return m;
}

int Procura(const fs::path& dir) {
    if (!fs::exists(dir / "lista-acentos.log")) {
        std::fprintf(stderr, "search: no lists in %s: run lumbra_bench prepare-search first\n", dir.c_str());
        return 1;
    }
    const fs::path acentos = dir / "lista-acentos.log", ascii = dir / "lista-ascii.log";
    const std::string company = (dir / "empresas" / kEmpresaDaBusca).string();

    Medidas cargaAcentos = MedeCarga(acentos);
    Medidas cargaAscii = MedeCarga(ascii);

    auto svc = Servico(dir / "app", {}, {});
    svc->pArqProcessados.Load(acentos);
    const auto [walk, search, razoes, razoesCpu, foundCount, walkedCount] = MedeProcura(*svc, company);

    std::printf("search: %d files of one company; lists of %d entries\n", kArquivosDaBusca, kEntradas);
    ImprimeCarga("the list with accents", acentos, cargaAcentos, true);
    ImprimeCarga("the plain ASCII list", ascii, cargaAscii, false);
    std::printf("  search of %zu files against the list with accents (%zu new), medians of %d rounds after one not counted:\n",
                walkedCount, foundCount, kRodadasDaProcura);
    std::printf("    bare walk (names, times)       : %6.3f s (%.3f s)\n", walk.Parede(), walk.Cpu());
    std::printf("    ProcuraArquivos                : %6.3f s (%.3f s)\n", search.Parede(), search.Cpu());
    std::printf("    ratio search / bare walk: wall clock %.2f (rounds", Mediana(razoes));
    for (double r : razoes) std::printf(" %.2f", r);
    std::printf("), processor %.2f (rounds", Mediana(razoesCpu));
    for (double r : razoesCpu) std::printf(" %.2f", r);
    std::printf(")\n    goal <= 1.2: wall clock %s, processor %s\n", Mediana(razoes) <= 1.2 ? "met" : "NOT MET",
                Mediana(razoesCpu) <= 1.2 ? "met" : "NOT MET");
    // Two lines of the goals' summary that run.sh prints after the cycles' memory.
    if (FILE* resumo = std::fopen((dir / "resumo.txt").c_str(), "w")) {
        std::fprintf(resumo,
                     "  load of the 1M-entry list with accents (%.1f MB)   : %.3f s | floors: cat %.3f s, plain read into a hash set %.3f s"
                     " | goal <= 0.5 s: %s\n",
                     static_cast<double>(fs::file_size(acentos)) / 1e6, cargaAcentos.nossa.Parede(), cargaAcentos.cat.Parede(),
                     cargaAcentos.conjunto.Parede(), cargaAcentos.nossa.Parede() <= 0.5 ? "met" : "NOT MET");
        std::fprintf(resumo,
                     "  search of %zu files against the 1M-entry list   : %.2f x the bare walk (%.3f s against %.3f s; processor %.2f x)"
                     " | goal <= 1.2: %s\n",
                     walkedCount, Mediana(razoes), search.Parede(), walk.Parede(), Mediana(razoesCpu),
                     Mediana(razoes) <= 1.2 ? "met" : "NOT MET");
        std::fclose(resumo);
    }
    if (foundCount != static_cast<std::size_t>(kArquivosDaBusca / 2)) {
        std::fprintf(stderr, "expected %d new files, found %zu\n", kArquivosDaBusca / 2, foundCount);
        return 1;
    }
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
        if (what == "prepare-search" && argc == 3) return PreparaProcuraEmFilho(argv[2]);
        if (what == "search" && argc == 3) return Procura(argv[2]);
        if (what == "upload" && argc == 4) return Envia(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "uso: lumbra_bench publish DIR ENVFILE | prepare-search DIR | search DIR | upload DIR ENVFILE\n";
    return 2;
}
