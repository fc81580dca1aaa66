// The database layer against the private MariaDB.

#include "common/Database.h"
#include "common/Error.h"
#include "support/Conteudo.h"
#include "support/TempDir.h"
#include "support/LocalTime.h"
#include "support/TestServers.h"
#include "support/Throws.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer allocator's interface (GCC does not ship its header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* block);
}
#endif

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>

namespace lumbra {
namespace {

using test::AdminExec;
using test::AdminSelect;
using test::AdminSettings;
using test::TempDir;
using test::Throws;

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

class DatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        AdminExec(
            "CREATE DATABASE IF NOT EXISTS lumbra_dbtest CHARACTER SET utf8mb4;"
            "CREATE TABLE IF NOT EXISTS lumbra_dbtest.t (id INT AUTO_INCREMENT PRIMARY KEY, txt VARCHAR(255) NULL,"
            " num DOUBLE NULL, dt DATETIME NULL, data LONGBLOB NULL, longo MEDIUMTEXT NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    }
    void SetUp() override { AdminExec("TRUNCATE TABLE lumbra_dbtest.t"); }

    static std::size_t RowCount() { return AdminSelect("select id from lumbra_dbtest.t").size(); }

    Connection db{AdminSettings("lumbra_dbtest")};
    TempDir dir;
};

TEST(DatabaseParameters, ReplacesOnlyParametersOutsideQuotesAndComments) {
    struct Case {
        std::string sql, expected;
        std::vector<int> placeholders;
    };
    const std::vector<Case> cases = {
        {"values (:var0,:var1)", "values (?,?)", {0, 1}},
        {"select :var1, :var0, :VAR1", "select ?, ?, ?", {1, 0, 1}},
        {"select ':var0', \":var1\", `:var2`", "select ':var0', \":var1\", `:var2`", {}},
        {"select 'it\\'s :var0', 'a'':var1', :var2", "select 'it\\'s :var0', 'a'':var1', ?", {2}},
        {"select 1 -- :var0\n, :var1 # :var2\n/* :var3 */ + :var4", "select 1 -- :var0\n, ? # :var2\n/* :var3 */ + ?", {1, 4}},
        {"select 1--:var0", "select 1--?", {0}},  // "--" without a blank is two minus signs
        {"select :var1x, :var, :var12", "select :var1x, :var, ?", {12}},
        {"where a=:var0 and b='unterminated :var1", "where a=? and b='unterminated :var1", {0}},
    };
    for (const Case& c : cases) {
        const ParsedStatement parsed = ParseNamedParameters(c.sql);
        EXPECT_EQ(parsed.sql, c.expected) << c.sql;
        EXPECT_EQ(parsed.placeholders, c.placeholders) << c.sql;
    }
    EXPECT_THROW(ParseNamedParameters("select ? from t"), Error);
    EXPECT_NO_THROW(ParseNamedParameters("select '?' from t"));
    EXPECT_THROW(ParseNamedParameters("select :var999999"), Error);
}

TEST_F(DatabaseTest, ParametersAreBoundByTheirNumberNotTheirPlace) {
    Query q(db);
    q.SetSQL({"select :var1 as a, :var0 as b,", "':var0' as lit, \"x:var1\" as lit2, :var1 as again, 1 as `:var7`",
              "-- :var5 is in a comment", "/* and :var6 too */"});
    q.BindText(0, "zero");
    q.BindText(1, "um");
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1u);
    EXPECT_EQ(q.FieldAsText("a"), "um");
    EXPECT_EQ(q.FieldAsText("B"), "zero");  // names are matched without regard to case
    EXPECT_EQ(q.FieldAsText("lit"), ":var0");
    EXPECT_EQ(q.FieldAsText("lit2"), "x:var1");
    EXPECT_EQ(q.FieldAsText("again"), "um");
    EXPECT_EQ(q.FieldAsText(":var7"), "1");
}

TEST_F(DatabaseTest, AParameterWithoutValueFailsAndStoresNothing) {
    Query q(db);
    q.SetSQL({"insert into t (txt,num) values (:var0,:var1)"});
    q.BindText(0, "a");
    const std::string message = Throws([&] { q.ExecSQL(); });
    EXPECT_NE(message.find(":var1"), std::string::npos) << message;
    EXPECT_EQ(RowCount(), 0u);

    // Values do not survive a new statement text.
    q.BindFloat(1, 2.5);
    q.SetSQL({"insert into t (txt,num) values (:var0,:var1)"});
    q.BindFloat(1, 2.5);
    EXPECT_NE(Throws([&] { q.ExecSQL(); }).find(":var0"), std::string::npos);
    EXPECT_EQ(RowCount(), 0u);
}

TEST_F(DatabaseTest, TextNumbersAndDatesComeBackUnchanged) {
    const std::string accents = "Ação Fiscal Ltda — São Paulo, nº 1º, café, ÂÊÎÔÛ, € 😀";
    const auto when = test::Local(2024, 2, 29, 23, 59, 58);
    Query q(db);
    q.SetSQL({"insert into t (txt,num,dt) values (:var0,:var1,:var2)"});
    q.BindText(0, accents);
    q.BindFloat(1, 1234.5678);
    q.BindDateTime(2, when + std::chrono::milliseconds(999));  // sent to the second
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1u);

    q.SetSQL({"insert into t (txt,num,dt) values (:var0,:var1,:var2)"});
    q.BindText(0, "");
    q.BindFloat(1, -0.001);
    q.BindDateTime(2, test::Local(1999, 12, 31, 0, 0, 0));
    q.ExecSQL();
    AdminExec("insert into lumbra_dbtest.t (txt) values (NULL)");

    q.SetSQL({"select txt,num,dt,length(txt) as bytes,char_length(txt) as chars from t order by id"});
    q.Open();
    ASSERT_EQ(q.RecordCount(), 3u);
    EXPECT_EQ(q.FieldAsText("txt"), accents);
    EXPECT_EQ(q.FieldAsText("bytes"), std::to_string(accents.size()));  // stored as utf8mb4, not re-encoded
    const auto characters = std::count_if(accents.begin(), accents.end(), [](char c) { return (c & 0xC0) != 0x80; });
    EXPECT_EQ(q.FieldAsText("chars"), std::to_string(characters));
    EXPECT_DOUBLE_EQ(std::stod(q.FieldAsText("num")), 1234.5678);
    EXPECT_EQ(q.FieldAsText("dt"), "2024-02-29 23:59:58");
    q.Next();
    EXPECT_EQ(q.FieldAsText("txt"), "");
    EXPECT_DOUBLE_EQ(std::stod(q.FieldAsText("num")), -0.001);
    EXPECT_EQ(q.FieldAsText("dt"), "1999-12-31 00:00:00");
    q.Next();
    EXPECT_EQ(q.FieldAsText("txt"), "");  // NULL
    EXPECT_EQ(q.FieldAsText("num"), "");
    q.Next();
    EXPECT_TRUE(q.Eof());
}

TEST_F(DatabaseTest, BlobsFromFilesComeBackByteForByte) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.bin", ""},
        {"all-bytes.bin", [] {
             std::string s;
             for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
             return s;
         }()},
        {"several-mb.bin", RandomBytes(3 * 1024 * 1024 + 17, 7)},
    };
    Query q(db);
    for (const auto& [name, bytes] : files) {
        q.SetSQL({"insert into t (txt,data) values (:var0,:var1)"});
        q.BindText(0, name);
        q.BindBlobFile(1, dir.Write(name, bytes));
        q.ExecSQL();
    }

    q.SetSQL({"select txt,data,data is null as missing,length(data) as size from t order by id"});
    q.Open();
    ASSERT_EQ(q.RecordCount(), files.size());
    for (const auto& [name, bytes] : files) {
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.FieldAsText("txt"), name);
        EXPECT_EQ(q.FieldAsText("missing"), "0") << name << ": an empty file is an empty value, not NULL";
        EXPECT_EQ(q.FieldAsText("size"), std::to_string(bytes.size()));
        std::ostringstream out;
        q.FieldToStream("data", out);
        EXPECT_MESMO_CONTEUDO(bytes, out.str()) << name;
        q.Next();
    }
    EXPECT_TRUE(q.Eof());
}

TEST_F(DatabaseTest, AMissingBlobFileFailsBeforeTheServerIsReached) {
    Query q(db);
    q.SetSQL({"insert into t (txt,data) values (:var0,:var1)"});
    q.BindText(0, "nota.xml");
    const auto missing = dir.path() / "sumiu.xml";
    q.BindBlobFile(1, missing);
    ASSERT_FALSE(db.Connected());
    const std::string message = Throws([&] { q.ExecSQL(); });
    EXPECT_NE(message.find(missing.string()), std::string::npos) << message;
    EXPECT_FALSE(db.Connected()) << "the connection was opened before the file";
    EXPECT_EQ(RowCount(), 0u);
}

TEST_F(DatabaseTest, AStatementOnAClosedConnectionConnectsFirst) {
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(db.Ping());
    Query q(db);
    q.SetSQL({"insert into t (txt) values (:var0)"});
    q.BindText(0, "primeira");
    q.ExecSQL();
    EXPECT_TRUE(db.Connected());
    EXPECT_TRUE(db.Ping());

    // The same query after the connection was closed under it: bound values stay, the statement
    // is prepared again on the new connection.
    db.Disconnect();
    EXPECT_FALSE(db.Connected());
    q.ExecSQL();
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(RowCount(), 2u);
}

TEST_F(DatabaseTest, AConnectionKilledByTheServerIsNoticedAndReopened) {
    Query q(db);
    q.SetSQL({"select connection_id() as id"});
    q.Open();
    const std::string id = q.FieldAsText("id");
    AdminExec("KILL CONNECTION " + id);

    // The statement fails with the client's message, and the connection is closed for the next one.
    q.SetSQL({"insert into t (txt) values (:var0)"});
    q.BindText(0, "depois");
    const std::string message = Throws([&] { q.ExecSQL(); });
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(db.Connected()) << message;
    q.ExecSQL();
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(RowCount(), 1u);

    // Ping finds a dead connection, closes it, and a statement opens a new one.
    q.SetSQL({"select connection_id() as id"});
    q.Open();
    AdminExec("KILL CONNECTION " + q.FieldAsText("id"));
    EXPECT_FALSE(db.Ping());
    EXPECT_FALSE(db.Connected());
    q.Open();
    EXPECT_NE(q.FieldAsText("id"), id);
}

TEST_F(DatabaseTest, ErrorsCarryTheServersMessageButNoBoundValue) {
    const std::string secret = "S3nh@-Secreta-42";
    Query q(db);
    q.SetSQL({"insert into tabela_que_nao_existe (senha)", "values (:var0)"});
    q.BindText(0, secret);
    std::string message = Throws([&] { q.ExecSQL(); });
    EXPECT_NE(message.find("doesn't exist"), std::string::npos) << message;
    EXPECT_NE(message.find("insert into tabela_que_nao_existe"), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;

    q.SetSQL({"select * from t where txt=:var0 and coluna_errada=1"});
    q.BindText(0, secret);
    message = Throws([&] { q.Open(); });
    EXPECT_NE(message.find("coluna_errada"), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;

    // A refused account: the server's refusal, the address, never the password.
    ConnectionSettings wrong = AdminSettings("");
    wrong.password = secret;
    Connection refused(wrong);
    message = Throws([&] { refused.Connect(); });
    EXPECT_NE(message.find("Access denied"), std::string::npos) << message;
    EXPECT_NE(message.find(DescribeServer(wrong)), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
    EXPECT_FALSE(refused.Connected());
}

TEST_F(DatabaseTest, RowsAreWalkedWithRecordCountNextAndEof) {
    AdminExec("insert into lumbra_dbtest.t (txt,num) values ('c',3),('a',1),('b',2)");
    Query q(db);
    q.SetSQL({"select txt,num from t where num>=:var0 order by txt"});
    q.BindFloat(0, 1);
    q.Open();
    EXPECT_EQ(q.RecordCount(), 3u);
    std::string seen;
    for (; !q.Eof(); q.Next()) seen += q.FieldAsText("txt") + q.FieldAsText("num");
    EXPECT_EQ(seen, "a1b2c3");
    q.Next();  // harmless at the end
    EXPECT_TRUE(q.Eof());
    EXPECT_THROW(q.FieldAsText("txt"), Error);
    EXPECT_EQ(q.FieldNames(), (std::vector<std::string>{"txt", "num"}));

    q.BindFloat(0, 10);
    q.Open();
    EXPECT_EQ(q.RecordCount(), 0u);
    EXPECT_TRUE(q.Eof());

    q.BindFloat(0, 0);
    q.Open();
    EXPECT_THROW(q.FieldAsText("nao_existe"), Error);

    // Another statement runs on the connection while this result is read.
    Query other(db);
    other.SetSQL({"insert into t (txt,num) values ('d',4)"});
    other.ExecSQL();
    q.Next();
    EXPECT_EQ(q.FieldAsText("txt"), "b");
    q.Close();
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.RecordCount(), 0u);

    // Open on a statement without rows is an error; ExecSQL on one with rows discards them.
    q.SetSQL({"update t set num=num+1"});
    EXPECT_THROW(q.Open(), Error);
    q.SetSQL({"select * from t"});
    EXPECT_NO_THROW(q.ExecSQL());
}

TEST_F(DatabaseTest, ATransactionIsRolledBackUnlessCommitted) {
    Query q(db);
    q.SetSQL({"insert into t (txt) values (:var0)"});
    {
        Transaction tx(db);
        q.BindText(0, "desfeita");
        q.ExecSQL();
    }
    EXPECT_EQ(RowCount(), 0u);
    {
        Transaction tx(db);
        q.BindText(0, "gravada");
        q.ExecSQL();
        tx.Commit();
    }
    EXPECT_EQ(RowCount(), 1u);
}

TEST_F(DatabaseTest, TlsSessionsAreEncryptedAndTheCertificateIsVerified) {
    ConnectionSettings settings = AdminSettings("");
    settings.tls = "sem-sentido";
    Connection odd(settings);
    EXPECT_THROW(odd.Connect(), Error);

    // The test server speaks TLS with a throwaway certificate: both modes get an encrypted session.
    for (const char* mode : {"required", "verify"}) {
        settings.tls = mode;
        Connection tls(settings);
        Query q(tls);
        q.SetSQL({"show session status like 'Ssl_cipher'"});
        q.Open();
        EXPECT_NE("", q.FieldAsText("Value")) << mode;
    }
    // Verified against an authority that did not sign it, the certificate is refused.
    settings.tls = "verify";
    settings.caFile = "/etc/ssl/certs/ca-certificates.crt";
    Connection alheio(settings);
    const std::string message = Throws([&] { alheio.Connect(); });
    EXPECT_FALSE(alheio.Connected());
    EXPECT_NE(message.find("db.tls=verify"), std::string::npos) << message;
}

// How much the process's memory grew at most while `action` ran, in KiB. Under AddressSanitizer
// the peak resident size mostly shows its quarantine of freed blocks, so the peak of the live heap
// is tracked through the allocator's hooks instead.
#if defined(__SANITIZE_ADDRESS__)
std::atomic<long long> gLiveHeap{0};
std::atomic<long long> gPeakHeap{0};
std::atomic<bool> gTrackHeap{false};

void OnMalloc(const volatile void*, std::size_t size) {
    if (!gTrackHeap) return;
    const long long now = gLiveHeap += static_cast<long long>(size);
    long long peak = gPeakHeap;
    while (now > peak && !gPeakHeap.compare_exchange_weak(peak, now)) {
    }
}

void OnFree(const volatile void* block) {
    if (gTrackHeap) gLiveHeap -= static_cast<long long>(__sanitizer_get_allocated_size(block));
}

long PeakGrowthKiB(const std::function<void()>& action) {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    if (!installed) throw std::runtime_error("cannot install the allocator hooks");
    gLiveHeap = 0;
    gPeakHeap = 0;
    gTrackHeap = true;
    try {
        action();
    } catch (...) {
        gTrackHeap = false;
        throw;
    }
    gTrackHeap = false;
    return static_cast<long>(gPeakHeap / 1024);
}
#else
long PeakGrowthKiB(const std::function<void()>& action) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    action();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    return after.ru_maxrss - before.ru_maxrss;
}
#endif

TEST_F(DatabaseTest, ABlobIsStreamedFromItsFileNotLoadedIntoMemory) {
    // Written in pieces, so that making the file does not itself raise the peak.
    constexpr std::size_t kPiece = 1024 * 1024;
    constexpr std::size_t kPieces = 64;
    const auto file = dir.path() / "grande.bin";
    unsigned char expected[crypto_hash_sha256_BYTES];
    {
        crypto_hash_sha256_state sha;
        crypto_hash_sha256_init(&sha);
        std::ofstream out(file, std::ios::binary);
        for (std::size_t i = 0; i < kPieces; ++i) {
            const std::string piece = RandomBytes(kPiece, static_cast<unsigned>(i));
            crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        crypto_hash_sha256_final(&sha, expected);
        ASSERT_TRUE(out.good());
    }
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, expected, sizeof expected);

    Query q(db);
    q.SetSQL({"insert into t (txt,data) values (:var0,:var1)"});
    q.BindText(0, "grande");
    q.BindBlobFile(1, file);
    db.Connect();
    const long grewKiB = PeakGrowthKiB([&] { q.ExecSQL(); });
    EXPECT_LT(grewKiB, 8 * 1024) << "peak memory grew by " << grewKiB << " KiB while sending a 64 MiB file";
    const auto rows = AdminSelect("select length(data) as n, sha2(data,256) as h from lumbra_dbtest.t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("n"), std::to_string(kPiece * kPieces));
    EXPECT_EQ(rows[0].at("h"), hex);
}

// A text of many megabytes (an event listing a hundred thousand files) reaches the server whole,
// a character cut between two pieces of the sending included, without a copy of it in memory.
TEST_F(DatabaseTest, ALongTextComesBackWholeWithoutACopyOfItInMemory) {
    constexpr std::size_t kPedaco = 256 * 1024;
    std::string texto;
    for (int i = 0; texto.size() < 12 * 1024 * 1024; ++i) {
        // "ç" begins on the last byte of every piece: its two bytes travel apart.
        const std::size_t fim = (texto.size() / kPedaco + 1) * kPedaco - 1;
        std::string linha = "/Empresa Ação/nota-" + std::to_string(i) + ".xml|25032017140509\r\n";
        if (texto.size() + linha.size() > fim) linha = std::string(fim - texto.size(), 'x') + "ç";
        texto += linha;
    }
    unsigned char resumo[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(resumo, reinterpret_cast<const unsigned char*>(texto.data()), texto.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, resumo, sizeof resumo);
    const auto caracteres = std::count_if(texto.begin(), texto.end(), [](char c) { return (c & 0xC0) != 0x80; });
    const std::size_t bytes = texto.size();

    Query q(db);
    q.SetSQL({"insert into t (txt,longo) values (:var0,:var1)"});
    q.BindText(0, "longo");
    q.BindText(1, std::move(texto));
    db.Connect();
    const long grewKiB = PeakGrowthKiB([&] { q.ExecSQL(); });
    EXPECT_LT(grewKiB, 8 * 1024) << "peak memory grew by " << grewKiB << " KiB while sending a 12 MiB text";
    const auto rows = AdminSelect("select length(longo) as n, char_length(longo) as c, sha2(longo,256) as h from lumbra_dbtest.t");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("n"), std::to_string(bytes));
    EXPECT_EQ(rows[0].at("c"), std::to_string(caracteres));
    EXPECT_EQ(rows[0].at("h"), hex);
}

}  // namespace
}  // namespace lumbra
