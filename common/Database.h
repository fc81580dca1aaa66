#pragma once
// Access to the central MySQL/MariaDB server through the MySQL C API (MariaDB Connector/C).
//
// A Connection owns one client handle; a Query runs one prepared statement on it. Statements are
// written with the named parameters :var0, :var1, ... which are bound by position (the N of :varN)
// and sent to the server as placeholders, never spliced into the text. Every failure raises
// lumbra::Error with what was being done and the client library's message; bound values never
// appear in a message (some of them are passwords).

#include "common/Error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct st_mysql;
struct st_mysql_stmt;

namespace lumbra {

class ArquivoLido;

// A call of the client library that failed, or a statement that the server refused, with the
// error's number (the server's, or the client library's for a failed link; 0 when none applies).
class ErroBanco : public Error {
public:
    explicit ErroBanco(const std::string& message, unsigned codigo = 0) : Error(message), codigo_(codigo) {}
    unsigned Codigo() const { return codigo_; }

private:
    unsigned codigo_;
};

// The server could not be reached, or stopped answering, or dropped the connection, or is a
// cluster node that cannot serve statements now: an error of the link rather than of the
// statement. The connection is closed, so that the next statement opens a fresh one (through a
// balancer, on another node). Whoever has more to send waits for another attempt.
class ErroConexao : public ErroBanco {
public:
    using ErroBanco::ErroBanco;
};

// The server gave the transaction up: a deadlock, a lock wait that ran out, or a cluster's
// certification conflict with a transaction committed on another node. Its work is undone, and
// run again from its start it may well go through.
class ErroConflito : public ErroBanco {
public:
    using ErroBanco::ErroBanco;
};

// The server's number for an insert that would repeat a unique key.
constexpr unsigned kErroChaveDuplicada = 1062;

struct ConnectionSettings {
    std::string host;
    unsigned port = 3306;
    std::string user;
    std::string password;
    std::string database;
    // Kept for the installation settings' sake: one client library serves every protocol setting.
    std::string protocol;
    std::string library;
    std::string tls = "off";  // "off" | "required" | "verify"
    std::string caFile;       // certificate authority for "verify"; the system's store when empty
    unsigned connectTimeoutSec = 15;
    unsigned readWriteTimeoutSec = 300;
    // Local Unix socket of the server; when set it is used instead of host and port.
    std::string socket;
    // On a cluster, every read first waits until the node it reached has applied every change the
    // cluster committed before it (a server without the setting, as MySQL, goes on without it).
    // Set at every Connect, so a connection opened again keeps it.
    bool leituraCausal = false;
};

// The server's address as messages name it: host:port, or the socket.
std::string DescribeServer(const ConnectionSettings& settings);

// One connection to the server. RAII over the client handle; not copyable.
class Connection {
public:
    explicit Connection(ConnectionSettings settings = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Takes effect at the next Connect.
    void SetSettings(ConnectionSettings settings);
    const ConnectionSettings& Settings() const;

    // Nothing happens when already connected; raises ErroConexao when the server cannot be reached,
    // refuses the account or does not speak the TLS that the settings require.
    void Connect();
    // Closes the connection; never raises.
    void Disconnect() noexcept;
    bool Connected() const;
    // False when the server does not answer; the connection is then closed, so that the next
    // statement opens a fresh one.
    bool Ping();

    // Runs statements through the text protocol, several separated by ";" allowed, discarding any
    // rows. For schema scripts and account statements that cannot be prepared. `what` names the
    // work in a failure message; the SQL itself is never quoted there, as it may hold a password.
    void ExecScript(const std::string& sql, const std::string& what);
    // One statement without parameters or rows through the text protocol, in one round trip.
    void ExecSimples(const char* sql, const std::string& what);
    // The value escaped for use between single quotes in ExecScript, by the rules of this
    // connection's character set and SQL mode. Connects first.
    std::string EscapeText(std::string_view value);

    // With `false`, every statement runs in a transaction that lasts until a COMMIT or ROLLBACK
    // (Transaction then needs no START of its own: one round trip less per transaction). Applied
    // now when connected, and at every later connection. Raises ErroConexao as any statement does.
    void SetAutocommit(bool on);
    bool Autocommit() const { return autocommit_; }

    // Incremented at every Disconnect: statements prepared on an earlier connection are stale.
    std::uint64_t Generation() const { return generation_; }
    // The open client handle; connects first. For the query layer.
    st_mysql* Handle();

private:
    ConnectionSettings settings_;
    st_mysql* mysql_ = nullptr;
    std::uint64_t generation_ = 0;
    bool autocommit_ = true;
};

// Autocommit off on a connection for a scope (a batch of transactions), back on at its end.
class SemAutocommit {
public:
    explicit SemAutocommit(Connection& connection);
    ~SemAutocommit();
    SemAutocommit(const SemAutocommit&) = delete;
    SemAutocommit& operator=(const SemAutocommit&) = delete;

private:
    Connection& connection_;
};

// START TRANSACTION on construction; ROLLBACK on destruction unless Commit was called. A lost
// connection raises ErroConexao, as any statement does.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Connection& connection_;
    std::uint64_t generation_;
    bool done_ = false;
};

// One statement on a connection. RAII over the prepared statement.
class Query {
public:
    explicit Query(Connection& connection);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // The statement as lines joined by "\n". Parameters :var0, :var1 ... are recognised outside
    // quoted texts and comments; a statement may use them in any order and more than once.
    // Closes any open result and forgets the values bound before.
    void SetSQL(std::vector<std::string> lines);
    const std::string& SQL() const { return sql_; }
    Connection& Conexao() const { return connection_; }

    void BindText(int index, std::string value);
    // Bytes sent as a binary large object, without any text conversion.
    void BindBytes(int index, std::string value);
    void BindFloat(int index, double value);
    // Sent as the local date and time, to the second.
    void BindDateTime(int index, std::chrono::system_clock::time_point localTime);
    // The content is streamed from the file in pieces when the statement runs, never held whole in
    // memory. The file is opened before anything is sent: a missing file fails before the server
    // sees the statement.
    void BindBlobFile(int index, std::filesystem::path file);
    // The same from a file the caller has opened (its content from the first byte at every run).
    void BindBlob(int index, std::shared_ptr<ArquivoLido> file);

    // Runs a statement that returns no rows. A closed connection is connected first.
    void ExecSQL();
    // Runs a statement that returns rows and stands on the first one. A closed connection is
    // connected first.
    void Open();
    // Rows changed by the last ExecSQL.
    std::uint64_t RowsAffected() const { return rowsAffected_; }

    std::uint64_t RecordCount() const;
    bool Eof() const;
    void Next();
    // Column names of the open result, in order.
    std::vector<std::string> FieldNames() const;
    // A column of the current row by name (case-insensitive), as text; NULL gives "".
    std::string FieldAsText(std::string_view column) const;
    // A column of the current row written to `out` in pieces.
    void FieldToStream(std::string_view column, std::ostream& out);
    // Closes the result and the statement; the SQL and bound values stay.
    void Close() noexcept;

private:
    struct BlobFile {
        std::filesystem::path path;
    };
    struct BlobAberto {
        std::shared_ptr<ArquivoLido> file;
    };
    struct Bytes {
        std::string data;
    };
    using Value = std::variant<std::monostate, std::string, double, std::chrono::system_clock::time_point, BlobFile,
                               BlobAberto, Bytes>;
    struct Result;

    void Bind(int index, Value value);
    void Run(bool wantRows);
    // The steps of a run, in their order.
    void VerificaValores() const;
    std::vector<std::unique_ptr<std::ifstream>> AbreArquivos() const;
    void Prepara();
    struct Parametros;
    void LigaParametros(Parametros& parametros);
    void EnviaValoresLongos(std::vector<std::unique_ptr<std::ifstream>>& files);
    void AbreResultado();
    // A text or bytes held in memory; null for any other value.
    static std::string* NaMemoria(Value& v);
    std::string Describe() const;
    [[noreturn]] void Fail(const std::string& what) const;
    unsigned ColumnIndex(std::string_view column) const;
    void RequireRow(std::string_view column) const;
    void FetchRow();
    // A stored procedure's call: its rows copied to memory and the rest of its answer read.
    void CopiaLinhas();
    void LeResultadosRestantes();
    // Reads `size` bytes of column c of the current row from `offset` into buffer (type: the
    // client's field type); returns the column's whole length.
    unsigned long FetchColumnPiece(unsigned c, std::string_view column, int type, char* buffer, std::size_t size,
                                   unsigned long offset) const;

    Connection& connection_;
    std::string sql_;            // as written, with :varN
    std::string preparedSql_;    // with ? in place of each :varN
    std::vector<int> placeholders_;  // the N of each ? in order
    std::vector<Value> values_;
    // The prepared statement is kept between runs of the same text on the same connection, so a
    // statement run once per file is prepared once per connection, not once per file.
    st_mysql_stmt* stmt_ = nullptr;
    std::string stmtSql_;              // the text stmt_ was prepared from
    std::uint64_t stmtGeneration_ = 0;  // the connection it was prepared on
    bool stmtDirty_ = false;            // its last run ended before the server executed it
    std::vector<char> pieceBuffer_;     // pieces of large objects on their way to the server
    void Release() noexcept;
    std::unique_ptr<Result> result_;
    std::uint64_t rowsAffected_ = 0;
};

// The statement's text with each :varN outside quotes and comments replaced by "?", and the N of
// each in order of appearance. Raises Error on a bare "?" outside quotes and comments, which the
// server would take as a parameter of its own.
struct ParsedStatement {
    std::string sql;
    std::vector<int> placeholders;
};
ParsedStatement ParseNamedParameters(const std::string& sql);

}  // namespace lumbra
