// Publishing against a server that is out of reach or stops answering, and the MySQL link's TLS
// against a server that offers none. These use the second private MariaDB (no TLS), which they
// freeze, so that the shared one stays usable.

#include "common/Database.h"
#include "service/SrvPublicar.h"
#include "service/uPublicaArq.h"
#include "support/ServiceFixture.h"
#include "support/TestServers.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace lumbra::test {
namespace {

const std::string kCnpj = "12345678000190";

// A port of 127.0.0.1 where nothing listens.
unsigned PortaSemServidor() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(s);
    return ntohs(addr.sin_port);
}

// The second server stopped (SIGSTOP) while alive: it accepts connections and answers nothing.
// Always let go, whatever the test does.
class Congelado {
public:
    Congelado() {
        std::ifstream in(TestMariaDbSemTls().dir + "/pid");
        in >> pid_;
        if (pid_ <= 0) throw std::runtime_error("no pid for the second server");
    }
    ~Congelado() { Solta(); }
    void Congela() { ::kill(pid_, SIGSTOP); }
    void Solta() { ::kill(pid_, SIGCONT); }

private:
    pid_t pid_ = 0;
};

// A TCP relay in front of the second server (no TLS, so the relay reads the protocol) that loses
// the server's answer to the first COMMIT it carries: the transaction is committed on the server,
// and the client sees its link cut before it learns so.
class RelayQuePerdeCommit {
public:
    explicit RelayQuePerdeCommit(unsigned portaServidor) : portaServidor_(portaServidor) {
        escuta_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(escuta_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(escuta_, 8) != 0 ||
            ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("relay: no port");
        porta_ = ntohs(addr.sin_port);
        aceita_ = std::thread([this] { Aceita(); });
    }
    ~RelayQuePerdeCommit() {
        parar_ = true;
        aceita_.join();
        for (std::thread& t : conexoes_) t.join();
        ::close(escuta_);
    }
    unsigned Porta() const { return porta_; }
    bool Perdeu() const { return perdeu_; }

private:
    static bool EscreveTudo(int fd, const char* data, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, data, n);
            if (w <= 0) return false;
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    void Aceita() {
        while (!parar_) {
            pollfd p{escuta_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int cliente = ::accept(escuta_, nullptr, nullptr);
            if (cliente >= 0) conexoes_.emplace_back([this, cliente] { Atende(cliente); });
        }
    }
    void Atende(int cliente) {
        const int servidor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(portaServidor_));
        std::string pendente;  // bytes from the client not yet relayed whole as packets
        char buffer[65536];
        bool vivo = ::connect(servidor, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        while (vivo && !parar_) {
            pollfd p[2] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            if (p[1].revents) {
                const ssize_t n = ::read(servidor, buffer, sizeof buffer);
                vivo = n > 0 && EscreveTudo(cliente, buffer, static_cast<std::size_t>(n));
            }
            if (vivo && p[0].revents) {
                const ssize_t n = ::read(cliente, buffer, sizeof buffer);
                vivo = n > 0;
                if (vivo) pendente.append(buffer, static_cast<std::size_t>(n));
                // Packets: three bytes of length (little-endian), a sequence byte, the payload.
                while (vivo && pendente.size() >= 4) {
                    const std::size_t len = static_cast<unsigned char>(pendente[0]) |
                                            static_cast<unsigned char>(pendente[1]) << 8 |
                                            static_cast<unsigned char>(pendente[2]) << 16;
                    if (pendente.size() < 4 + len) break;
                    vivo = EscreveTudo(servidor, pendente.data(), 4 + len);
                    const bool commit = pendente.compare(4, len, std::string("\x03") + "COMMIT") == 0 && len == 7;
                    pendente.erase(0, 4 + len);
                    if (vivo && commit && !perdeu_.exchange(true)) {
                        // The server's answer is read and dropped; the client is cut off.
                        pollfd r{servidor, POLLIN, 0};
                        if (::poll(&r, 1, 5000) > 0) (void)::read(servidor, buffer, sizeof buffer);
                        vivo = false;
                    }
                }
            }
        }
        ::close(servidor);
        ::close(cliente);
    }

    unsigned portaServidor_;
    int escuta_ = -1;
    unsigned porta_ = 0;
    std::atomic<bool> parar_{false};
    std::atomic<bool> perdeu_{false};
    std::thread aceita_;
    std::vector<std::thread> conexoes_;
};

class ServidorFora : public ::testing::Test {
protected:
    ServiceFixture f;
    std::unique_ptr<TLMSvc> svc;

    void SetUp() override {
        ResetServerData();
        for (int i = 1; i <= 5; ++i) f.dir.Write("e/" + std::to_string(i) + ".xml", std::to_string(i));
        svc = f.Iniciado({"|publicar|" + kCnpj + "|\"" + f.dir.folder() + "e/*.*\"|1|"});
        svc->pArqProcessados.Add("...");
    }
    std::string Pasta() const { return f.dir.folder() + "e/"; }
    int Restantes() const {
        int n = 0;
        for (int i = 1; i <= 5; ++i) n += std::filesystem::exists(Pasta() + std::to_string(i) + ".xml");
        return n;
    }
};

TEST_F(ServidorFora, AServerThatIsDownCostsOneAttemptPerRunNotOnePerFile) {
    ConnectionSettings fora = ServiceSettings("monitor");
    fora.port = PortaSemServidor();
    svc->DBMonitor.SetSettings(fora);
    ProcessaPublicar(svc->Contexto());

    const auto log = f.Log();
    EXPECT_EQ(1, Conta(log, "Falha ao conectar ao servidor 127.0.0.1:" + std::to_string(fora.port)));
    // The one event of the run, which cannot be stored either.
    EXPECT_EQ(1, Conta(log, "Falha no envio do Keep Alive : "));
    EXPECT_EQ(0, Conta(log, "Enviando arquivo "));
    EXPECT_EQ(5, Restantes());
    EXPECT_EQ(1u, svc->pArqProcessados.Count());

    svc->DBMonitor.SetSettings(ServiceSettings("monitor"));
    ProcessaPublicar(svc->Contexto());
    EXPECT_EQ(0, Restantes()) << "the next cycle sends them";
    EXPECT_EQ(5u, AdminSelect("select reg from monitor.mntr_arq_receiver").size());
}

TEST_F(ServidorFora, AServerThatStopsAnsweringMidBatchCostsOneTimeOut) {
    ResetServerData(TestMariaDbSemTls());
    Congelado servidor;
    ConnectionSettings lento = ServiceSettings("monitor", TestMariaDbSemTls());
    lento.connectTimeoutSec = 2;
    lento.readWriteTimeoutSec = 2;
    svc->DBMonitor.SetSettings(lento);
    // The server freezes once the first file is on it.
    svc->ambiente().apaga = [&](const std::string& path) {
        servidor.Congela();
        std::error_code ec;
        return std::filesystem::remove(path, ec);
    };
    const auto inicio = std::chrono::steady_clock::now();
    ProcessaPublicar(svc->Contexto());
    const auto duracao = std::chrono::steady_clock::now() - inicio;
    servidor.Solta();

    const auto log = f.Log();
    EXPECT_EQ(4, Restantes());
    EXPECT_EQ(1, Conta(log, "FALHA NO ENVIO: ")) << "one file met the frozen server; the others were not tried";
    EXPECT_EQ(1, Conta(log, "Servidor de dados inacessivel; envio adiado para o proximo ciclo"));
    // One read time-out and the failed event's connection attempt, not one of each per file.
    EXPECT_LT(duracao, std::chrono::seconds(10));
    EXPECT_EQ(2u, svc->pArqProcessados.Count());

    svc->ambiente().apaga = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::remove(path, ec);
    };
    ProcessaPublicar(svc->Contexto());
    EXPECT_EQ(0, Restantes()) << "the next cycle sends the rest";
    EXPECT_EQ(5u, AdminSelect("select reg from monitor.mntr_arq_receiver", TestMariaDbSemTls()).size());
}

// The commit of a file went through but its answer was lost with the link: the transaction is
// run again on a fresh connection, finds its own record there, and leaves it as the only one.
TEST_F(ServidorFora, ACommitWhoseAnswerWasLostIsNotSentTwice) {
    ResetServerData(TestMariaDbSemTls());
    RelayQuePerdeCommit relay(TestMariaDbSemTls().port);
    ConnectionSettings pelaRelay = ServiceSettings("monitor", TestMariaDbSemTls());
    pelaRelay.port = relay.Porta();
    svc->DBMonitor.SetSettings(pelaRelay);
    EXPECT_EQ(EnviaArquivo(svc->Contexto(), "", Pasta() + "1.xml", kCnpj), ResultadoEnvio::Enviado);
    EXPECT_TRUE(relay.Perdeu());

    const auto recebidos = AdminSelect("select reg from monitor.mntr_arq_receiver", TestMariaDbSemTls());
    ASSERT_EQ(recebidos.size(), 1u);
    EXPECT_EQ(AdminSelect("select reg from monitor.mntr_arq_anexos", TestMariaDbSemTls()).size(), 1u);
    const auto log = f.Log();
    EXPECT_EQ(1, Conta(log, "Transacao interrompida pelo servidor, repetindo (tentativa 2 de 4): "));
    EXPECT_EQ(1, Conta(log, "Enviado arquivo com sucesso - ID:" + recebidos[0].at("reg")));
}

TEST(TlsDoBanco, AServerWithoutTlsIsRefusedWithAMessageNamingTheSetting) {
    ConnectionSettings settings = ServiceSettings("monitor", TestMariaDbSemTls());
    for (const char* mode : {"required", "verify"}) {
        settings.tls = mode;
        settings.caFile = TestMariaDb().caFile;
        Connection db(settings);
        const std::string message = Throws([&] { db.Connect(); });
        EXPECT_FALSE(db.Connected()) << mode << ": connected in the clear although TLS was required";
        EXPECT_NE(message.find("db.tls=" + std::string(mode) + " em LMInstall.cfg"), std::string::npos) << message;
        EXPECT_NE(message.find(DescribeServer(settings)), std::string::npos) << message;
    }
    // Only a choice of the installation lets it through in clear.
    settings.tls = "off";
    Connection clear(settings);
    EXPECT_NO_THROW(clear.Connect());

    // The service's own default is that refusal.
    ServiceFixture f;
    auto svc = f.Iniciado({});
    ASSERT_EQ("required", InstallSettings{}.dbTls);
    ConnectionSettings padrao = ServiceSettings("monitor", TestMariaDbSemTls());
    padrao.tls = InstallSettings{}.dbTls;
    svc->DBMonitor.SetSettings(padrao);
    svc->InformaLogDtc("9", "teste", "");
    ASSERT_FALSE(f.Log().empty());
    EXPECT_NE(f.Log().back().find("db.tls=required"), std::string::npos) << f.Log().back();
}

}  // namespace
}  // namespace lumbra::test
