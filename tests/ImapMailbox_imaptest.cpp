// The IMAP wrapper against the private Dovecot, and against tiny fake servers for what a real one
// does not do on request (stay silent, hang up, refuse STARTTLS).

#include "common/Error.h"
#include "common/ImapMailbox.h"
#include "support/TestImap.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <csignal>
#include <functional>
#include <thread>


namespace lumbra::test {
namespace {

using namespace std::chrono_literals;

const std::string kUser = "caixa1";

// An unknown user makes at() throw std::out_of_range, so a wrong name in a test shows up at once
// instead of as a failed sign-in.
std::string Password(const std::string& user = kUser) { return TestImap().passwords.at(user); }

// Trusts the test server's authority and leaves the other settings at their defaults. Tests that
// need a short wait change semResposta on the copy they get back.
ImapConfiguracao ComCa() {
    ImapConfiguracao c;
    c.arquivoCa = TestImap().caFile;
    return c;
}

// Runs f, which must throw Error; gives its message.
template <typename F>
std::string ErroDe(F&& f) {
    // Only Error is caught; another exception type goes on to the test framework and fails the
    // test there. When f does not throw, the failure is recorded without stopping the test, and
    // the empty text returned makes the caller's own comparison fail as well.
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no Error was thrown";
    return "";
}

// Gathers what the writer callback receives, in however many pieces it comes. Appending a
// string_view goes by length, so NUL bytes in a binary attachment are kept.
std::string Conteudo(ImapMailbox& mb, std::uint32_t uid, const ImapAnexo& a) {
    std::string bytes;
    EXPECT_TRUE(mb.FetchAttachment(uid, a, [&](std::string_view b) { bytes.append(b); }));
    return bytes;
}

class Caixa : public ::testing::Test {
protected:
    // Runs before every test of the fixture. The exact message counts asserted below hold only
    // because each test starts with empty mailboxes.
    void SetUp() override { ResetMailboxes(); }

    // A signed-in mailbox with the inbox selected.
    void Abre(ImapMailbox& mb) {
        mb.Connect(TestImap().host, static_cast<int>(TestImap().port), ImapSeguranca::StartTls, kUser, Password());
        mb.SelectInbox();
    }
};

TEST_F(Caixa, NamesAreDecodedAndContentsReadWithoutMarkingTheMessageSeen) {
    // The length is given because the text holds NUL bytes, which would otherwise end it at the
    // fifth byte. The 27 bytes include the final NUL.
    const std::string binario("PK\x03\x04\0\xff\x80 conteudo\r\n binario\0", 27);
    const std::string xml = "<?xml version=\"1.0\"?><nfe>ação</nfe>\n";
    // The order matters: the names expected below are compared in this order, and the contents are
    // picked by index 0, 2 and 4.
    std::vector<TestPart> partes = {
        Attachment("nota.XML", xml),
        {"Content-Type: application/pdf; name=\"boleto.pdf\"\r\n", "%PDF-1.4"},
        // RFC 2047 in the quoted parameter, in two charsets.
        {"Content-Type: application/zip; name=\"=?UTF-8?B?w6dhw6fDo28uemlw?=\"\r\n", binario},
        {"Content-Type: application/xml\r\nContent-Disposition: attachment; filename=\"=?ISO-8859-1?Q?Nota_Fiscal_n=BA1.xml?=\"\r\n", xml},
        // RFC 2231 with charset and continuations.
        {"Content-Type: application/xml\r\nContent-Disposition: attachment;\r\n filename*0*=UTF-8''%C3%A7%C3%A3o;\r\n filename*1*=%2Dlonga;\r\n filename*2=\".xml\"\r\n", xml},
        // An attachment without a name.
        {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n", "x"},
    };
    ImapMailbox mb(ComCa());
    Abre(mb);
    // Each delivery is seen by the server (SELECT looks for new mail) before the next, so the
    // UIDs follow this order.
    const std::string base = DeliverMessage(kUser, MimeMessage("nfe", partes));
    mb.SelectInbox();
    ASSERT_EQ(1u, mb.SearchUnseen().size());
    // A message without attachments: no file parts.
    DeliverMessage(kUser, MimeMessage("texto", {}));
    mb.SelectInbox();
    ASSERT_EQ(2u, mb.SearchUnseen().size());
    // A message that is one attachment only, in quoted-printable.
    DeliverMessage(kUser, "From: a@b.c\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/xml; name=\"unica.xml\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                          "<a>=C3=A7</a>=\r\n<b/>\r\n");
    mb.SelectInbox();
    const std::vector<std::uint32_t> uids = mb.SearchUnseen();
    ASSERT_EQ(3u, uids.size());
    // The headers come back in the order of the UIDs, which is what lets ms[0], ms[1] and ms[2]
    // stand for the three deliveries.
    const std::vector<ImapMensagem> ms = mb.FetchHeaders(uids);
    ASSERT_EQ(3u, ms.size());

    const ImapMensagem& m = ms[0];
    EXPECT_EQ(uids[0], m.uid);
    std::vector<std::string> nomes;
    for (const ImapAnexo& a : m.anexos) nomes.push_back(a.nome);
    // In the Q encoding "_" is a space and =BA is "º" in ISO-8859-1. The RFC 2231 name is joined
    // from its three segments; the last has no "*" after its number, so it is taken literally. A
    // part with no name is still listed, with an empty one.
    EXPECT_EQ(std::vector<std::string>({"nota.XML", "boleto.pdf", "çação.zip", "Nota Fiscal nº1.xml", "ção-longa.xml", ""}), nomes);
    EXPECT_EQ(xml, Conteudo(mb, m.uid, m.anexos[0]));
    EXPECT_EQ(binario, Conteudo(mb, m.uid, m.anexos[2]));
    EXPECT_EQ(xml, Conteudo(mb, m.uid, m.anexos[4]));

    EXPECT_TRUE(ms[1].anexos.empty());
    ASSERT_EQ(1u, ms[2].anexos.size());
    // The message has no multipart around its content, so the whole body is section 1.
    EXPECT_EQ("1", ms[2].anexos[0].secao);
    EXPECT_EQ("unica.xml", ms[2].anexos[0].nome);
    // The soft line break "=\r\n" vanishes, joining the two elements, while the real line end
    // after <b/> stays. =C3=A7 becomes the two UTF-8 bytes of "ç".
    EXPECT_EQ("<a>ç</a><b/>\r\n", Conteudo(mb, ms[2].uid, ms[2].anexos[0]));

    EXPECT_FALSE(IsSeen(kUser, base)) << "structure, headers and parts are read with PEEK";
    EXPECT_EQ(uids, mb.SearchUnseen());

    mb.MarkSeen(m.uid);
    EXPECT_TRUE(IsSeen(kUser, base));
    EXPECT_EQ(std::vector<std::uint32_t>({uids[1], uids[2]}), mb.SearchUnseen());
    // The argument is a set of UIDs to exclude, in the colon form that ConjuntoImap writes. With
    // the first two UIDs as the range, only the third can come back, although the second is still
    // unseen.
    EXPECT_EQ(std::vector<std::uint32_t>({uids[2]}), mb.SearchUnseen(std::to_string(uids[0]) + ":" + std::to_string(uids[1])))
        << "the server leaves the UIDs asked out";
    // Only a UID set is accepted here. This text would bring further search keys into the command,
    // so it has to fail instead of being sent.
    EXPECT_THROW(mb.SearchUnseen("1 OR ALL"), Error);
    // An IMAP command cannot carry an empty UID set, so an empty list has to give an empty result
    // and not an error.
    EXPECT_TRUE(mb.FetchHeaders({}).empty());
    EXPECT_TRUE(mb.FetchHeaders({999999}).empty()) << "a UID that does not exist is left out";
}

// A message whose body is `corpo` (header lines, blank line, content) forwarded `n` times, each
// time as a message/rfc822 part after a short text.
std::string Encaminhada(const std::string& corpo, int n) {
    std::string m = corpo;
    // Wraps from the inside out, so fw0 is the innermost boundary and the last one the outermost.
    // Each level needs its own boundary, or the closing line of an inner message would end the
    // outer one too. The forwarded message is the second part at each level, and n = 0 gives corpo
    // back unchanged.
    for (int i = 0; i < n; ++i) {
        const std::string b = "fw" + std::to_string(i);
        m = "From: a@b.c\r\nSubject: Fwd\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n"
            "--" + b + "\r\nContent-Type: text/plain\r\n\r\nsegue\r\n"
            "--" + b + "\r\nContent-Type: message/rfc822\r\n\r\n" + m + "\r\n--" + b + "--\r\n";
    }
    return m;
}

TEST_F(Caixa, ForwardedMessagesAreLookedIntoDownToALimit) {
    const std::string nota = "From: x@y.z\r\nSubject: NF\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n"
                             "--in\r\nContent-Type: text/plain\r\n\r\nnota\r\n"
                             "--in\r\nContent-Type: application/xml; name=\"encaminhada.xml\"\r\nContent-Transfer-Encoding: base64\r\n\r\nPG5mZS8+\r\n"
                             "--in--\r\n";
    // Unlike nota, this message has no multipart, so its attachment is the body of the forwarded
    // message itself. That changes how its section is numbered.
    const std::string unica = "From: x@y.z\r\nSubject: NF\r\nMIME-Version: 1.0\r\nContent-Type: text/xml; name=\"unica.xml\"\r\n\r\n<u/>\r\n";
    ImapMailbox mb(ComCa());
    Abre(mb);
    // Delivered one by one with a SELECT after each, so that the UIDs follow the order of this
    // list and ms[0] to ms[3] match it.
    for (const std::string& m : {Encaminhada(nota, 1), Encaminhada(unica, 2), Encaminhada(nota, kImapMaxEncaminhadas),
                                 Encaminhada(nota, kImapMaxEncaminhadas + 1)}) {
        DeliverMessage(kUser, m);
        mb.SelectInbox();
    }
    const std::vector<std::uint32_t> uids = mb.SearchUnseen();
    ASSERT_EQ(4u, uids.size());
    const std::vector<ImapMensagem> ms = mb.FetchHeaders(uids);
    ASSERT_EQ(4u, ms.size());
    // Shows the section together with the name, because the section is what a later fetch must ask
    // for and a wrong one would read another part.
    auto nomes = [](const ImapMensagem& m) {
        std::vector<std::string> v;
        for (const ImapAnexo& a : m.anexos) v.push_back(a.secao + " " + a.nome);
        return v;
    };
    // Part 2 of the outer message is the forwarded one, and part 2 inside that is the attachment,
    // hence 2.2.
    EXPECT_EQ(std::vector<std::string>({"2.2 encaminhada.xml"}), nomes(ms[0]));
    // Two forwards give 2.2, and the single body of the innermost message adds a final 1.
    EXPECT_EQ(std::vector<std::string>({"2.2.1 unica.xml"}), nomes(ms[1]));
    ASSERT_EQ(1u, ms[2].anexos.size()) << "as deep as the limit";
    EXPECT_EQ("encaminhada.xml", ms[2].anexos[0].nome);
    // Going past the limit is not an error: the message is still returned, just without
    // attachments.
    EXPECT_TRUE(ms[3].anexos.empty()) << "one level deeper is not looked into";
    // Reading through the nested section also undoes the base64: PG5mZS8+ is <nfe/>.
    EXPECT_EQ("<nfe/>", Conteudo(mb, ms[0].uid, ms[0].anexos[0]));
    EXPECT_EQ("<u/>\r\n", Conteudo(mb, ms[1].uid, ms[1].anexos[0]));
    EXPECT_EQ("<nfe/>", Conteudo(mb, ms[2].uid, ms[2].anexos[0]));
}

TEST_F(Caixa, RawEightBitNamesAreReadAsWindows1252) {
    ImapMailbox mb(ComCa());
    Abre(mb);
    // What some mail programs send: the name in their own code page, declared nowhere.
    DeliverMessage(kUser, MimeMessage("cp1252", {{"Content-Type: application/xml\r\nContent-Disposition: attachment; filename=\"nota\xE7\xE3o.xml\"\r\n", "1"},
                                                 {"Content-Type: application/xml; name=\"S\xC3O PAULO.xml\"\r\n", "2"},
                                                 {"Content-Type: application/xml; name=\"j\xC3\xA1-utf8.xml\"\r\n", "3"},
                                                 // Shaped like UTF-8 but an overlong form: not UTF-8.
                                                 {"Content-Type: application/xml; name=\"x\xE0\x80\xAF.xml\"\r\n", "4"}}));
    mb.SelectInbox();
    const auto ms = mb.FetchHeaders(mb.SearchUnseen());
    ASSERT_EQ(1u, ms.size());
    std::vector<std::string> nomes;
    for (const ImapAnexo& a : ms[0].anexos) nomes.push_back(a.nome);
    // The choice is made for each name as a whole. E7 E3 are "çã" in Windows-1252. C3 followed by
    // "O" is no UTF-8 sequence, so it becomes "Ã", while C3 A1 is valid and stays "á". The
    // overlong E0 80 AF is read byte by byte as "à€¯".
    EXPECT_EQ(std::vector<std::string>({"notação.xml", "SÃO PAULO.xml", "já-utf8.xml", "xà€¯.xml"}), nomes);
}

// The end of a refusal: the authorities it went by, and the setting that names another one.
const std::string kSemCa =
    " (verificado com as autoridades do sistema; imap.ca em LMInstall.cfg pode indicar o arquivo da autoridade do "
    "servidor)";
// An overload that builds message text, not a configuration: with an authority file set, the
// refusal names that file as well as the system's authorities.
std::string ComCa(const std::string& ca) {
    return " (verificado com as autoridades do sistema e as de " + ca + ", imap.ca em LMInstall.cfg)";
}

TEST_F(Caixa, TransportIsAlwaysTlsAndTheCertificateMustMatchTheConfiguredHost) {
    const ImapServer& s = TestImap();
    struct Caso {
        std::string caso, host;
        int porta;
        ImapSeguranca seguranca;
        std::string ca;
        std::string erro;  // "" when the sign-in must work
    };
    // Each row changes one thing from a working connection. The certificate is accepted for the
    // configured host, for host993 and for localhost, but not for otherHost, and the check gives
    // the same text with implicit TLS and with STARTTLS. An authority file that cannot be read is
    // an error of its own, not a silent return to the system's authorities.
    const std::vector<Caso> casos = {
        {"STARTTLS", s.host, int(s.port), ImapSeguranca::StartTls, s.caFile, ""},
        {"TLS implicito", s.host, int(s.tlsPort), ImapSeguranca::TlsImplicito, s.caFile, ""},
        {"porta 993", s.host993, 993, ImapSeguranca::TlsImplicito, s.caFile, ""},
        {"nome localhost", "localhost", int(s.tlsPort), ImapSeguranca::TlsImplicito, s.caFile, ""},
        {"outro host", s.otherHost, int(s.tlsPort), ImapSeguranca::TlsImplicito, s.caFile,
         "Certificado do servidor IMAP " + s.otherHost + " recusado: emitido para outro nome de servidor" + ComCa(s.caFile)},
        {"outro host via STARTTLS", s.otherHost, int(s.port), ImapSeguranca::StartTls, s.caFile,
         "Certificado do servidor IMAP " + s.otherHost + " recusado: emitido para outro nome de servidor" + ComCa(s.caFile)},
        {"sem CA", s.host, int(s.tlsPort), ImapSeguranca::TlsImplicito, "",
         "Certificado do servidor IMAP " + s.host + " recusado: emitido por uma autoridade certificadora não reconhecida" +
             kSemCa},
        {"CA inexistente", s.host, int(s.tlsPort), ImapSeguranca::TlsImplicito, "/nao/existe.pem",
         "O arquivo de certificados /nao/existe.pem (imap.ca) não pôde ser lido"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.caso);
        ImapConfiguracao config;
        // An empty path means that only the system's authorities are used, which do not know the
        // one that signed the test certificate.
        config.arquivoCa = c.ca;
        ImapMailbox mb(config);
        if (c.erro.empty()) {
            // A failure here leaves the whole test, since the calls after it need a signed-in
            // connection.
            ASSERT_NO_THROW(mb.Connect(c.host, c.porta, c.seguranca, kUser, Password()));
            EXPECT_NO_THROW(mb.SelectInbox());
            EXPECT_TRUE(mb.SearchUnseen().empty());
        } else {
            const std::string erro = ErroDe([&] { mb.Connect(c.host, c.porta, c.seguranca, kUser, Password()); });
            // rfind with position 0 tests for a prefix, so text following the expected words is
            // accepted. The full message is printed when the prefix differs.
            EXPECT_EQ(0u, erro.rfind(c.erro, 0)) << erro;
            EXPECT_EQ(erro, mb.LastErrorText());
            // The message may reach a log or a screen, so the password must not appear in it
            // whatever made the connection fail.
            EXPECT_EQ(std::string::npos, erro.find(Password()));
        }
    }
}

TEST_F(Caixa, AWrongPasswordFailsWithTheServersWordsAndNeverShowsThePassword) {
    ImapMailbox mb(ComCa());
    // The wrong password is the right one with something added: a message that echoed it would
    // show the right one too.
    const std::string errada = Password() + "-errada";
    const std::string erro = ErroDe([&] {
        mb.Connect(TestImap().host, static_cast<int>(TestImap().port), ImapSeguranca::StartTls, kUser, errada);
    });
    // Only the start is compared, because the words after it come from the server.
    EXPECT_EQ(0u, erro.rfind("Falha na autenticação de " + kUser + " no servidor IMAP " + TestImap().host, 0)) << erro;
    EXPECT_EQ(std::string::npos, erro.find(Password()));
    EXPECT_EQ(erro, mb.LastErrorText());
    // A failed sign-in leaves no half-open connection behind: the next call reports that none is
    // open.
    EXPECT_TRUE(ErroDe([&] { mb.SelectInbox(); }).starts_with("Não há conexão IMAP aberta"));
}

TEST_F(Caixa, AServerThatRefusesStartTlsNeverSeesTheCredentials) {
    FakeImapServer falso(FakeImapServer::Mode::RefuseStartTls);
    ImapMailbox mb(ComCa());
    const std::string erro = ErroDe([&] { mb.Connect("127.0.0.1", falso.port(), ImapSeguranca::StartTls, kUser, "segredo-123"); });
    // The whole text is compared, since the refusal is worded entirely by the wrapper and carries
    // nothing from the server.
    EXPECT_EQ("O servidor IMAP 127.0.0.1:" + std::to_string(falso.port()) + " recusou STARTTLS; sem TLS a conexão não é feita", erro);
    const std::string recebido = falso.Received();
    // First proves that the client did ask for STARTTLS; without this, the absence of credentials
    // below would also hold for a client that sent nothing.
    EXPECT_NE(std::string::npos, recebido.find("STARTTLS")) << recebido;
    EXPECT_EQ(std::string::npos, recebido.find("LOGIN")) << recebido;
    EXPECT_EQ(std::string::npos, recebido.find("AUTHENTICATE")) << recebido;
    // Not even the user name may travel before the connection is encrypted.
    EXPECT_EQ(std::string::npos, recebido.find(kUser)) << recebido;
}

TEST_F(Caixa, ASilentServerIsGivenUpAfterTheTimeOut) {
    // The two modes wait at different points: with STARTTLS the client first expects a plain
    // greeting, with implicit TLS the server's part of the handshake. Both must obey the same
    // time-out.
    for (ImapSeguranca seguranca : {ImapSeguranca::StartTls, ImapSeguranca::TlsImplicito}) {
        SCOPED_TRACE(seguranca == ImapSeguranca::StartTls ? "STARTTLS" : "TLS");
        FakeImapServer mudo(FakeImapServer::Mode::Silent);
        ImapConfiguracao config = ComCa();
        config.semResposta = 1s;
        ImapMailbox mb(config);
        const auto inicio = std::chrono::steady_clock::now();
        const std::string erro = ErroDe([&] { mb.Connect("127.0.0.1", mudo.port(), seguranca, kUser, Password()); });
        const auto duracao = std::chrono::steady_clock::now() - inicio;
        EXPECT_EQ("Tempo esgotado aguardando o servidor IMAP 127.0.0.1:" + std::to_string(mudo.port()) + " ao conectar", erro);
        // The lower bound shows that the error came from waiting and not from a refused
        // connection. The upper one leaves a slow machine ample room.
        EXPECT_GE(duracao, 1s);
        EXPECT_LT(duracao, 10s);
    }
}

TEST_F(Caixa, AServerThatFallsSilentAfterSignInIsGivenUpToo) {
    ImapConfiguracao config = ComCa();
    config.semResposta = 1s;
    ImapMailbox mb(config);
    mb.Connect(TestImap().host, static_cast<int>(TestImap().tlsPort), ImapSeguranca::TlsImplicito, kUser, Password());
    // The session registers itself with the server a moment after the sign-in.
    std::vector<int> pids;
    // Polls up to 50 times, 50 ms apart, so about 2.5 seconds at most, and stops once a process is
    // listed.
    for (int i = 0; i < 50 && pids.empty(); ++i, std::this_thread::sleep_for(50ms)) pids = SessionPids(kUser);
    ASSERT_EQ(1u, pids.size());
    // A stopped process keeps its connection open but answers nothing, so the client sees silence
    // and not a hang-up. It is resumed further down, before the checks.
    ASSERT_EQ(0, ::kill(pids[0], SIGSTOP));
    const auto inicio = std::chrono::steady_clock::now();
    const std::string erro = ErroDe([&] { mb.SelectInbox(); });
    // Kept inside the measured time on purpose, so that a slow close would count against the limit
    // below.
    mb.Disconnect();
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    ::kill(pids[0], SIGCONT);
    EXPECT_EQ("Tempo esgotado aguardando o servidor IMAP " + TestImap().host + ":" + std::to_string(TestImap().tlsPort) +
                  " ao selecionar a caixa INBOX", erro);
    EXPECT_LT(duracao, 5s) << "closing a silent connection does not wait for it again";
}

TEST_F(Caixa, AServerThatHangsUpIsAnErrorAndTheMessageStaysUnseen) {
    {
        FakeImapServer desliga(FakeImapServer::Mode::HangUp);
        ImapMailbox mb(ComCa());
        // The expected prefix ends in ": " because the reason that follows depends on how the lost
        // connection is reported.
        const std::string erro = ErroDe([&] { mb.Connect("127.0.0.1", desliga.port(), ImapSeguranca::TlsImplicito, kUser, Password()); });
        EXPECT_TRUE(erro.starts_with("Falha ao conectar ao servidor IMAP 127.0.0.1:" + std::to_string(desliga.port()) + ": ")) << erro;
    }
    // The real server drops the connection between reading the structure and reading the part.
    const std::string base = DeliverMessage(kUser, MimeMessage("nfe", {Attachment("nota.xml", "<nfe/>")}));
    ImapConfiguracao config = ComCa();
    config.semResposta = 5s;  // a hang-up that went unnoticed fails the test soon
    ImapMailbox mb(config);
    Abre(mb);
    const auto ms = mb.FetchHeaders(mb.SearchUnseen());
    ASSERT_EQ(1u, ms.size());
    ASSERT_EQ(1u, ms[0].anexos.size());
    // The structure is already in hand, so the fetch of the part is the first command to meet the
    // closed connection, and the error must name that step.
    DropConnections(TestImap().port);
    std::string recebido;
    const std::string erro = ErroDe([&] { mb.FetchAttachment(ms[0].uid, ms[0].anexos[0], [&](std::string_view b) { recebido.append(b); }); });
    EXPECT_TRUE(erro.starts_with("Falha na comunicação com o servidor IMAP " + TestImap().host + ":" +
                                 std::to_string(TestImap().port) + " ao ler o anexo")) << erro;
    // The writer must not have been called with any bytes, so a caller saving to disk is not left
    // with a fragment.
    EXPECT_TRUE(recebido.empty());
    EXPECT_FALSE(IsSeen(kUser, base));
    // Closing a connection that is already lost must not throw; an exception here would fail the
    // test.
    mb.Disconnect();
}

TEST_F(Caixa, AConnectionClosedByTheServerIsSeenAtOnce) {
    DeliverMessage(kUser, MimeMessage("nfe", {Attachment("nota.xml", "<nfe/>")}));
    struct Caso {
        const char* nome;
        std::function<void()> fecha;
    };
    // The connection ends in four ways: the server's connection process is dropped on either port,
    // the user's session is ended, or the session's own process is killed. The client must notice
    // each of them at its next command.
    const std::vector<Caso> casos = {
        {"processo morto", [] { DropConnections(TestImap().port); }},
        {"processo morto, TLS implícito", [] { DropConnections(TestImap().tlsPort); }},
        {"sessão encerrada", [] { KickUser(kUser); }},
        {"processo da sessão morto", [] {
             std::vector<int> pids;
             for (int i = 0; i < 50 && pids.empty(); ++i, std::this_thread::sleep_for(50ms)) pids = SessionPids(kUser);
             // An ASSERT in a lambda leaves only the lambda. The failure is recorded, but the loop
             // below carries on with this case.
             ASSERT_EQ(1u, pids.size());
             ::kill(pids[0], SIGKILL);
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ImapMailbox mb(ComCa());  // the usual 30-second wait for a reply
        // The end of the case name decides the port and the TLS mode. A new case for implicit TLS
        // has to end in "implícito", or it will connect with STARTTLS.
        if (std::string(c.nome).ends_with("implícito")) {
            mb.Connect(TestImap().host, static_cast<int>(TestImap().tlsPort), ImapSeguranca::TlsImplicito, kUser, Password());
            mb.SelectInbox();
        } else {
            Abre(mb);
        }
        c.fecha();
        // Gives the close time to arrive, so that the search starts on a connection already ended
        // at the other side.
        std::this_thread::sleep_for(200ms);
        const auto inicio = std::chrono::steady_clock::now();
        const std::string erro = ErroDe([&] { mb.SearchUnseen(); });
        // The limit is far below the 30-second wait, so a client that sat out its time-out would
        // fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s) << erro;
        // Two wordings are right, since a close can show up as a failed exchange or as a session
        // the server ended.
        EXPECT_TRUE(erro.starts_with("Falha na comunicação com o servidor IMAP") || erro.find("encerrada pelo servidor") != std::string::npos) << erro;
        // After the failure the object must report itself as disconnected, so that a caller knows
        // to connect again.
        EXPECT_FALSE(mb.Conectado());
    }
}

TEST_F(Caixa, FailedFetchesLeaveNoMemoryBehind) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the leak checker of the sanitizer build";
#else
    DeliverMessage(kUser, MimeMessage("nfe", {Attachment("nota.xml", "<nfe/>")}));
    // Five rounds of each kind: even ones lose the connection, odd ones fall silent and run into
    // the one-second time-out. A fresh mailbox object in each round makes its destructor part of
    // what is checked.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ImapConfiguracao config = ComCa();
        config.semResposta = 1s;
        ImapMailbox mb(config);
        Abre(mb);
        if (i % 2 == 0) {
            DropConnections(TestImap().port);
        } else {
            // A session that falls silent: the fetch is given up after the time-out.
            std::vector<int> pids;
            for (int k = 0; k < 50 && pids.empty(); ++k, std::this_thread::sleep_for(50ms)) pids = SessionPids(kUser);
            ASSERT_EQ(1u, pids.size());
            ::kill(pids[0], SIGSTOP);
            // The text is ignored, but ErroDe still records a failure if no Error comes out.
            ErroDe([&] { mb.FetchHeaders(mb.SearchUnseen()); });
            ::kill(pids[0], SIGCONT);
            // The session has been resumed by now, before the mailbox object is destroyed. Going
            // on would repeat the search on a connection already given up.
            continue;
        }
        ErroDe([&] { mb.FetchHeaders(mb.SearchUnseen()); });
    }
    // The recoverable check returns non-zero on a leak instead of ending the process, so the
    // result can be reported as an ordinary test failure.
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "the leak checker found memory lost by the failed fetches";
#endif
}

TEST_F(Caixa, AnErrorOfTheWriterComesOutUnchangedAndTheMessageStaysUnseen) {
    const std::string base = DeliverMessage(kUser, MimeMessage("nfe", {Attachment("nota.xml", std::string(200000, 'x'))}));
    ImapMailbox mb(ComCa());
    Abre(mb);
    const auto ms = mb.FetchHeaders(mb.SearchUnseen());
    ASSERT_EQ(1u, ms.size());
    // Compared whole: the callback's error must not be wrapped in a "Falha na comunicação"
    // message, because a full disk is not a fault of the connection.
    EXPECT_EQ("disco cheio", ErroDe([&] {
                  mb.FetchAttachment(ms[0].uid, ms[0].anexos[0], [](std::string_view) { throw Error("disco cheio"); });
              }));
    EXPECT_FALSE(IsSeen(kUser, base));
    // The connection is still good for the next part.
    EXPECT_EQ(std::string(200000, 'x'), Conteudo(mb, ms[0].uid, ms[0].anexos[0]));
}

// The mask has four asterisks whatever the length of the secret, so it does not give that length
// away. An empty secret leaves the text as it is, and matches do not overlap: "aaaa" holds "aa"
// twice and gives eight asterisks.
TEST(OcultaSegredo, ReplacesEveryOccurrence) {
    EXPECT_EQ("a **** b ****", OcultaSegredo("a s3nh@ b s3nh@", "s3nh@"));
    EXPECT_EQ("sem segredo", OcultaSegredo("sem segredo", ""));
    EXPECT_EQ("****", OcultaSegredo("aa", "aa"));
    EXPECT_EQ("********", OcultaSegredo("aaaa", "aa"));
}

}  // namespace
}  // namespace lumbra::test
