// Extraction of one file under deeply nested folders: 4.5 KB of archive that once took some 16 s
// at 1,100 levels, because the walk went down from the destination again for every level and
// every folder was flushed on its own. Twice the depth must cost about twice the time. And an
// archive of 10,000 entries of one name, which once took minutes.
#include "BenchComum.h"
#include "common/ZipArchive.h"
#include "support/ZipFixture.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace lumbra;

namespace {

double Extrai(const fs::path& pasta, int niveis) {
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    std::string caminho;
    for (int i = 0; i < niveis; ++i) caminho += "d/";
    const fs::path arquivo = pasta / "fundo.zip";
    test::MontaZip(arquivo, {{caminho + "nota.xml", "no fundo"}});
    const auto inicio = bench::Clock::now();
    ZipArchive zip;
    if (zip.OpenZip(arquivo.string()) != 1 || zip.Unzip((pasta / "destino/").string()) != 1) {
        std::fprintf(stderr, "zip: %s\n", zip.LastErrorText().c_str());
        std::exit(1);
    }
    return bench::Segundos(inicio);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zip_bench <work folder>\n");
        return 2;
    }
    const fs::path pasta = argv[1];
    const double uma = Extrai(pasta, 1'100);
    const double dobro = Extrai(pasta, 2'200);
    std::printf("zip: one file under 1,100 nested folders extracted in %.3f s; under 2,200 in %.3f s\n", uma, dobro);
    std::printf("zip: twice the depth costs %.2f x the time (goal <= 3: linear is 2, a walk from the top per level 4)\n",
                dobro / uma);

    // 10,000 entries of one name: each gets the next free " (n)" without trying every earlier one.
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    const fs::path repetidos = pasta / "repetidos.zip";
    test::ZipDeNomesRepetidos(repetidos, "x.txt", 10'000);
    const auto inicio = bench::Clock::now();
    ZipArchive zip;
    if (zip.OpenZip(repetidos.string()) != 1 || zip.Unzip((pasta / "destino/").string()) != 10'000) {
        std::fprintf(stderr, "zip: %s\n", zip.LastErrorText().c_str());
        return 1;
    }
    std::printf("zip: 10,000 entries named x.txt extracted in %.2f s (once minutes)\n", bench::Segundos(inicio));
    fs::remove_all(pasta);
    return 0;
}
