#pragma once
// The private Dovecot that the CTest fixture starts, as the tests reach it: its address, its
// accounts, and its mail folders, into which the tests deliver messages directly and from which
// they read the flags back.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumbra::test {

struct ImapServer {
    std::string host;       // 127.0.0.1, a name the certificate holds
    unsigned port = 0;      // IMAP with STARTTLS
    unsigned tlsPort = 0;   // IMAP over implicit TLS
    std::string host993;    // an address where the same server answers implicit TLS on port 993
    std::string otherHost;  // the same server under an address the certificate does not name
    std::string caFile;     // the server's throwaway certificate, to be trusted
    std::string maildirRoot;
    std::string config;     // dovecot.conf, for doveadm
    unsigned mailUid = 0, mailGid = 0;
    std::vector<std::string> users;
    std::map<std::string, std::string> passwords;
};

// Read once from $LUMBRA_TEST_SERVERS/dovecot/env; raises when the fixture did not run. Its
// accounts sign in with their passwords and with OAuth2 tokens of the tests' OAuth2 server.
const ImapServer& TestImap();
// The second Dovecot ($LUMBRA_TEST_SERVERS/dovecot-oauth/env), whose accounts sign in with OAuth2
// tokens only: it offers XOAUTH2 and OAUTHBEARER and no password mechanism.
const ImapServer& TestImapSoOAuth();

// Puts a message (the raw text, CR LF lines) into the user's INBOX, unread, and returns its
// Maildir base name, by which IsSeen finds it again.
std::string DeliverMessage(const std::string& user, const std::string& raw);

// Whether the message has the \Seen flag. Raises when the message is not in the INBOX.
bool IsSeen(const std::string& user, const std::string& baseName);

// Ends every IMAP session of the user (the server closes their connections).
void KickUser(const std::string& user);

// The process ids of the user's IMAP sessions: stopping one (SIGSTOP) makes its server fall silent.
std::vector<int> SessionPids(const std::string& user);

// Kills the server processes that hold the established client connections on this port, so those
// connections close at once (the TLS ends in Dovecot's login process, not in the session).
void DropConnections(unsigned port);

// Closes every session and empties every account's INBOX. Tests call it in SetUp.
void ResetMailboxes();

// A MIME message with a short text body and these attachments, each given by the header lines of
// its part (Content-Type, Content-Disposition ...) and its content, sent in base64.
struct TestPart {
    std::string headers;  // without the Content-Transfer-Encoding line; lines end in CR LF
    std::string content;
};
std::string MimeMessage(const std::string& subject, const std::vector<TestPart>& parts);
// The usual attachment part: "application/octet-stream" with the name in both headers, quoted.
TestPart Attachment(const std::string& name, const std::string& content);

// A listening socket on 127.0.0.1 that plays a misbehaving server for one connection.
class FakeImapServer {
public:
    enum class Mode {
        Silent,          // accepts and never says a word
        HangUp,          // accepts and hangs up at once
        RefuseStartTls,  // greets like IMAP, answers CAPABILITY, refuses everything else
    };
    explicit FakeImapServer(Mode mode);
    ~FakeImapServer();
    FakeImapServer(const FakeImapServer&) = delete;
    FakeImapServer& operator=(const FakeImapServer&) = delete;

    int port() const { return port_; }
    // Every byte the client sent.
    std::string Received() const;

private:
    void Serve();

    Mode mode_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

}  // namespace lumbra::test
