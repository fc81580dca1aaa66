#include "support/TestImap.h"
#include "support/TestServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace lumbra::test {

namespace fs = std::filesystem;

namespace {

ImapServer LoadImap(const std::string& server, const std::string& fixture) {
    auto get = FixtureEnv(server, fixture);
    ImapServer s;
    s.host = get("LUMBRA_TEST_IMAP_HOST");
    s.port = static_cast<unsigned>(std::stoul(get("LUMBRA_TEST_IMAP_PORT")));
    s.tlsPort = static_cast<unsigned>(std::stoul(get("LUMBRA_TEST_IMAP_TLS_PORT")));
    s.host993 = get("LUMBRA_TEST_IMAP_HOST_993");
    s.otherHost = get("LUMBRA_TEST_IMAP_OTHER_HOST");
    s.caFile = get("LUMBRA_TEST_IMAP_CA");
    s.maildirRoot = get("LUMBRA_TEST_IMAP_MAILDIR_ROOT");
    s.config = get("LUMBRA_TEST_IMAP_CONFIG");
    s.mailUid = static_cast<unsigned>(std::stoul(get("LUMBRA_TEST_IMAP_MAIL_UID")));
    s.mailGid = static_cast<unsigned>(std::stoul(get("LUMBRA_TEST_IMAP_MAIL_GID")));
    std::istringstream users(get("LUMBRA_TEST_IMAP_USERS"));
    for (std::string user; users >> user;) {
        s.users.push_back(user);
        s.passwords[user] = get("LUMBRA_TEST_IMAP_PASSWORD_" + user);
    }
    return s;
}

fs::path Maildir(const std::string& user) { return fs::path(TestImap().maildirRoot) / user / "Maildir"; }

void Chown(const fs::path& p) {
    if (::chown(p.c_str(), TestImap().mailUid, TestImap().mailGid) != 0)
        throw std::runtime_error("chown " + p.string() + " failed");
}

std::string Base64(const std::string& bytes) {
    static const char* kAlfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t linha = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlfabeto[(v >> 18) & 63];
        out += kAlfabeto[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlfabeto[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlfabeto[v & 63] : '=';
        if ((linha += 4) == 76) {
            out += "\r\n";
            linha = 0;
        }
    }
    return out;
}

}  // namespace

const ImapServer& TestImap() {
    static const ImapServer server = LoadImap("dovecot", "Dovecot");
    return server;
}

const ImapServer& TestImapSoOAuth() {
    static const ImapServer server = LoadImap("dovecot-oauth", "DovecotOAuth");
    return server;
}

std::string DeliverMessage(const std::string& user, const std::string& raw) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const std::string base = std::to_string(::time(nullptr)) + ".M" + std::to_string(rd()) + "P" +
                             std::to_string(::getpid()) + "Q" + std::to_string(++counter) + ".lumbra-test";
    const fs::path tmp = Maildir(user) / "tmp" / base;
    {
        std::ofstream out(tmp, std::ios::binary);
        out << raw;
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    Chown(tmp);
    // Maildir delivery: written in tmp/, then moved into new/ whole.
    fs::rename(tmp, Maildir(user) / "new" / base);
    return base;
}

bool IsSeen(const std::string& user, const std::string& baseName) {
    if (fs::exists(Maildir(user) / "new" / baseName)) return false;
    for (const auto& entry : fs::directory_iterator(Maildir(user) / "cur")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(baseName + ":", 0) == 0) {
            const auto info = name.find(":2,");
            return info != std::string::npos && name.find('S', info + 3) != std::string::npos;
        }
    }
    throw std::runtime_error("message " + baseName + " is not in the INBOX of " + user);
}

void KickUser(const std::string& user) {
    const std::string command = "doveadm -c '" + TestImap().config + "' kick '" + user + "' >/dev/null 2>&1";
    // kick answers 1 when the user had no session, which is fine here.
    (void)std::system(command.c_str());
}

std::vector<int> SessionPids(const std::string& user) {
    const std::string command = "doveadm -c '" + TestImap().config + "' who -1 '" + user + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
    if (!out) throw std::runtime_error("cannot run doveadm who");
    std::vector<int> pids;
    char line[512];
    // "username proto pid ip", after a heading line.
    while (std::fgets(line, sizeof line, out.get())) {
        std::istringstream in(line);
        std::string name, proto, pid;
        if (in >> name >> proto >> pid && name == user && proto == "imap") pids.push_back(std::stoi(pid));
    }
    return pids;
}

void DropConnections(unsigned port) {
    const std::string command = "ss -Htnp state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
    if (!out) throw std::runtime_error("cannot run ss");
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out.get())) text += buf;
    int killed = 0;
    for (std::size_t at = text.find("pid="); at != std::string::npos; at = text.find("pid=", at + 4)) {
        if (::kill(std::stoi(text.substr(at + 4)), SIGKILL) == 0) ++killed;
    }
    if (killed == 0) throw std::runtime_error("no connection to drop on port " + std::to_string(port));
}

void ResetMailboxes() {
    for (const std::string& user : TestImap().users) {
        KickUser(user);
        const fs::path maildir = Maildir(user);
        fs::remove_all(maildir);
        for (const char* sub : {"", "cur", "new", "tmp"}) {
            fs::create_directories(maildir / sub);
            Chown(maildir / sub);
        }
    }
}

std::string MimeMessage(const std::string& subject, const std::vector<TestPart>& parts) {
    const std::string boundary = "=_limite_de_teste_";
    std::string m = "From: Fornecedor <nfe@fornecedor.com.br>\r\n"
                    "To: Escritorio <caixa@escritorio.com.br>\r\n"
                    "Subject: " + subject + "\r\n"
                    "Date: Mon, 2 Jun 2025 10:00:00 -0300\r\n"
                    "Message-ID: <" + std::to_string(std::random_device{}()) + "@fornecedor.com.br>\r\n"
                    "MIME-Version: 1.0\r\n";
    if (parts.empty()) return m + "Content-Type: text/plain; charset=utf-8\r\n\r\nSem anexos.\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n"
         "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSegue em anexo.\r\n";
    for (const TestPart& p : parts)
        m += "--" + boundary + "\r\n" + p.headers + "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(p.content) + "\r\n";
    return m + "--" + boundary + "--\r\n";
}

TestPart Attachment(const std::string& name, const std::string& content) {
    return {"Content-Type: application/octet-stream; name=\"" + name + "\"\r\n"
            "Content-Disposition: attachment; filename=\"" + name + "\"\r\n",
            content};
}

FakeImapServer::FakeImapServer(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("fake IMAP server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

FakeImapServer::~FakeImapServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::string FakeImapServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void FakeImapServer::Serve() {
    auto send = [](int c, const std::string& s) { (void)::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
    pollfd p{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 50) <= 0) {
    }
    if (stop_) return;
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    if (mode_ == Mode::HangUp) {
        ::close(c);
        return;
    }
    if (mode_ == Mode::RefuseStartTls) send(c, "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] pronto\r\n");
    std::string pending;
    pollfd q{c, POLLIN, 0};
    while (!stop_) {
        if (::poll(&q, 1, 50) <= 0) continue;
        char buf[512];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buf, static_cast<std::size_t>(n));
        }
        if (mode_ != Mode::RefuseStartTls) continue;
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2)) {
            const std::string command = pending.substr(0, end);
            const std::string tag = command.substr(0, command.find(' '));
            if (command.find("CAPABILITY") != std::string::npos)
                send(c, "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\n" + tag + " OK pronto\r\n");
            else
                send(c, tag + " BAD nao\r\n");
        }
    }
    ::close(c);
}

}  // namespace lumbra::test
