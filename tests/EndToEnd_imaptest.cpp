// The road of one invoice through every task of one capture cycle: an e-mail whose ZIP attachment
// holds an invoice XML ends, in that same cycle, with the XML published on the server.

#include "common/TextCodec.h"
#include "service/TarefasCaptura.h"
#include "support/Conteudo.h"
#include "support/ServiceFixture.h"
#include "support/TestImap.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace lumbra::test {
namespace {

// A ZIP archive in memory holding one file.
std::string Zip(const std::string& name, const std::string& content) {
    TempDir dir;
    std::string path = (dir.path() / "a.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(nullptr, archive);
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    EXPECT_EQ(0, zip_close(archive));
    return TempDir::Read(path);
}

TEST(CicloCompleto, AnInvoiceMailedInsideAZipIsPublishedInTheSameCycle) {
    ResetServerData();
    ResetMailboxes();
    const std::string login = TestImap().users.at(0);
    const std::string nota = "<?xml version=\"1.0\"?><nfeProc><NFe>nota de março</NFe></nfeProc>";
    std::string base = DeliverMessage(login, MimeMessage("Notas do mês", {Attachment("lote.zip", Zip("2017/nota.xml", nota))}));

    ServiceFixture f;
    const std::string correio = f.dir.folder() + "correio", empresa = f.dir.folder() + "empresa";
    auto lines = ServiceFixture::Cfg("contador@escritorio.com.br", "x");
    lines.push_back("|imapserver|" + TestImap().host + "|" + login + "|" + TestImap().passwords.at(login) + "|n|\"" +
                    correio + "\"|" + std::to_string(TestImap().port) + "|");
    lines.push_back("|unzip|\"" + correio + "\"|\"" + empresa + "\"|s|");
    lines.push_back("|publicar|12.345.678/0001-90|\"" + empresa + "/*.xml\"|1|");
    f.EscreveInstrucoes(lines);

    TLMSvc::Ambiente ambiente;
    ambiente.programa = f.programa;
    ambiente.instalacao.dbUser = TestMariaDb().svcUser;
    ambiente.instalacao.dbPassword = TestMariaDb().svcPassword;
    ambiente.instalacao.dbPort = TestMariaDb().port;
    ambiente.instalacao.imapCaFile = TestImap().caFile;
    ambiente.instalacao.dbTls = "verify";
    ambiente.instalacao.dbCaFile = TestMariaDb().caFile;
    ambiente.instalacao.pubIdadeMinimaSeg = 0;  // the attachments saved a moment ago are complete
    ambiente.espera = [](std::chrono::milliseconds) {};
    TLMSvc svc(std::move(ambiente), TarefasPadrao());
    svc.pCaminhoEXE = f.dir.folder();
    svc.CarregaConfigSistema();
    svc.DBMonitor.SetSettings(ServiceSettings("monitor"));
    svc.pArqProcessados.Add("...");  // a list that is not empty: no baseline

    svc.tmrCapturaTimer();

    auto recebidos = AdminSelect("select r.nome_arq_orig,r.cnpj_orig,a.arquivo from monitor.mntr_arq_receiver r "
                                 "join monitor.mntr_arq_anexos a on a.reg=r.reg");
    ASSERT_EQ(1u, recebidos.size()) << "log:\n" << [&] {
        std::string all;
        for (const auto& l : f.Log()) all += l + "\n";
        return all;
    }();
    EXPECT_EQ("nota.xml", recebidos[0]["nome_arq_orig"]);
    EXPECT_EQ("12345678000190", recebidos[0]["cnpj_orig"]);
    EXPECT_MESMO_CONTEUDO(nota, recebidos[0]["arquivo"]);
    EXPECT_TRUE(IsSeen(login, base));
    EXPECT_FALSE(std::filesystem::exists(correio + "/lote.zip")) << "the archive is deleted after extraction";
    EXPECT_FALSE(std::filesystem::exists(empresa + "/2017/nota.xml")) << "and the invoice after it was sent";
    EXPECT_TRUE(ContemEmOrdem(f.Log(), {"1 arquivos baixados", "Arquivo ZIP apagado com sucesso",
                                        "Enviado arquivo com sucesso - ID:" + AdminSelect("select reg from monitor.mntr_arq_receiver")[0]["reg"]}));
    // The next cycle finds nothing more to do.
    svc.tmrCapturaTimer();
    EXPECT_EQ(1u, AdminSelect("select reg from monitor.mntr_arq_receiver").size());
}

}  // namespace
}  // namespace lumbra::test
