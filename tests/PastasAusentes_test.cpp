// A folder that a publicar or unzip record names and that does not exist is told in the day's log
// once per start, per change of the record, or after it was there again; not at every cycle.

#include "service/PastasAusentes.h"
#include "service/SrvProcessaZip.h"
#include "service/SrvPublicar.h"
#include "support/ServiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;

class PastasAusentesTest : public ::testing::Test {
protected:
    ServiceFixture f;
    std::string empresa = (f.dir.path() / "empresa").string();
    std::string entrada = (f.dir.path() / "entrada").string();
    std::string publicar = "|publicar|11.222.333/0001-81|\"" + empresa + "/*.xml\"|0|";
    std::string unzip = "|unzip|\"" + entrada + "\"|\"" + (f.dir.path() / "saida").string() + "\"|n|";
    std::string avisoPublicar = "Pasta " + empresa + "/ do registro publicar do CNPJ 11222333000181 não existe; nenhum "
                                "arquivo dela será enviado até que ela seja criada ou o registro corrigido";
    std::string avisoUnzip = "Pasta de origem " + entrada + " do registro unzip não existe; nenhum arquivo ZIP dela será "
                             "descompactado até que ela seja criada ou o registro corrigido";

    // The notices of one cycle of the two tasks.
    std::vector<std::string> Ciclo(TLMSvc& svc) {
        const std::size_t antes = f.Log().size();
        ProcessaZip(svc.Contexto());
        ProcessaPublicar(svc.Contexto());
        std::vector<std::string> avisos;
        const auto log = f.Log();
        std::copy_if(log.begin() + static_cast<std::ptrdiff_t>(antes), log.end(), std::back_inserter(avisos),
                     [](const std::string& l) { return l.find(" não existe; ") != std::string::npos; });
        return avisos;
    }
};

TEST_F(PastasAusentesTest, AMissingFolderIsToldOncePerStartOrChangeOfItsRecord) {
    using V = std::vector<std::string>;
    f.EscreveInstrucoes({publicar, unzip});
    auto svc = f.NovoSemServidor();
    EXPECT_EQ((V{avisoUnzip, avisoPublicar}), Ciclo(*svc));
    EXPECT_EQ(V{}, Ciclo(*svc)) << "not at every cycle";

    // The record changed (another action): told again; the folder came and went: told again.
    f.EscreveInstrucoes({"|publicar|11.222.333/0001-81|\"" + empresa + "/*.xml\"|1|", unzip});
    fs::create_directory(entrada);
    EXPECT_EQ(V{avisoPublicar}, Ciclo(*svc));
    fs::remove(entrada);
    EXPECT_EQ(V{avisoUnzip}, Ciclo(*svc));

    // A folder that is there, and a file in the place of one.
    fs::create_directory(empresa);
    f.dir.Write("entrada", "um arquivo, não uma pasta");
    EXPECT_EQ(V{}, Ciclo(*svc));
    fs::remove(entrada);

    // A new start tells again what is still missing.
    auto outro = f.NovoSemServidor();
    EXPECT_EQ(V{avisoUnzip}, Ciclo(*outro));
}

}  // namespace
}  // namespace lumbra::test
