// Publishing against a server that is out of reach or stops answering, and the MySQL link's TLS
// against a server that offers none. These use the second private MariaDB (no TLS), which they
// freeze, so that the shared one stays usable.

#include "common/Database.h"
#include "service/SrvPublicar.h"
#include "support/ServiceFixture.h"
#include "support/TestServers.h"
#include "support/Throws.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace lumbra::test {
namespace {

const std::string kCnpj = "12345678000190";

int Conta(const std::vector<std::string>& log, const std::string& prefix) {
    int n = 0;
    for (const auto& line : log) n += line.rfind(prefix, 0) == 0;
    return n;
}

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
