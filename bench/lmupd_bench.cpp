// The updater's download of a large service program, measured against the private MariaDB of
// bench/run.sh. Two steps, each its own process so that its peak memory is its own:
//
//   lmupd_bench publica DIR ENVFILE MB   a program of MB megabytes (this program's own file,
//                                        which carries the version note, padded with random
//                                        bytes) signed and published as lmvers row 1001
//   lmupd_bench baixa DIR ENVFILE [MB]   the updater's download of that row into DIR/lumbra.new
//                                        (in pieces of MB megabytes, the updater's own size when
//                                        not given) and the check of its signature; time and peak
//                                        memory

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
    const ParDeChaves chaves = GeraParDeChaves();
    std::ofstream(dir / "chave.pub") << chaves.publica << "\n";
    Connection admin(Conta(env, "sped0000", true));
    admin.ExecScript("delete from lmvers", "limpar");
    Query q(admin);
    q.SetSQL({"insert into lmvers (versao,arquivo,assinatura) values (:var0,:var1,:var2)"});
    q.BindText(0, versao);
    q.BindBlobFile(1, programa);
    q.BindText(2, AssinaArquivo(programa, versao, chaves.secreta));
    q.ExecSQL();
    std::printf("update: published version %s, %lu MB\n", versao.c_str(), megabytes);
    return 0;
}

int Baixa(const fs::path& dir, const std::string& envFile, std::size_t pedacoMb) {
    const auto env = LeEnv(envFile);
    // The download never reaches the service manager; a manager is still required by the updater.
    const std::unique_ptr<ServiceManager> servicos = CriaServiceManagerDoSistema();
    TfrmPrincipal::Ambiente ambiente;
    ambiente.programa = dir / "app" / "lmupd";
    fs::create_directories(ambiente.programa.parent_path());
    ambiente.servicos = servicos.get();
    if (pedacoMb) ambiente.pedacoDownload = pedacoMb << 20;  // otherwise the updater's own piece
    TfrmPrincipal frm(std::move(ambiente));
    frm.FormCreate();
    frm.DB.SetSettings(Conta(env, "sped0000", false));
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
        if (what == "baixa" && (argc == 4 || argc == 5)) return Baixa(argv[2], argv[3], argc == 5 ? std::stoul(argv[4]) : 0);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "uso: lmupd_bench publica DIR ENVFILE MB | baixa DIR ENVFILE [MB]\n";
    return 2;
}
