// The updater's download of a large service program, measured against the private MariaDB of
// bench/run.sh. Two steps, each its own process so that its peak memory is its own:
//
//   lmupd_bench publica DIR ENVFILE MB   a program of MB megabytes (this program's own file,
//                                        which carries the version note, padded with random
//                                        bytes) published by lmadmin publicar-versao under a
//                                        key pair of lmadmin gerar-chaves
//   lmupd_bench baixa DIR ENVFILE        the updater's download of that version into
//                                        DIR/lumbra.new (from its parts) and the check of its
//                                        signature; time and peak memory

#include "admin/Admin.h"
#include "bench/BenchComum.h"
#include "common/AssinaturaVersao.h"
#include "common/Database.h"
#include "common/Rotinas.h"
#include "common/VersaoArquivo.h"
#include "common/platform/ProgramPath.h"
#include "common/platform/ServiceManager.h"
#include "updater/uLMUpd.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/resource.h>

using namespace lumbra;
namespace fs = std::filesystem;
using namespace lumbra::bench;

namespace {

int Publica(const fs::path& dir, const std::string& envFile, unsigned long megabytes) {
    const auto env = LeEnv(envFile);
    fs::create_directories(dir);
    const fs::path programa = dir / "programa.bin";
    {
        std::ifstream proprio(ProgramFileForReading(), std::ios::binary);
        std::ofstream out(programa, std::ios::binary);
        out << proprio.rdbuf();
        std::string pedaco(1 << 20, '\0');
        while (static_cast<unsigned long>(out.tellp()) < megabytes << 20) {
            randombytes_buf(pedaco.data(), pedaco.size());
            out.write(pedaco.data(), static_cast<std::streamsize>(
                                         std::min<unsigned long>(pedaco.size(), (megabytes << 20) - static_cast<unsigned long>(out.tellp()))));
        }
    }
    const std::string versao = SoNumeros(VersaoArquivo(programa));
    Connection admin(Conta(env, "sped0000", true));
    admin.ExecScript("delete from lmvers; delete from lmvers_partes", "limpar");
    // Published as the firm publishes: lmadmin's key pair and its publicar-versao.
    auto lmadmin = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--host", env.at("LUMBRA_TEST_DB_HOST"), "--port", env.at("LUMBRA_TEST_DB_PORT"), "--user",
                                 env.at("LUMBRA_TEST_DB_ADMIN_USER")});
        std::istringstream in;
        std::ostringstream out, err;
        if (admin::RunAdmin(args, {in, out, err, false}, env.at("LUMBRA_TEST_DB_ADMIN_PASSWORD")) != 0)
            throw std::runtime_error(err.str());
        return out.str();
    };
    const fs::path secreta = dir / "chave.secreta";
    fs::remove(secreta);
    const std::string chaves = lmadmin({"gerar-chaves", "--chave-secreta", secreta.string()});
    const auto at = chaves.find("update.publickey=");
    std::ofstream(dir / "chave.pub") << chaves.substr(at + 17, chaves.find('\n', at) - at - 17) << "\n";
    const auto inicio = Clock::now();
    lmadmin({"publicar-versao", "--versao", versao, "--programa", programa.string(), "--chave-secreta", secreta.string()});
    std::printf("update: lmadmin published version %s, %lu MB, in %.1f s\n", versao.c_str(), megabytes, Segundos(inicio));
    return 0;
}

int Baixa(const fs::path& dir, const std::string& envFile) {
    const auto env = LeEnv(envFile);
    // The download never reaches the service manager; a manager is still required by the updater.
    const std::unique_ptr<ServiceManager> servicos = CriaServiceManagerDoSistema();
    TfrmPrincipal::Ambiente ambiente;
    ambiente.programa = dir / "app" / "lmupd";
    fs::create_directories(ambiente.programa.parent_path());
    ambiente.servicos = servicos.get();
    TfrmPrincipal frm(std::move(ambiente));
    frm.FormCreate();
    frm.DB.SetSettings(Conta(env, kBancoDosProgramas, false));
    frm.pVerDispon = SoNumeros(VersaoArquivo(ProgramFileForReading()));

    const long antes = PicoMemoriaKb();
    const auto inicio = Clock::now();
    const bool baixou = frm.BaixaArquivo();
    const double download = Segundos(inicio);
    const fs::path novo = dir / "app" / "lumbra.new";

    std::string publica;
    std::ifstream(dir / "chave.pub") >> publica;
    Connection admin(Conta(env, "sped0000", true));
    Query q(admin);
    q.SetSQL({"select assinatura from lmvers where versao=:var0"});
    q.BindText(0, frm.pVerDispon);
    q.Open();
    const std::string assinatura = DecodificaBase64(q.FieldAsText("assinatura"), kBytesAssinatura, "Assinatura");
    q.Close();
    const auto inicioConferencia = Clock::now();
    const bool confere = ConfereArquivo(novo, frm.pVerDispon, assinatura,
                                        DecodificaBase64(publica, kBytesChavePublica, "Chave pública"));
    const double conferencia = Segundos(inicioConferencia);
    const long pico = PicoMemoriaKb();
    std::error_code ec;
    const auto tamanho = fs::file_size(novo, ec);
    std::printf("update: updater download of %.0f MB %s in %.1f s, signature %s in %.1f s; "
                "peak memory %.1f MB (before %.1f MB), target < 64 MB\n",
                static_cast<double>(tamanho) / (1 << 20), baixou ? "done" : "FAILED", download,
                confere ? "verified" : "NOT VERIFIED", conferencia, pico / 1024.0, antes / 1024.0);
    fs::remove(novo, ec);
    return baixou && confere && pico < 64 * 1024 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    const std::string what = argc > 1 ? argv[1] : "";
    try {
        if (what == "publica" && argc == 5) return Publica(argv[2], argv[3], std::stoul(argv[4]));
        if (what == "baixa" && argc == 4) return Baixa(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "uso: lmupd_bench publica DIR ENVFILE MB | baixa DIR ENVFILE\n";
    return 2;
}
