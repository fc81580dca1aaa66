// The IMAP attachment task against the private Dovecot and the private MariaDB.

#include "common/ImapMailbox.h"
#include "common/TextCodec.h"
#include "common/platform/SecretStore.h"
#include "service/SrvImapServer.h"
#include "support/FileSizeLimit.h"
#include "support/ServiceFixture.h"
#include "support/TestImap.h"
#include "support/TestServers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <set>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::map<std::string, std::string>>;

const std::string kCaixa1 = "caixa1", kCaixa2 = "caixa2";

// Ordered by id, so that tests can pick rows by position, in the order they were written.
Rows Eventos() { return AdminSelect("select stacao,dsacao,dsdetalhe from monitor.mntr_log_dokrel order by id"); }

// Joins the two columns with a space, as in "9 sucesso imapserver caixa1"; the detail is left out
// and compared separately where it matters.
std::vector<std::string> Acoes() {
    std::vector<std::string> acoes;
    for (auto& e : Eventos()) acoes.push_back(e["stacao"] + " " + e["dsacao"]);
    return acoes;
}

// An unknown user throws here instead of giving an empty password that would look like a failed
// login.
std::string Senha(const std::string& user) { return TestImap().passwords.at(user); }

// The files of a folder and their contents.
std::map<std::string, std::string> Arquivos(const fs::path& pasta) {
    std::map<std::string, std::string> arquivos;
    // A missing folder counts as an empty one, so a test can expect no files whether or not the
    // task created the folder.
    if (!fs::exists(pasta)) return arquivos;
    for (const auto& e : fs::directory_iterator(pasta)) arquivos[e.path().filename().string()] = TempDir::Read(e.path());
    return arquivos;
}

// Tests deliver messages, build the service with Servico, run one cycle with Roda, and then
// compare the folder, the log lines, the event rows and the seen flags.
class TarefaImap : public ::testing::Test {
protected:
    ServiceFixture f;
    // Declared after f and so destroyed before it: the service made by the fixture goes while the
    // fixture still exists.
    std::unique_ptr<TLMSvc> svc;

    void SetUp() override {
        ResetServerData();
        ResetMailboxes();
    }

    // Ends in a slash because the tests append file names to it to build the paths expected in the
    // log.
    std::string Pasta(const std::string& sub = "anexos") const { return f.dir.folder() + sub + "/"; }

    static std::string Registro(const std::string& host, const std::string& login, const std::string& senha,
                                const std::string& pasta, const std::string& porta) {
        // Split at the bars and counted from 0, the host is field 2, the login 3, the password 4,
        // the folder 6 and the port 7. The folder is written in quotes.
        return "|imapserver|" + host + "|" + login + "|" + senha + "|s|\"" + pasta + "\"|" + porta + "|";
    }
    // A record for the STARTTLS port of the private server.
    std::string Registro(const std::string& login, const std::string& sub = "anexos") const {
        return Registro(TestImap().host, login, Senha(login), Pasta(sub), std::to_string(TestImap().port));
    }

    // A started-looking service whose installation trusts the private server's certificate (or,
    // with an empty CA file, only the system's authorities).
    void Servico(const std::vector<std::string>& registros, const std::string& ca = TestImap().caFile) {
        svc = f.Iniciado(registros);
        // Set after the service is built and before Roda, since the run reads the installation
        // data through the service's context.
        svc->ambiente().instalacao.imapCaFile = ca;
    }

    // The lines the last run added to the log.
    std::vector<std::string> Roda() {
        // The log keeps growing over the runs of a test, so its length beforehand marks where the
        // lines of this run begin.
        const std::size_t antes = f.Log().size();
        ProcessaImapServer(svc->Contexto());
        auto log = f.Log();
        return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(antes), log.end());
    }

    // No log line and no event row holds any of these texts.
    void NadaContem(const std::vector<std::string>& segredos) {
        // Searches the whole log and each column of the event rows, not just what the last run
        // added.
        for (const std::string& s : segredos) {
            for (const std::string& linha : f.Log()) EXPECT_EQ(std::string::npos, linha.find(s)) << linha;
            for (auto& e : Eventos())
                for (auto& [coluna, valor] : e) EXPECT_EQ(std::string::npos, valor.find(s)) << coluna << ": " << valor;
        }
    }
};

TEST_F(TarefaImap, SavesTheXmlAndZipOfUnreadMessagesAndMarksThemSeen) {
    // The ZIP is an empty archive of 22 bytes. Its last 18 are zeros, so they come from the
    // counting constructor; a plain literal would end at the first zero.
    const std::string xml = "<?xml version=\"1.0\"?><nfeProc/>", zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // A mixed message: two attachments of the wanted kinds and a PDF that is skipped, which does
    // not keep the message from being marked as seen. The upper-case extension of nota.XML must
    // match too.
    const std::string nfe = DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("nota.XML", xml), Attachment("boleto.pdf", "%PDF"),
                                                                          Attachment("lote.zip", zip)}));
    const std::string pdf = DeliverMessage(kCaixa1, MimeMessage("boleto", {Attachment("boleto.pdf", "%PDF")}));
    const std::string texto = DeliverMessage(kCaixa1, MimeMessage("ola", {}));
    Servico({Registro(kCaixa1)});

    auto log = Roda();
    EXPECT_EQ((std::map<std::string, std::string>{{"nota.XML", xml}, {"lote.zip", zip}}), Arquivos(Pasta()));
    EXPECT_TRUE(ContemEmOrdem(log, {"Verificando novas mensagens em caixa1", "Anexo salvo: " + Pasta() + "nota.XML",
                                    "Anexo salvo: " + Pasta() + "lote.zip", "2 arquivos baixados"}));
    EXPECT_EQ("2 arquivos baixados", log.back());
    // One event for each message with attachments, whether or not one was saved.
    EXPECT_EQ(std::vector<std::string>({"9 sucesso imapserver caixa1", "9 sucesso imapserver caixa1"}), Acoes());
    // A success leaves the detail empty; only errors fill it.
    EXPECT_EQ("", Eventos()[0]["dsdetalhe"]);
    EXPECT_TRUE(IsSeen(kCaixa1, nfe));
    EXPECT_FALSE(IsSeen(kCaixa1, pdf)) << "a message whose attachments are all of other kinds stays unread";
    EXPECT_FALSE(IsSeen(kCaixa1, texto));

    // The next cycle: the saved message is not looked at again, and neither are the two examined
    // ones with nothing to save: no event for them at every cycle.
    log = Roda();
    EXPECT_EQ(2u, Arquivos(Pasta()).size());
    // A run that saves nothing logs no count line, not even one with zero.
    EXPECT_EQ(std::vector<std::string>({"Verificando novas mensagens em caixa1"}), log);
    EXPECT_EQ(2u, Eventos().size());
    EXPECT_FALSE(IsSeen(kCaixa1, pdf));
    EXPECT_FALSE(IsSeen(kCaixa1, texto));
}

TEST_F(TarefaImap, UnreadMessagesWithNothingToSaveAreExaminedOncePerMailboxAndUidValidity) {
    DeliverMessage(kCaixa1, MimeMessage("boleto", {Attachment("boleto.pdf", "%PDF")}));
    DeliverMessage(kCaixa1, MimeMessage("ola", {}));
    DeliverMessage(kCaixa2, MimeMessage("boleto", {Attachment("boleto.pdf", "%PDF")}));
    Servico({Registro(kCaixa1), Registro(kCaixa2, "dois")});
    Roda();
    EXPECT_EQ(std::vector<std::string>({"9 sucesso imapserver caixa1", "9 sucesso imapserver caixa2"}), Acoes());
    // The task keeps the UIDs it has already examined in this file, which is how they outlive a
    // restart of the service.
    const fs::path memoria = f.dir.path() / "LMImap.uid";
    const std::vector<std::string> linhas = ReadTextLines(memoria);
    ASSERT_EQ(2u, linhas.size());
    const std::string porta = std::to_string(TestImap().port);
    // One line for each mailbox: login@host:port, the UIDVALIDITY and the examined UIDs, separated
    // by bars. The neighbouring UIDs 1 and 2 are written as the range 1-2, while a single one
    // stands alone.
    EXPECT_TRUE(linhas[0].starts_with("caixa1@127.0.0.1:" + porta + "|") && linhas[0].ends_with("|1-2")) << linhas[0];
    EXPECT_TRUE(linhas[1].starts_with("caixa2@127.0.0.1:" + porta + "|") && linhas[1].ends_with("|1")) << linhas[1];

    // The next cycle, and a restart of the service, examine nothing again; a new message is.
    Roda();
    // Ends the old service first; the assignment in Servico alone would build the new one while
    // the old one still exists.
    svc.reset();
    Servico({Registro(kCaixa1), Registro(kCaixa2, "dois")});
    DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("nota.xml", "<nfe/>")}));
    Roda();
    EXPECT_EQ(std::vector<std::string>({"9 sucesso imapserver caixa1", "9 sucesso imapserver caixa2", "9 sucesso imapserver caixa1"}),
              Acoes());
    EXPECT_EQ(1u, Arquivos(Pasta()).size());

    // Another UIDVALIDITY means other messages under the same UIDs: all are examined again.
    std::string primeira = ReadTextLines(memoria)[0];
    // b2 is the bar before the UID list and b1 the one before the UIDVALIDITY, so the text between
    // them is what gets replaced by 999999.
    const std::size_t b2 = primeira.rfind('|'), b1 = primeira.rfind('|', b2 - 1);
    // The second mailbox's line is written back unchanged, so only caixa1 is examined again.
    f.dir.Write("LMImap.uid", primeira.substr(0, b1) + "|999999|" + primeira.substr(b2 + 1) + "\r\n" + ReadTextLines(memoria)[1] + "\r\n");
    Roda();
    // Three events from before plus one for the PDF message. The message without attachments makes
    // no event, and the one with nota.xml is already seen, so it is not among the unread ones.
    EXPECT_EQ(4u, Acoes().size());
    EXPECT_EQ("9 sucesso imapserver caixa1", Acoes().back());
    EXPECT_EQ(primeira, ReadTextLines(memoria)[0]) << "remembered again under the server's UIDVALIDITY";

}

TEST_F(TarefaImap, AMessageThatCannotBeSavedIsAnErrorOfItsOwnAndTheMessagesAfterItRun) {
    // Files may grow to 64 KiB only: the first message's attachment does not fit, the others do.
    // The server sees each delivery (a SELECT) before the next, so the UIDs follow this order.
    ImapMailbox mb([] { ImapConfiguracao c; c.arquivoCa = TestImap().caFile; return c; }());
    mb.Connect(TestImap().host, static_cast<int>(TestImap().port), ImapSeguranca::StartTls, kCaixa1, Senha(kCaixa1));
    // Returns the name of the delivered message, which IsSeen needs later.
    auto entrega = [&](const std::string& raw) {
        const std::string base = DeliverMessage(kCaixa1, raw);
        mb.SelectInbox();
        return base;
    };
    // 300000 bytes against a limit of 65536, while the two messages after it hold a single byte
    // each.
    const std::string primeira = entrega(MimeMessage("grande", {Attachment("grande.xml", std::string(300000, 'g'))}));
    const std::string segunda = entrega(MimeMessage("NF-e 2", {Attachment("b.xml", "b")}));
    const std::string terceira = entrega(MimeMessage("NF-e 3", {Attachment("c.xml", "c")}));
    mb.Disconnect();
    Servico({Registro(kCaixa1)});
    std::vector<std::string> log;
    {
        // The limit holds only inside this block; the second cycle below needs to write the large
        // file.
        FileSizeLimit limite(64 * 1024);
        log = Roda();
    }
    // No partial grande.xml may be left beside the two good files.
    EXPECT_EQ((std::map<std::string, std::string>{{"b.xml", "b"}, {"c.xml", "c"}}), Arquivos(Pasta()));
    EXPECT_FALSE(IsSeen(kCaixa1, primeira));
    EXPECT_TRUE(IsSeen(kCaixa1, segunda));
    EXPECT_TRUE(IsSeen(kCaixa1, terceira));
    // The events follow the UID order, so the failed message comes first and the two successes
    // show that the run went on after it.
    EXPECT_EQ(std::vector<std::string>({"E erro imapserver caixa1", "9 sucesso imapserver caixa1", "9 sucesso imapserver caixa1"}),
              Acoes());
    const std::string detalhe = Eventos()[0]["dsdetalhe"];
    // The part is first kept encoded in a temporary file, which is the one that does not fit.
    EXPECT_TRUE(detalhe.starts_with("Mensagem 1: Não foi possível gravar o arquivo ")) << detalhe;
    // The event's detail appears again in the log behind the task's prefix, and the final count
    // covers only the two files that were saved.
    EXPECT_TRUE(ContemEmOrdem(log, {"ProcessaImapServer caixa1 - Erro:" + detalhe, "Anexo salvo: " + Pasta() + "b.xml",
                                    "Anexo salvo: " + Pasta() + "c.xml", "2 arquivos baixados"}))
        << ::testing::PrintToString(log);
    EXPECT_EQ("2 arquivos baixados", log.back());

    // The failed message was left unread and not remembered as examined, so the next run without
    // the limit takes it up again. The other two are seen by now, hence a count of 1.
    log = Roda();
    EXPECT_TRUE(IsSeen(kCaixa1, primeira));
    EXPECT_EQ(std::string(300000, 'g'), Arquivos(Pasta()).at("grande.xml"));
    EXPECT_EQ("1 arquivos baixados", log.back());
}

TEST_F(TarefaImap, AWrongPasswordEndsOnlyItsRecordAndNeverShowsThePassword) {
    DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("a.xml", "a")}));
    const std::string b = DeliverMessage(kCaixa2, MimeMessage("NF-e", {Attachment("b.xml", "b")}));
    // The wrong password holds the right one, so that a message echoing it would show both.
    const std::string errada = Senha(kCaixa1) + "Errada";
    Servico({Registro(TestImap().host, kCaixa1, errada, Pasta("um"), std::to_string(TestImap().port)), Registro(kCaixa2, "dois")});

    for (int ciclo = 1; ciclo <= 2; ++ciclo) {
        SCOPED_TRACE(ciclo);
        auto log = Roda();
        ASSERT_GE(log.size(), 2u);
        const std::string erro = log[1];
        EXPECT_TRUE(erro.starts_with("Falha na autenticação de caixa1 no servidor IMAP " + TestImap().host + ": ")) << erro;
        EXPECT_TRUE(ContemEmOrdem(log, {"Verificando novas mensagens em caixa1", erro, "ProcessaImapServer caixa1 - Erro:" + erro,
                                        "Verificando novas mensagens em caixa2"}));
        auto eventos = Eventos();
        ASSERT_GE(eventos.size(), 1u);
        // The first cycle writes row 0 for the error and row 1 for caixa2. The second adds only
        // another error, as row 2, because the message in caixa2 is already seen.
        EXPECT_EQ("E", eventos[ciclo == 1 ? 0 : 2]["stacao"]);
        EXPECT_EQ("erro imapserver caixa1", eventos[ciclo == 1 ? 0 : 2]["dsacao"]);
        EXPECT_EQ(erro, eventos[ciclo == 1 ? 0 : 2]["dsdetalhe"]);
    }
    EXPECT_EQ(std::vector<std::string>({"E erro imapserver caixa1", "9 sucesso imapserver caixa2", "E erro imapserver caixa1"}), Acoes());
    EXPECT_TRUE(Arquivos(Pasta("um")).empty());
    EXPECT_EQ((std::map<std::string, std::string>{{"b.xml", "b"}}), Arquivos(Pasta("dois")));
    EXPECT_TRUE(IsSeen(kCaixa2, b));
    // The wrong password contains the right one, so looking for the right one finds either of
    // them.
    NadaContem({Senha(kCaixa1), Senha(kCaixa2)});
}

TEST_F(TarefaImap, AShortRecordIsAnErrorOfItsOwnNamingTheLoginItHolds) {
    DeliverMessage(kCaixa2, MimeMessage("NF-e", {Attachment("b.xml", "b")}));
    // The first record ends after field 5, so reading the folder fails at index 6. The second ends
    // after the host at field 2, so already the login at index 3 is missing.
    Servico({"|imapserver|" + TestImap().host + "|" + kCaixa1 + "|" + Senha(kCaixa1) + "|n",  // no folder, no port
             "|imapserver|" + TestImap().host, Registro(kCaixa2, "dois")});

    auto log = Roda();
    EXPECT_TRUE(ContemEmOrdem(log, {"ProcessaImapServer caixa1 - Erro:Índice da lista fora dos limites (6)",
                                    "ProcessaImapServer  - Erro:Índice da lista fora dos limites (3)",
                                    "Verificando novas mensagens em caixa2"}));
    // With no login to name, the second event ends in the space after "imapserver".
    EXPECT_EQ(std::vector<std::string>({"E erro imapserver caixa1", "E erro imapserver ", "9 sucesso imapserver caixa2"}),
              Acoes());
    EXPECT_EQ((std::map<std::string, std::string>{{"b.xml", "b"}}), Arquivos(Pasta("dois")));
    NadaContem({Senha(kCaixa1)});
}

TEST_F(TarefaImap, APasswordStoredProtectedIsOpenedAndAppearsNowhere) {
    TempDir chave;
    ::setenv(kVariavelChaveMaquina, (chave.path() / "machine.key").c_str(), 1);
    // The key variable must be set before this call and stay set through Roda, where the task
    // opens the value again.
    const std::string protegida = ProtegeSenha(Senha(kCaixa1));
    ASSERT_TRUE(SenhaProtegida(protegida));
    DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("a.xml", "a")}));
    // A protected value that cannot be opened fails its record without showing the value.
    const std::string estragada = protegida.substr(0, protegida.size() - 8) + "AAAAAAA=";
    // The damaged record runs first, on the same mailbox and folder, so a.xml can only have come
    // through the second record.
    Servico({Registro(TestImap().host, kCaixa1, estragada, Pasta(), std::to_string(TestImap().port)),
             Registro(TestImap().host, kCaixa1, protegida, Pasta(), std::to_string(TestImap().port))});
    Roda();
    ::unsetenv(kVariavelChaveMaquina);
    EXPECT_EQ((std::map<std::string, std::string>{{"a.xml", "a"}}), Arquivos(Pasta()));
    EXPECT_EQ(std::vector<std::string>({"E erro imapserver caixa1", "9 sucesso imapserver caixa1"}), Acoes());
    // The 20 characters from inside the protected value catch a text that shows only a part of it.
    NadaContem({Senha(kCaixa1), protegida, estragada, protegida.substr(5, 20)});
}

TEST_F(TarefaImap, TwoRecordsOnOneMailboxSaveEachAttachmentOnce) {
    DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("nota.xml", "n")}));
    // Both records name the same mailbox and folder. Once the message is saved it is seen, so the
    // other record finds nothing unread and adds neither a file nor an event.
    Servico({Registro(kCaixa1), Registro(kCaixa1)});
    auto log = Roda();
    EXPECT_EQ((std::map<std::string, std::string>{{"nota.xml", "n"}}), Arquivos(Pasta()));
    EXPECT_EQ(std::vector<std::string>({"9 sucesso imapserver caixa1"}), Acoes());
    // The count is still the last line of the run, although two records were processed.
    EXPECT_EQ("1 arquivos baixados", log.back());
}

TEST_F(TarefaImap, ThePortFieldChoosesTheTransport) {
    const ImapServer& s = TestImap();
    struct Caso {
        std::string host, porta, erro;  // erro: "" when the record must work
    };
    // A field without digits falls back to the default port, but one that mixes digits with other
    // characters is an error that quotes the field. 70000 is a valid integer beyond the highest
    // port, 65535, and so gets a message of its own.
    const std::vector<Caso> casos = {
        {s.host993, "", ""},          // implicit TLS on 993
        {s.host993, "993", ""},
        {s.host993, "nenhuma", ""},  // no digits: as if empty
        {s.host, std::to_string(s.port), ""},  // STARTTLS
        {s.host, std::to_string(s.tlsPort) + "x", "'" + std::to_string(s.tlsPort) + "x' não é um valor inteiro válido"},
        {s.host, "70000", "Porta IMAP inválida: 70000"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.host + " porta " + c.porta);
        // SetUp runs once for the whole test, so each case clears the database, the mailboxes and
        // the folder itself; a file or seen message left by one case would change the result of
        // the next.
        ResetServerData();
        ResetMailboxes();
        fs::remove_all(Pasta());
        DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("a.xml", "a")}));
        // The second record's mailbox is empty: it logs the line announcing its check but writes
        // no event, which is why exactly one event is expected in either branch.
        Servico({Registro(c.host, kCaixa1, Senha(kCaixa1), Pasta(), c.porta), Registro(kCaixa2, "outra")});
        auto log = Roda();
        if (c.erro.empty()) {
            EXPECT_EQ(std::vector<std::string>({"9 sucesso imapserver caixa1"}), Acoes());
            EXPECT_EQ(1u, Arquivos(Pasta()).size());
        } else {
            auto eventos = Eventos();
            ASSERT_EQ(1u, eventos.size());
            EXPECT_EQ("erro imapserver caixa1", eventos[0]["dsacao"]);
            EXPECT_EQ(c.erro, eventos[0]["dsdetalhe"]);
            // The announcement of caixa2 after the error shows that a bad port ends only its own
            // record.
            EXPECT_TRUE(ContemEmOrdem(log, {"ProcessaImapServer caixa1 - Erro:" + c.erro, "Verificando novas mensagens em caixa2"}));
        }
    }
}

TEST_F(TarefaImap, ACertificateThatDoesNotVerifyIsAnErrorOfItsRecord) {
    const ImapServer& s = TestImap();
    DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("a.xml", "a")}));
    struct Caso {
        std::string host, ca, erro;
    };
    // The first case trusts only the system's authorities, so the issuer is unknown. The second
    // trusts the right authority but connects under a host name the certificate was not issued
    // for. The message names the authorities used in each.
    for (const Caso& c : {Caso{s.host, "", "Certificado do servidor IMAP " + s.host +
                                               " recusado: emitido por uma autoridade certificadora não reconhecida"
                                               " (verificado com as autoridades do sistema; imap.ca em LMInstall.cfg"
                                               " pode indicar o arquivo da autoridade do servidor)"},
                          Caso{s.otherHost, s.caFile, "Certificado do servidor IMAP " + s.otherHost +
                                                          " recusado: emitido para outro nome de servidor"
                                                          " (verificado com as autoridades do sistema e as de " +
                                                          s.caFile + ", imap.ca em LMInstall.cfg)"}}) {
        SCOPED_TRACE(c.host);
        // The mailboxes are not reset: a refused connection never reads the message, so it is
        // still unread for the second case.
        ResetServerData();
        Servico({Registro(c.host, kCaixa1, Senha(kCaixa1), Pasta(), std::to_string(s.port))}, c.ca);
        auto log = Roda();
        auto eventos = Eventos();
        ASSERT_EQ(1u, eventos.size());
        EXPECT_EQ("erro imapserver caixa1", eventos[0]["dsacao"]);
        EXPECT_EQ(c.erro, eventos[0]["dsdetalhe"]);
        // As with a failed login, the error is logged once bare and once behind the task's prefix.
        EXPECT_TRUE(ContemEmOrdem(log, {c.erro, "ProcessaImapServer caixa1 - Erro:" + c.erro}));
        EXPECT_TRUE(Arquivos(Pasta()).empty());
    }
}

TEST_F(TarefaImap, AServerThatHangsUpEndsItsRecordAndTheNextRuns) {
    // Listens on a port of its own, which goes into the first record; the second record uses the
    // private server as usual.
    FakeImapServer desliga(FakeImapServer::Mode::HangUp);
    DeliverMessage(kCaixa2, MimeMessage("NF-e", {Attachment("b.xml", "b")}));
    Servico({Registro("127.0.0.1", kCaixa1, Senha(kCaixa1), Pasta("um"), std::to_string(desliga.port())), Registro(kCaixa2, "dois")});
    auto log = Roda();
    auto eventos = Eventos();
    ASSERT_EQ(2u, eventos.size());
    EXPECT_EQ("erro imapserver caixa1", eventos[0]["dsacao"]);
    // Only the beginning is compared, up to the address and port; what follows depends on how the
    // connection broke.
    EXPECT_TRUE(eventos[0]["dsdetalhe"].starts_with("Falha ao conectar ao servidor IMAP 127.0.0.1:" + std::to_string(desliga.port())))
        << eventos[0]["dsdetalhe"];
    EXPECT_EQ("sucesso imapserver caixa2", eventos[1]["dsacao"]);
    EXPECT_EQ(1u, Arquivos(Pasta("dois")).size());
}

TEST_F(TarefaImap, BadAttachmentNamesAreSavedInsideTheFolderUnderSafeNames) {
    const std::string longo(300, 'l');
    // The contents are numbered so that a saved file can be traced back to its part, whatever name
    // it was given.
    std::vector<TestPart> partes = {
        Attachment("../../x1.xml", "1"),
        Attachment("..\\\\..\\\\x2.xml", "2"),  // quoted-string escapes: the name is ..\..\x2.xml
        Attachment("/etc/x3.xml", "3"),
        // Control characters can only travel encoded.
        {"Content-Type: application/xml; name=\"=?UTF-8?Q?x4=01=1F=7F=0D=0A.xml?=\"\r\n", "4"},
        {"Content-Type: application/xml\r\nContent-Disposition: attachment; filename=\"=?UTF-8?B?Li4vLi4veDUueG1s?=\"\r\n", "5"},
        {"Content-Type: application/xml\r\nContent-Disposition: attachment; filename*=UTF-8''..%2F..%2Fx6.xml\r\n", "6"},
        {"Content-Type: application/xml\r\nContent-Disposition: attachment; filename=\"\"\r\n", "sem nome"},
        Attachment(".xml", "7"),
        Attachment(longo + ".xml", "8"),
        Attachment("CON.xml", "9"),
        Attachment("a<b>c|d?.zip", "10"),
    };
    DeliverMessage(kCaixa1, MimeMessage("nomes", partes));
    // Two levels below the test folder, so ../../x1.xml taken literally would land in the test
    // folder itself, where the checks below look for it.
    const std::string pasta = Pasta("cliente/anexos");
    Servico({Registro(TestImap().host, kCaixa1, Senha(kCaixa1), pasta, std::to_string(TestImap().port))});
    Roda();
    const auto arquivos = Arquivos(pasta);
    std::set<std::string> nomes;
    for (auto& [nome, conteudo] : arquivos) nomes.insert(nome);
    // The mailbox was just reset, so this is its first message, with UID 1; the UID goes into the
    // name made up for a part called only ".xml".
    const std::string uid = "1";
    // Eleven parts give ten files, since the one with an empty file name is not saved. The long
    // name is cut to 116 letters plus ".xml", 120 characters in all. CON is a reserved device name
    // on Windows and gets an underscore in front; the characters < > | ? each become one.
    EXPECT_EQ((std::set<std::string>{"x1.xml", "x2.xml", "x3.xml", "x4.xml", "x5.xml", "x6.xml", "anexo-" + uid + ".xml",
                                     std::string(116, 'l') + ".xml", "_CON.xml", "a_b_c_d_.zip"}),
              nomes);
    EXPECT_EQ("4", arquivos.at("x4.xml"));
    EXPECT_EQ("8", arquivos.at(std::string(116, 'l') + ".xml"));
    // Nothing landed anywhere else.
    for (const char* fora : {"x1.xml", "x2.xml", "x5.xml", "x6.xml", "cliente/x1.xml", "cliente/x5.xml", "cliente/x6.xml"})
        EXPECT_FALSE(fs::exists(f.dir.path() / fora)) << fora;
    EXPECT_FALSE(fs::exists("/etc/x3.xml"));
    // The parent folder must hold nothing but anexos, which rules out a file one level up under
    // any name.
    EXPECT_EQ(std::vector<std::string>({"anexos"}), [&] {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(f.dir.path() / "cliente")) v.push_back(e.path().filename().string());
        return v;
    }());
}

TEST_F(TarefaImap, NothingSavedEverReplacesAFile) {
    // Differs from the attachment's name only in case. Linux would allow both side by side, but
    // the task treats the names as equal and numbers the new file.
    f.dir.Write("anexos/NFE.XML", "do usuario");
    DeliverMessage(kCaixa1, MimeMessage("duas", {Attachment("nfe.xml", "primeira"), Attachment("nfe.xml", "segunda")}));
    Servico({Registro(kCaixa1)});
    Roda();
    // Sent after the first run, so that the third file has to avoid names taken in an earlier
    // cycle as well as those within one message.
    DeliverMessage(kCaixa1, MimeMessage("outra", {Attachment("nfe.xml", "terceira")}));
    auto log = Roda();
    EXPECT_EQ((std::map<std::string, std::string>{{"NFE.XML", "do usuario"},
                                                  {"nfe (1).xml", "primeira"},
                                                  {"nfe (2).xml", "segunda"},
                                                  {"nfe (3).xml", "terceira"}}),
              Arquivos(Pasta()));
    EXPECT_TRUE(ContemEmOrdem(log, {"Anexo salvo: " + Pasta() + "nfe (3).xml", "1 arquivos baixados"}));
}

TEST_F(TarefaImap, AMessageWhoseSaveFailedStaysUnreadAndKeepsNoPartialFiles) {
    // Files may grow to 64 KiB only: the small attachment fits, the large one does not.
    const std::string pequeno = "<nfe>pequena</nfe>", grande(300000, 'g');
    // The small attachment comes first, so it is already on disk when the large one fails and has
    // to be taken back.
    const std::string base = DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("a.xml", pequeno), Attachment("b.xml", grande)}));
    Servico({Registro(kCaixa1)});
    std::vector<std::string> log;
    {
        FileSizeLimit limite(64 * 1024);
        log = Roda();
    }

    EXPECT_TRUE(Arquivos(Pasta()).empty()) << "the saved a.xml went again with its message";
    EXPECT_FALSE(IsSeen(kCaixa1, base));
    // The log keeps the line about saving a.xml and adds one about discarding it, so both steps
    // can be followed.
    EXPECT_TRUE(ContemEmOrdem(log, {"Anexo salvo: " + Pasta() + "a.xml", "Anexo descartado, a mensagem será lida de novo: " + Pasta() + "a.xml"}));
    EXPECT_EQ(std::vector<std::string>({"E erro imapserver caixa1"}), Acoes());
    // Files taken back do not count as downloaded, so the run has no count line.
    for (const std::string& linha : log) EXPECT_EQ(std::string::npos, linha.find("arquivos baixados")) << linha;

    // The next cycle reads the message again whole, under the same names.
    log = Roda();
    // The name is a.xml and not "a (1).xml", which shows that the copy from the failed run no
    // longer occupied it.
    EXPECT_EQ((std::map<std::string, std::string>{{"a.xml", pequeno}, {"b.xml", grande}}), Arquivos(Pasta()));
    EXPECT_TRUE(IsSeen(kCaixa1, base));
    EXPECT_EQ("2 arquivos baixados", log.back());
}

}  // namespace
}  // namespace lumbra::test
