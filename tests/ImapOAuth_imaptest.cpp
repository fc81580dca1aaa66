// Mailboxes that sign in with OAuth2: the IMAP task, the authorisation flows and the console
// command, against the tests' own OAuth2 server, the private Dovecot (whose accounts take its
// tokens as well as their passwords), a second Dovecot that offers nothing but OAuth2, and the
// private MariaDB.

#include "common/AutorizacaoOAuth.h"
#include "common/CofreTokens.h"
#include "common/ImapMailbox.h"
#include "common/TextCodec.h"
#include "common/platform/SecretStore.h"
#include "service/SrvImapServer.h"
#include "support/ServiceFixture.h"
#include "support/TestImap.h"
#include "support/TestOAuth.h"
#include "support/TestServers.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <map>
#include <regex>
#include <stdexcept>

namespace lumbra::test {
namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

const std::string kCaixa1 = "caixa1", kCaixa2 = "caixa2", kCaixa3 = "caixa3";

std::vector<std::string> Acoes() {
    std::vector<std::string> acoes;
    for (auto& e : AdminSelect("select stacao,dsacao from monitor.mntr_log_dokrel order by id"))
        acoes.push_back(e["stacao"] + " " + e["dsacao"]);
    return acoes;
}

std::map<std::string, std::string> Arquivos(const fs::path& pasta) {
    std::map<std::string, std::string> arquivos;
    if (!fs::exists(pasta)) return arquivos;
    for (const auto& e : fs::directory_iterator(pasta)) arquivos[e.path().filename().string()] = TempDir::Read(e.path());
    return arquivos;
}

std::vector<std::string> Vivos(const std::string& user) {
    std::vector<std::string> vivos;
    const nlohmann::json estado = OAuthEstado();
    if (estado["refresh"].contains(user)) vivos = estado["refresh"][user].get<std::vector<std::string>>();
    return vivos;
}

int Contagem(const std::string& grant) {
    const nlohmann::json grants = OAuthEstado()["grants"];
    return grants.contains(grant) ? grants[grant].get<int>() : 0;
}

// A port on 127.0.0.1 where nothing listens.
int PortaFechada() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// While it lives, the file can be read but not replaced, not even by root: a token store that a
// backup or an antivirus holds, or one on a read-only medium.
class Imutavel {
public:
    explicit Imutavel(fs::path arquivo) : arquivo_(std::move(arquivo)) { Marca(true); }
    ~Imutavel() {
        try {
            Marca(false);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    Imutavel(const Imutavel&) = delete;
    Imutavel& operator=(const Imutavel&) = delete;

private:
    void Marca(bool imutavel) const {
        const int fd = ::open(arquivo_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool feito = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (feito) {
            flags = imutavel ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            feito = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) ::close(fd);
        if (!feito) throw std::runtime_error("the immutable flag of " + arquivo_.string() + " could not be changed");
    }
    fs::path arquivo_;
};

// Every test runs with a machine key of its own and a clean OAuth2 server, and ends by checking
// that no token, code or secret that the server handed out stands in the day's log, in an event
// on the server or, in clear, in the token store.
class ComOAuth : public ::testing::Test {
protected:
    explicit ComOAuth(bool comPrograma = false) : f(comPrograma) {}

    void SetUp() override {
        if (const char* v = std::getenv(kVariavelChaveMaquina)) chaveAntes_ = v;
        ::setenv(kVariavelChaveMaquina, (chave_.path() / "machine.key").c_str(), 1);
        ResetServerData();
        ResetMailboxes();
        OAuthReset();
    }
    void TearDown() override {
        std::vector<std::string> lugares = f.Log();
        for (auto& e : AdminSelect("select dsacao,dsdetalhe from monitor.mntr_log_dokrel")) lugares.push_back(e["dsacao"] + e["dsdetalhe"]);
        if (fs::exists(f.dir.path() / kArquivoTokensImap)) lugares.push_back(ReadFileBytes(f.dir.path() / kArquivoTokensImap));
        lugares.insert(lugares.end(), saidas.begin(), saidas.end());
        for (const std::string& segredo : OAuthEstado()["tokens"].get<std::vector<std::string>>())
            for (const std::string& texto : lugares) EXPECT_EQ(std::string::npos, texto.find(segredo)) << texto;
        if (chaveAntes_) ::setenv(kVariavelChaveMaquina, chaveAntes_->c_str(), 1);
        else ::unsetenv(kVariavelChaveMaquina);
    }

    std::string Pasta(const std::string& sub) const { return f.dir.folder() + sub + "/"; }

    // A record that signs in with OAuth2 at `campo`'s provider, on the STARTTLS port or, with
    // `implicito`, on port 993 of the server's other address.
    std::string Registro(const std::string& login, const std::string& campo, bool implicito = false) const {
        const std::string host = implicito ? TestImap().host993 : TestImap().host;
        const std::string porta = implicito ? "993" : std::to_string(TestImap().port);
        return "|imapserver|" + host + "|" + login + "||n|\"" + Pasta(login) + "\"|" + porta + "|" + campo + "|";
    }
    std::string RegistroSenha(const std::string& login) const {
        return "|imapserver|" + TestImap().host + "|" + login + "|" + TestImap().passwords.at(login) + "|n|\"" + Pasta(login) +
               "\"|" + std::to_string(TestImap().port) + "|";
    }

    // The mailbox as authorised: its refresh token stored where the service looks.
    std::string Autoriza(const std::string& login, ProvedorOAuth provedor) {
        const std::string token =
            OAuthEmite(provedor == ProvedorOAuth::Microsoft ? "microsoft" : "google", login)["refresh_token"];
        CofreTokens(f.dir.path()).Grava(provedor, login, token);
        return token;
    }
    std::optional<std::string> Guardado(const std::string& login, ProvedorOAuth provedor = ProvedorOAuth::Microsoft) const {
        return CofreTokens(f.dir.path()).Le(provedor, login);
    }

    void Servico(const std::vector<std::string>& registros, TLMSvc::Tarefas tarefas = {}) {
        svc = f.Iniciado(registros, std::move(tarefas));
        svc->ambiente().instalacao.imapCaFile = TestImap().caFile;
        UsaServidorOAuth(svc->ambiente().instalacao);
    }

    // One run of the task; the lines it added to the log.
    std::vector<std::string> Roda() {
        const std::size_t antes = f.Log().size();
        ProcessaImapServer(svc->Contexto(), tokens);
        auto log = f.Log();
        return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(antes), log.end());
    }

    ServiceFixture f;
    std::unique_ptr<TLMSvc> svc;
    TokensAcesso tokens;
    std::vector<std::string> saidas;  // what programs printed, also searched for secrets

private:
    TempDir chave_;
    std::optional<std::string> chaveAntes_;
};

using TarefaOAuth = ComOAuth;

TEST_F(TarefaOAuth, EachProvidersMailboxIsReadWithATokenFromItsEndpoint) {
    Autoriza(kCaixa1, ProvedorOAuth::Microsoft);
    Autoriza(kCaixa2, ProvedorOAuth::Google);
    DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("nota1.xml", "<nfe1/>")}));
    DeliverMessage(kCaixa2, MimeMessage("NF-e", {Attachment("nota2.xml", "<nfe2/>")}));
    // STARTTLS for the one, implicit TLS on 993 for the other; the sign-in field in any case.
    Servico({Registro(kCaixa1, "oauth2-microsoft"), Registro(kCaixa2, "OAUTH2-GOOGLE", true)});

    const auto log = Roda();
    EXPECT_EQ((std::map<std::string, std::string>{{"nota1.xml", "<nfe1/>"}}), Arquivos(Pasta(kCaixa1)));
    EXPECT_EQ((std::map<std::string, std::string>{{"nota2.xml", "<nfe2/>"}}), Arquivos(Pasta(kCaixa2)));
    EXPECT_EQ(std::vector<std::string>({"9 sucesso imapserver caixa1", "9 sucesso imapserver caixa2"}), Acoes());
    EXPECT_EQ("2 arquivos baixados", log.back());
    EXPECT_EQ(2, Contagem("refresh_token"));
}

TEST_F(TarefaOAuth, AnAccessTokenServesWhileGoodAndAnExpiredOneIsRefreshedBeforeTheMailboxIsRead) {
    OAuthConfigura({{"access_ttl", 3}});
    Autoriza(kCaixa1, ProvedorOAuth::Microsoft);
    Servico({Registro(kCaixa1, "oauth2-microsoft")});
    Roda();
    Roda();
    EXPECT_EQ(1, Contagem("refresh_token")) << "the second cycle takes the token in hand";
    EXPECT_EQ(std::vector<std::string>(), Acoes());

    // The server no longer takes the first token: a sign-in with it would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("nota.xml", "<nfe/>")}));
    Roda();
    EXPECT_EQ(2, Contagem("refresh_token"));
    EXPECT_EQ(1u, Arquivos(Pasta(kCaixa1)).size());
    EXPECT_EQ(std::vector<std::string>({"9 sucesso imapserver caixa1"}), Acoes());
}

TEST_F(TarefaOAuth, AHugeLifetimeFromTheProviderServesLikeAnyOther) {
    OAuthConfigura({{"access_ttl", std::numeric_limits<std::int64_t>::max()}});
    Autoriza(kCaixa1, ProvedorOAuth::Microsoft);
    DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("nota.xml", "<nfe/>")}));
    Servico({Registro(kCaixa1, "oauth2-microsoft")});
    Roda();
    Roda();
    EXPECT_EQ(1u, Arquivos(Pasta(kCaixa1)).size());
    EXPECT_EQ(std::vector<std::string>({"9 sucesso imapserver caixa1"}), Acoes());
    EXPECT_EQ(1, Contagem("refresh_token"));
}

TEST_F(TarefaOAuth, ARotatedRefreshTokenReplacesTheStoredOneAndOnlyThen) {
    for (const bool gira : {true, false}) {
        SCOPED_TRACE(gira ? "rotation" : "no rotation");
        OAuthReset();
        OAuthConfigura({{"rotate", gira}});
        const std::string primeiro = Autoriza(kCaixa1, ProvedorOAuth::Microsoft);
        const std::string outro = Autoriza(kCaixa2, ProvedorOAuth::Google);
        const fs::path arquivo = f.dir.path() / kArquivoTokensImap;
        struct stat antes {};
        ASSERT_EQ(0, ::stat(arquivo.c_str(), &antes));
        Servico({Registro(kCaixa1, "oauth2-microsoft")});
        tokens = TokensAcesso();
        Roda();
        EXPECT_EQ(std::vector<std::string>(), Acoes());

        ASSERT_EQ(1u, Vivos(kCaixa1).size());
        EXPECT_EQ(Vivos(kCaixa1)[0], Guardado(kCaixa1));
        EXPECT_EQ(gira, Guardado(kCaixa1) != primeiro);
        EXPECT_EQ(outro, Guardado(kCaixa2, ProvedorOAuth::Google)) << "the other mailbox's token is kept";
        struct stat depois {};
        ASSERT_EQ(0, ::stat(arquivo.c_str(), &depois));
        // Replaced by a new file put in its place, never rewritten where it stands.
        EXPECT_EQ(gira, antes.st_ino != depois.st_ino);
        std::vector<std::string> nomes;
        for (const auto& e : fs::directory_iterator(f.dir.path())) nomes.push_back(e.path().filename().string());
        EXPECT_EQ(0, std::count_if(nomes.begin(), nomes.end(), [](const std::string& n) { return n.find(".tmp") != std::string::npos; }));
        fs::remove(arquivo);
    }
}

// The provider has already invalidated the stored token when it hands out a new one: a store that
// cannot be written then must not cost the mailbox its authorisation.
TEST_F(TarefaOAuth, ARotatedTokenTheStoreDoesNotTakeIsKeptUsedAndStoredLater) {
    const std::string primeiro = Autoriza(kCaixa1, ProvedorOAuth::Microsoft);
    Servico({Registro(kCaixa1, "oauth2-microsoft")});
    const fs::path arquivo = f.dir.path() / kArquivoTokensImap;
    const std::string naoGuardado = "ProcessaImapServer: O novo token de renovação de caixa1 não pôde ser guardado em LMImap.tok: ";
    const std::string seraTentada = ". Ele fica na memória do serviço e a gravação será tentada de novo";
    {
        const Imutavel bloqueado(arquivo);
        for (int ciclo = 1; ciclo <= 2; ++ciclo) {
            SCOPED_TRACE("cycle " + std::to_string(ciclo));
            DeliverMessage(kCaixa1, MimeMessage("NF-e", {Attachment("nota" + std::to_string(ciclo) + ".xml", "<nfe/>")}));
            // The second cycle needs a new access token, which only the token kept in memory gets.
            if (ciclo == 2) tokens.Descarta(ProvedorOAuth::Microsoft, kCaixa1);
            const auto log = Roda();
            EXPECT_EQ(static_cast<std::size_t>(ciclo), Arquivos(Pasta(kCaixa1)).size()) << ::testing::PrintToString(log);
            // One line per attempt: the second cycle tries the kept token at its start, then the newer one.
            EXPECT_EQ(ciclo, std::count_if(log.begin(), log.end(), [&](const std::string& l) {
                          return l.starts_with(naoGuardado) && l.ends_with(seraTentada);
                      }))
                << ::testing::PrintToString(log);
            EXPECT_EQ(primeiro, Guardado(kCaixa1));
            ASSERT_EQ(1u, Vivos(kCaixa1).size());
            EXPECT_NE(primeiro, Vivos(kCaixa1)[0]);
        }
        EXPECT_EQ(2, Contagem("refresh_token"));
    }
    // Writable again: the next cycle stores the token before anything else, and needs no refresh.
    const auto log = Roda();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("ProcessaImapServer: O novo token de renovação de caixa1 foi guardado em LMImap.tok", log[0]);
    EXPECT_EQ(Vivos(kCaixa1)[0], Guardado(kCaixa1));
    EXPECT_EQ(2, Contagem("refresh_token"));
    EXPECT_EQ(std::vector<std::string>({"9 sucesso imapserver caixa1", "9 sucesso imapserver caixa1"}), Acoes());
}

TEST_F(TarefaOAuth, TheServicesStopStoresARotatedTokenTheStoreDidNotTake) {
    const std::string primeiro = Autoriza(kCaixa1, ProvedorOAuth::Microsoft);
    const auto nada = [](const ContextoTarefa&) {};
    Servico({Registro(kCaixa1, "oauth2-microsoft")},
            TarefasCom({{"ProcessaZip", nada}, {"ProcessaPublicar", nada}, {"InformaRecaptura", nada}, {"RevisaPublicacao", nada}}));
    {
        const Imutavel bloqueado(f.dir.path() / kArquivoTokensImap);
        svc->tmrCapturaTimer();
    }
    EXPECT_EQ(primeiro, Guardado(kCaixa1));
    svc->ServiceStop();
    ASSERT_EQ(1u, Vivos(kCaixa1).size());
    EXPECT_EQ(Vivos(kCaixa1)[0], Guardado(kCaixa1));
}

TEST_F(TarefaOAuth, ARefusedOrMissingAuthorisationIsOneClearLinePerCycleAndTheOtherRecordsRun) {
    Autoriza(kCaixa1, ProvedorOAuth::Microsoft);
    OAuthRevoga(kCaixa1);
    Servico({Registro(kCaixa1, "oauth2-microsoft"), Registro(kCaixa3, "oauth2-google"), RegistroSenha(kCaixa2)});
    for (int ciclo = 1; ciclo <= 2; ++ciclo) {
        SCOPED_TRACE("cycle " + std::to_string(ciclo));
        DeliverMessage(kCaixa2, MimeMessage("NF-e", {Attachment("nota" + std::to_string(ciclo) + ".xml", "<nfe/>")}));
        const auto log = Roda();
        std::vector<std::string> erros;
        for (const std::string& linha : log)
            if (linha.find(" - Erro:") != std::string::npos) erros.push_back(linha);
        ASSERT_EQ(2u, erros.size()) << ::testing::PrintToString(log);
        const std::string como = "autorize a caixa com \"lumbra /AUTORIZAR-EMAIL ";
        EXPECT_TRUE(erros[0].starts_with("ProcessaImapServer caixa1 - Erro:A autorização da caixa caixa1 (Microsoft 365) foi "
                                         "recusada, é preciso autorizá-la de novo: " + como + "caixa1\" ou no assistente de "
                                         "configuração. 127.0.0.1:"))
            << erros[0];
        EXPECT_NE(std::string::npos, erros[0].find("recusou o pedido: invalid_grant")) << erros[0];
        EXPECT_EQ("ProcessaImapServer caixa3 - Erro:A caixa caixa3 (Google) ainda não foi autorizada: " + como +
                      "caixa3\" ou no assistente de configuração",
                  erros[1]);
        EXPECT_EQ(ciclo, static_cast<int>(Arquivos(Pasta(kCaixa2)).size())) << "the password record still runs";
    }
    EXPECT_EQ(std::vector<std::string>({"E erro imapserver caixa1", "E erro imapserver caixa3", "9 sucesso imapserver caixa2",
                                        "E erro imapserver caixa1", "E erro imapserver caixa3", "9 sucesso imapserver caixa2"}),
              Acoes());
}

TEST_F(TarefaOAuth, AnEndpointThatIsFrozenOrDownCostsOneBoundedWaitPerCycle) {
    Autoriza(kCaixa1, ProvedorOAuth::Microsoft);
    Autoriza(kCaixa3, ProvedorOAuth::Microsoft);
    Servico({Registro(kCaixa1, "oauth2-microsoft"), Registro(kCaixa3, "oauth2-microsoft"), RegistroSenha(kCaixa2)});
    svc->ambiente().instalacao.oauthTimeoutSeg = 3;

    struct Caso {
        const char* nome;
        std::function<void()> prepara;
        std::string erro;
        std::chrono::milliseconds minimo, maximo;
    };
    const std::string autoridade = svc->ambiente().instalacao.oauthMicrosoftAuthority;
    const int fechada = PortaFechada();
    const std::vector<Caso> casos = {
        {"frozen", [] { OAuthConfigura({{"freeze", true}}); }, "Tempo esgotado aguardando 127.0.0.1",
         std::chrono::milliseconds(2900), std::chrono::milliseconds(5500)},
        {"down", [&] { svc->ambiente().instalacao.oauthMicrosoftAuthority = "https://127.0.0.1:" + std::to_string(fechada); },
         "Falha na comunicação com 127.0.0.1", std::chrono::milliseconds(0), std::chrono::milliseconds(2500)},
    };
    int ciclo = 0;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        ++ciclo;
        caso.prepara();
        DeliverMessage(kCaixa2, MimeMessage("NF-e", {Attachment("nota" + std::to_string(ciclo) + ".xml", "<nfe/>")}));
        const auto inicio = Relogio::now();
        const auto log = Roda();
        const auto tempo = std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - inicio);
        EXPECT_GE(tempo, caso.minimo);
        EXPECT_LT(tempo, caso.maximo) << "one wait for the endpoint, not one per record";
        for (const std::string& login : {kCaixa1, kCaixa3}) {
            const std::string inicioLinha = "ProcessaImapServer " + login + " - Erro:Não foi possível renovar o acesso de " + login + ": ";
            EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [&](const std::string& l) {
                          return l.starts_with(inicioLinha) && l.find(caso.erro) != std::string::npos;
                      }))
                << ::testing::PrintToString(log);
        }
        EXPECT_EQ(static_cast<std::size_t>(ciclo), Arquivos(Pasta(kCaixa2)).size());
        OAuthConfigura({{"freeze", false}});
        svc->ambiente().instalacao.oauthMicrosoftAuthority = autoridade;
    }
    // Back up: the next cycle signs in again.
    ResetServerData();
    Roda();
    EXPECT_EQ(std::vector<std::string>(), Acoes());
    EXPECT_EQ(2, Contagem("refresh_token")) << "one refresh per mailbox once the endpoint answers";
}

TEST_F(TarefaOAuth, TheHttpsClientSendsNothingToAServerItCannotVerify) {
    const std::string caminho = "/" + TestOAuth().tenant + "/oauth2/v2.0/token";
    const std::string url = TestOAuth().authority + caminho;
    const std::string corpo = "grant_type=refresh_token&client_id=outro&refresh_token=rt-segredo";
    const RespostaHttps r = PostFormulario(url, corpo, {TestOAuth().caFile, std::chrono::seconds(10)});
    EXPECT_EQ(401, r.status);
    EXPECT_NE(std::string::npos, r.corpo.find("invalid_client")) << r.corpo;

    // Another authority's file, and the system's authorities alone, know nothing of this server.
    for (const std::string& ca : {TestImap().caFile, std::string()}) {
        SCOPED_TRACE(ca);
        try {
            PostFormulario(url, corpo, {ca, std::chrono::seconds(10)});
            ADD_FAILURE() << "accepted";
        } catch (const ErroTransporte& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Certificado do servidor 127.0.0.1 recusado")) << e.what();
            EXPECT_EQ(std::string::npos, std::string(e.what()).find("rt-segredo"));
        }
    }
    EXPECT_EQ(1, OAuthEstado()["requests"][caminho].get<int>()) << "no body reached the server but the first";
    EXPECT_EQ("Endereço inválido: 'http://127.0.0.1/token' (use um endereço https://)",
              Throws([&] { PostFormulario("http://127.0.0.1/token", corpo, {}); }));
}

// ------------------------------------------------------------------ the IMAP sign-in itself

TEST_F(TarefaOAuth, TheTokenSignsInWhereOnlyOAuthIsOfferedAndWherePasswordsAreToo) {
    const std::string acesso = OAuthEmite("google", kCaixa1)["access_token"];
    struct Servidor {
        const ImapServer& imap;
        bool aceitaSenha;
    };
    for (const Servidor& s : {Servidor{TestImap(), true}, Servidor{TestImapSoOAuth(), false}}) {
        SCOPED_TRACE(s.aceitaSenha ? "plain and oauth" : "oauth only");
        ImapMailbox caixa({s.imap.caFile});
        caixa.ConnectOAuth2(s.imap.host, static_cast<int>(s.imap.port), ImapSeguranca::StartTls, kCaixa1, acesso);
        EXPECT_NO_THROW(caixa.SelectInbox());
        caixa.ConnectOAuth2(s.imap.host, static_cast<int>(s.imap.tlsPort), ImapSeguranca::TlsImplicito, kCaixa1, acesso);
        EXPECT_NO_THROW(caixa.SelectInbox());
        EXPECT_NO_THROW(caixa.SearchUnseen());

        // A token the server does not take: its refusal, without the token.
        const std::string falso = "at-falso-" + acesso.substr(3);
        try {
            caixa.ConnectOAuth2(s.imap.host, static_cast<int>(s.imap.port), ImapSeguranca::StartTls, kCaixa1, falso);
            ADD_FAILURE() << "a false token signed in";
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Falha na autenticação OAuth2 de caixa1 no servidor IMAP " + s.imap.host + ": "))
                << e.what();
            EXPECT_EQ(std::string::npos, std::string(e.what()).find(falso));
            EXPECT_FALSE(caixa.Conectado());
        }
        if (!s.aceitaSenha) {
            EXPECT_THROW(caixa.Connect(s.imap.host, static_cast<int>(s.imap.port), ImapSeguranca::StartTls, kCaixa1,
                                       TestImap().passwords.at(kCaixa1)),
                         Error);
        }
    }
}

// ------------------------------------------------------------------ authorising

class Autorizacao : public ComOAuth {
protected:
    Autorizacao() : ComOAuth(true) {}

    AplicativoOAuth App(ProvedorOAuth p) const {
        InstallSettings s;
        UsaServidorOAuth(s);
        return AplicativoDaInstalacao(p, s);
    }
    ConfiguracaoHttps Https() const { return {TestOAuth().caFile, std::chrono::seconds(10)}; }

    // `lumbra /AUTORIZAR-EMAIL args` in the test's program folder, `instalacao` added to the test
    // server's LMInstall.cfg lines: `durante` gets each line it prints while it runs. Returns the
    // exit status and keeps all it printed.
    int Comando(const std::string& args, const std::function<void(const std::string&)>& durante,
                const std::string& instalacao = "") {
        f.dir.Write(kArquivoInstalacao, LinhasInstalacaoOAuth() + instalacao);
        const std::string comando = "'" + f.programa.string() + "' /AUTORIZAR-EMAIL " + args + " 2>&1 </dev/null";
        std::unique_ptr<FILE, int (*)(FILE*)> saida(::popen(comando.c_str(), "r"), ::pclose);
        std::string tudo;
        char linha[4096];
        while (std::fgets(linha, sizeof linha, saida.get())) {
            tudo += linha;
            durante(linha);
        }
        const int status = ::pclose(saida.release());
        saidas.push_back(tudo);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(Autorizacao, TheConsoleCommandAuthorisesAMicrosoftMailboxWithADeviceCode) {
    // The provider comes from the mailbox's record.
    f.EscreveInstrucoes({Registro(kCaixa1, "oauth2-microsoft")});
    std::string codigo;
    const int status = Comando(kCaixa1, [&](const std::string& linha) {
        std::smatch m;
        if (std::regex_search(linha, m, std::regex("Abra (https://\\S+) em qualquer navegador, digite o código (\\w+)"))) {
            codigo = m[2];
            EXPECT_EQ(TestOAuth().authority + "/devicelogin", m[1]);
            OAuthDispositivo(codigo, kCaixa1);
        }
    });
    EXPECT_EQ(0, status) << saidas.back();
    EXPECT_NE(std::string::npos, saidas.back().find("Caixa caixa1 autorizada.")) << saidas.back();
    ASSERT_FALSE(codigo.empty()) << saidas.back();
    ASSERT_EQ(1u, Vivos(kCaixa1).size());
    EXPECT_EQ(Vivos(kCaixa1)[0], Guardado(kCaixa1));

    // Declined at the provider's page: a failure that says so.
    const int recusado = Comando(kCaixa1 + " microsoft", [&](const std::string& linha) {
        std::smatch m;
        if (std::regex_search(linha, m, std::regex("digite o código (\\w+)"))) OAuthDispositivo(m[1], kCaixa1, false);
    });
    EXPECT_EQ(1, recusado);
    EXPECT_NE(std::string::npos, saidas.back().find("A autorização de caixa1 foi negada na página de Microsoft 365")) << saidas.back();
    EXPECT_EQ(Vivos(kCaixa1)[0], Guardado(kCaixa1)) << "a failed authorisation keeps the token before";
}

TEST_F(Autorizacao, TheConsoleCommandSaysWhenTheSignInWasWithAnotherAccount) {
    f.EscreveInstrucoes({Registro(kCaixa1, "oauth2-microsoft")});
    // A shared mailbox is opened with a member's own account: authorised, with a warning.
    const int status = Comando(kCaixa1, [&](const std::string& linha) {
        std::smatch m;
        if (std::regex_search(linha, m, std::regex("digite o código (\\w+)"))) OAuthDispositivo(m[1], kCaixa2);
    });
    EXPECT_EQ(0, status) << saidas.back();
    EXPECT_NE(std::string::npos, saidas.back().find("Caixa caixa1 autorizada.\nAtenção: a entrada no Microsoft 365 foi feita "
                                                    "com a conta caixa2, e não com a da caixa caixa1."))
        << saidas.back();
    ASSERT_EQ(1u, Vivos(kCaixa2).size());
    EXPECT_EQ(Vivos(kCaixa2)[0], Guardado(kCaixa1));

    // The same account: nothing more to say.
    EXPECT_EQ(0, Comando(kCaixa1, [&](const std::string& linha) {
                  std::smatch m;
                  if (std::regex_search(linha, m, std::regex("digite o código (\\w+)"))) OAuthDispositivo(m[1], "CAIXA1");
              }));
    EXPECT_EQ(std::string::npos, saidas.back().find("Atenção")) << saidas.back();
}

TEST_F(Autorizacao, AGoogleSignInWithAnotherAccountIsRefusedNamingBoth) {
    auto a = IniciaAutorizacao(App(ProvedorOAuth::Google), kCaixa1, CofreTokens(f.dir.path()), Https());
    // The person picks another of the browser's accounts at the provider's page.
    const std::string endereco = std::regex_replace(a->Endereco(), std::regex("login_hint=caixa1"), "login_hint=caixa3");
    ASSERT_NE(a->Endereco(), endereco);
    auto navegador = std::async(std::launch::async, NavegaAteRetorno, endereco);
    std::string erro;
    try {
        bool pronto = false;
        for (int i = 0; i < 20 && !pronto; ++i) pronto = a->Avanca(std::chrono::milliseconds(500));
        ADD_FAILURE() << (pronto ? "authorised" : "no return from the browser");
    } catch (const Error& e) {
        erro = e.what();
    }
    EXPECT_EQ(200, navegador.get());
    EXPECT_EQ("A entrada no Google foi feita com a conta caixa3, e não com a da caixa caixa1: autorize de novo entrando com a "
              "conta caixa1",
              erro);
    EXPECT_EQ(std::nullopt, Guardado(kCaixa1, ProvedorOAuth::Google));
}

TEST_F(Autorizacao, ABadSettingOfOneProviderIsNamedAndTheOtherProviderStillAuthorises) {
    f.EscreveInstrucoes({});
    const std::string ruim = "oauth.microsoft.tenant=contoso/../x\n";
    EXPECT_EQ(1, Comando(kCaixa1 + " microsoft", [](const std::string&) {}, ruim));
    EXPECT_NE(std::string::npos, saidas.back().find("O aplicativo Microsoft da empresa está mal configurado: Locatário inválido "
                                                    "em oauth.microsoft.tenant"))
        << saidas.back();

    std::future<long> navegador;
    const int status = Comando(
        kCaixa2 + " google",
        [&](const std::string& linha) {
            if (linha.starts_with(TestOAuth().googleAuthUri + "?"))
                navegador = std::async(std::launch::async, NavegaAteRetorno, linha.substr(0, linha.find_last_not_of("\r\n") + 1));
        },
        ruim);
    ASSERT_TRUE(navegador.valid()) << saidas.back();
    EXPECT_EQ(200, navegador.get());
    EXPECT_EQ(0, status) << saidas.back();
    ASSERT_EQ(1u, Vivos(kCaixa2).size());
    EXPECT_EQ(Vivos(kCaixa2)[0], Guardado(kCaixa2, ProvedorOAuth::Google));
}

// A poll that gets no answer is no refusal: the waits grow and the polling goes on.
TEST_F(Autorizacao, TheDeviceGrantOutlastsAPollWithoutAnAnswer) {
    auto a = IniciaAutorizacao(App(ProvedorOAuth::Microsoft), kCaixa1, CofreTokens(f.dir.path()),
                               {TestOAuth().caFile, std::chrono::seconds(1)});
    OAuthDispositivo(a->Codigo(), kCaixa1);
    OAuthConfigura({{"freeze", true}});
    // Longer than the code's interval: the first poll is made, and the frozen endpoint never answers it.
    bool pronto = true;
    EXPECT_NO_THROW(pronto = a->Avanca(std::chrono::seconds(2)));
    EXPECT_FALSE(pronto);
    EXPECT_EQ(0, Contagem("urn:ietf:params:oauth:grant-type:device_code")) << "no poll was answered";
    OAuthConfigura({{"freeze", false}});
    for (int i = 0; i < 60 && !pronto; ++i) pronto = a->Avanca(std::chrono::seconds(1));
    EXPECT_TRUE(pronto);
    ASSERT_EQ(1u, Vivos(kCaixa1).size());
    EXPECT_EQ(Vivos(kCaixa1)[0], Guardado(kCaixa1));
}

TEST_F(Autorizacao, TheConsoleCommandAuthorisesAGoogleMailboxThroughTheBrowser) {
    f.EscreveInstrucoes({});
    std::future<long> navegador;
    const int status = Comando(kCaixa2 + " google", [&](const std::string& linha) {
        if (linha.starts_with(TestOAuth().googleAuthUri + "?"))
            navegador = std::async(std::launch::async, NavegaAteRetorno, linha.substr(0, linha.find_last_not_of("\r\n") + 1));
    });
    ASSERT_TRUE(navegador.valid()) << saidas.back();
    EXPECT_EQ(200, navegador.get());
    EXPECT_EQ(0, status) << saidas.back();
    ASSERT_EQ(1u, Vivos(kCaixa2).size());
    EXPECT_EQ(Vivos(kCaixa2)[0], Guardado(kCaixa2, ProvedorOAuth::Google));

    // Without the provider, and no record that names one: it says what to do.
    EXPECT_EQ(1, Comando(kCaixa3, [](const std::string&) {}));
    EXPECT_NE(std::string::npos, saidas.back().find("Nenhum registro imapserver de caixa3 em LMPub.dat usa OAuth2")) << saidas.back();
}

TEST_F(Autorizacao, TheBrowserReturnCountsOnlyWithTheStateOfThisSignIn) {
    auto a = IniciaAutorizacao(App(ProvedorOAuth::Google), kCaixa1, CofreTokens(f.dir.path()), Https());
    EXPECT_EQ("", a->Codigo());
    std::smatch porta;
    ASSERT_TRUE(std::regex_search(a->Endereco(), porta, std::regex("redirect_uri=http%3A%2F%2F127.0.0.1%3A(\\d+)%2F")))
        << a->Endereco();
    const std::string local = "http://127.0.0.1:" + porta[1].str() + "/";

    // Another page, and a return with a state that belongs to no sign-in of this one: turned away
    // while the waiting goes on.
    auto outros = std::async(std::launch::async, [&] {
        return std::vector<long>{Abre(local + "favicon.ico"), Abre(local + "?code=ac-alheio&state=outro")};
    });
    EXPECT_FALSE(a->Avanca(std::chrono::seconds(3)));
    EXPECT_EQ((std::vector<long>{404, 400}), outros.get());
    EXPECT_EQ(std::nullopt, Guardado(kCaixa1, ProvedorOAuth::Google));

    auto navegador = std::async(std::launch::async, NavegaAteRetorno, a->Endereco());
    bool pronto = false;
    for (int i = 0; i < 20 && !pronto; ++i) pronto = a->Avanca(std::chrono::milliseconds(500));
    EXPECT_TRUE(pronto);
    EXPECT_EQ(200, navegador.get());
    ASSERT_EQ(1u, Vivos(kCaixa1).size());
    EXPECT_EQ(Vivos(kCaixa1)[0], Guardado(kCaixa1, ProvedorOAuth::Google));
}

}  // namespace
}  // namespace lumbra::test
