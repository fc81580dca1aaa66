#include "common/Database.h"

#include "common/Error.h"
#include "common/platform/ArquivoLido.h"
#include "common/platform/HoraLocal.h"

#include <mysql.h>
#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <limits>

namespace lumbra {

namespace {

// Pieces in which large objects travel between the file and the server.
constexpr std::size_t kBlobPiece = 256 * 1024;
// The largest row or parameter the client accepts; the server has its own limit.
constexpr unsigned long kMaxPacket = 1024UL * 1024UL * 1024UL;
// The protocol allows this many placeholders in one statement.
constexpr int kMaxParameter = 65535;

void InitLibrary() {
    // mysql_library_init is not thread-safe; the first connection of the process runs it once.
    static const bool ok = mysql_library_init(0, nullptr, nullptr) == 0;
    if (!ok) throw Error("Falha ao iniciar a biblioteca cliente do banco de dados");
}

// A killed session is gone too: the server says so (ER_CONNECTION_KILLED) before closing it; over
// TLS a link cut under a session shows as an error of the TLS layer. A server on its way down
// says so too (ER_SERVER_SHUTDOWN), and a cluster node cut off from the cluster's majority
// answers every statement with ER_UNKNOWN_COM_ERROR ("WSREP has not yet prepared node for
// application use") until it has joined again: its connection is as good as lost, and a new one
// through the balancer reaches a node that serves.
bool ConnectionLost(unsigned errnum) {
    return errnum == CR_SERVER_GONE_ERROR || errnum == CR_SERVER_LOST || errnum == CR_SERVER_LOST_EXTENDED ||
           errnum == CR_SSL_CONNECTION_ERROR || errnum == ER_CONNECTION_KILLED || errnum == ER_SERVER_SHUTDOWN ||
           errnum == ER_UNKNOWN_COM_ERROR;
}

// The server gave the transaction up; a cluster reports a failed certification as a deadlock.
bool TransactionGivenUp(unsigned errnum) { return errnum == ER_LOCK_DEADLOCK || errnum == ER_LOCK_WAIT_TIMEOUT; }

// Raises a failed call's error: ErroConexao after closing a lost connection, so that the next
// statement opens a fresh one; ErroConflito for a transaction the server gave up; ErroBanco for
// anything else.
[[noreturn]] void Falha(Connection& connection, unsigned errnum, const std::string& message) {
    if (ConnectionLost(errnum)) {
        connection.Disconnect();
        throw ErroConexao(message, errnum);
    }
    if (TransactionGivenUp(errnum)) throw ErroConflito(message, errnum);
    throw ErroBanco(message, errnum);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

MYSQL_TIME ToMysqlTime(std::chrono::system_clock::time_point localTime) {
    const std::optional<std::tm> local = HoraLocal(localTime);
    if (!local) throw Error("Data e hora fora do intervalo aceito");
    const std::tm& tm = *local;
    MYSQL_TIME out{};
    out.year = static_cast<unsigned>(tm.tm_year + 1900);
    out.month = static_cast<unsigned>(tm.tm_mon + 1);
    out.day = static_cast<unsigned>(tm.tm_mday);
    out.hour = static_cast<unsigned>(tm.tm_hour);
    out.minute = static_cast<unsigned>(tm.tm_min);
    out.second = static_cast<unsigned>(tm.tm_sec);
    out.time_type = MYSQL_TIMESTAMP_DATETIME;
    return out;
}

}  // namespace

std::string DescribeServer(const ConnectionSettings& settings) {
    if (!settings.socket.empty()) return settings.socket;
    return (settings.host.empty() ? std::string("localhost") : settings.host) + ":" + std::to_string(settings.port);
}

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection(ConnectionSettings settings) : settings_(std::move(settings)) {}

Connection::~Connection() { Disconnect(); }

void Connection::SetSettings(ConnectionSettings settings) { settings_ = std::move(settings); }

const ConnectionSettings& Connection::Settings() const { return settings_; }

bool Connection::Connected() const { return mysql_ != nullptr; }

void Connection::Connect() {
    if (mysql_) return;
    // The client library would take an empty host for the local server: a connection that was
    // never given a server must fail, not reach whatever server runs on this computer.
    if (settings_.host.empty() && settings_.socket.empty()) throw Error("Servidor de dados não configurado");
    const std::string& tls = settings_.tls;
    if (tls != "off" && tls != "required" && tls != "verify")
        throw Error("Modo TLS desconhecido \"" + tls + "\" (use off, required ou verify)");
    InitLibrary();

    std::unique_ptr<MYSQL, decltype(&mysql_close)> handle(mysql_init(nullptr), &mysql_close);
    if (!handle) throw Error("Falha ao iniciar a conexão com o servidor " + DescribeServer(settings_));
    MYSQL* m = handle.get();

    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    unsigned connectTimeout = settings_.connectTimeoutSec;
    unsigned ioTimeout = settings_.readWriteTimeoutSec;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
    unsigned long maxPacket = kMaxPacket;
    mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
    // The views that keep offices apart look mntr_arq_receiver up while a file's rows go in; under
    // the server's default REPEATABLE READ those look-ups lock the gaps of the index where other
    // offices' new rows go, and uploads running at once deadlock one another. No transaction of
    // the programs reads something again, or depends on what it read not changing, so READ
    // COMMITTED, which locks no gaps, changes nothing else for them.
    mysql_optionsv(m, MYSQL_INIT_COMMAND, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
    if (tls != "off") {
        my_bool on = 1;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
        if (tls == "verify") {
            mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
            if (!settings_.caFile.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CA, settings_.caFile.c_str());
        }
    }

    const bool viaSocket = !settings_.socket.empty();
    const char* host = viaSocket ? nullptr : settings_.host.c_str();
    const char* database = settings_.database.empty() ? nullptr : settings_.database.c_str();
    if (!mysql_real_connect(m, host, settings_.user.c_str(), settings_.password.c_str(), database,
                            settings_.port, viaSocket ? settings_.socket.c_str() : nullptr,
                            CLIENT_MULTI_RESULTS)) {
        if (tls != "off" && mysql_errno(m) == CR_SSL_CONNECTION_ERROR)
            throw ErroConexao("Falha ao conectar ao servidor " + DescribeServer(settings_) +
                                  ": a conexão criptografada (TLS) exigida por db.tls=" + tls +
                                  " em LMInstall.cfg não pôde ser estabelecida: " + mysql_error(m),
                              mysql_errno(m));
        throw ErroConexao("Falha ao conectar ao servidor " + DescribeServer(settings_) + ": " + mysql_error(m),
                          mysql_errno(m));
    }
    // The client library falls back to an unencrypted session when the server offers no TLS and
    // the certificate is not verified; a required TLS session is checked before any statement.
    if (tls != "off" && !mysql_get_ssl_cipher(m))
        throw ErroConexao("Falha ao conectar ao servidor " + DescribeServer(settings_) +
                          ": o servidor não oferece conexão criptografada (TLS), exigida por db.tls=" + tls +
                          " em LMInstall.cfg");
    if (settings_.leituraCausal && mysql_query(m, "SET SESSION wsrep_sync_wait=15") != 0 &&
        mysql_errno(m) != ER_UNKNOWN_SYSTEM_VARIABLE)
        throw ErroConexao("Falha ao pedir leitura causal em " + DescribeServer(settings_) + ": " + mysql_error(m),
                          mysql_errno(m));
    if (!autocommit_ && mysql_autocommit(m, 0) != 0)
        throw ErroConexao("Falha ao desligar a confirmação automática em " + DescribeServer(settings_) + ": " +
                          mysql_error(m));
    mysql_ = handle.release();
}

void Connection::SetAutocommit(bool on) {
    if (on == autocommit_) return;
    autocommit_ = on;
    if (!mysql_) return;
    if (mysql_autocommit(mysql_, on ? 1 : 0) != 0)
        Falha(*this, mysql_errno(mysql_),
              "Falha ao mudar a confirmação automática em " + DescribeServer(settings_) + ": " + mysql_error(mysql_));
}

SemAutocommit::SemAutocommit(Connection& connection) : connection_(connection) { connection_.SetAutocommit(false); }

SemAutocommit::~SemAutocommit() {
    try {
        connection_.SetAutocommit(true);
    } catch (...) {
        // A connection that cannot switch back is gone; the next one starts with autocommit on.
    }
}

void Connection::Disconnect() noexcept {
    if (!mysql_) return;
    // Statements still open on this handle are detached by the library; their owners close them.
    mysql_close(mysql_);
    mysql_ = nullptr;
    ++generation_;
}

bool Connection::Ping() {
    if (!mysql_) return false;
    if (mysql_ping(mysql_) != 0) {
        Disconnect();
        return false;
    }
    return true;
}

st_mysql* Connection::Handle() {
    Connect();
    return mysql_;
}

void Connection::ExecScript(const std::string& sql, const std::string& what) {
    MYSQL* m = Handle();
    auto fail = [&]() {
        Falha(*this, mysql_errno(m), "Falha ao " + what + " em " + DescribeServer(settings_) + ": " + mysql_error(m));
    };
    if (mysql_set_server_option(m, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) fail();
    struct MultiOff {
        Connection& c;
        ~MultiOff() {
            if (c.mysql_) mysql_set_server_option(c.mysql_, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
        }
    } multiOff{*this};

    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) fail();
    for (;;) {
        if (MYSQL_RES* rows = mysql_store_result(m)) {
            mysql_free_result(rows);
        } else if (mysql_field_count(m) != 0) {
            fail();
        }
        const int next = mysql_next_result(m);
        if (next > 0) fail();
        if (next < 0) break;
    }
}

std::string Connection::EscapeText(std::string_view value) {
    MYSQL* m = Handle();
    std::string out(value.size() * 2 + 1, '\0');
    const unsigned long n = mysql_real_escape_string(m, out.data(), value.data(), static_cast<unsigned long>(value.size()));
    if (n == static_cast<unsigned long>(-1)) throw Error("Falha ao preparar um texto para o servidor " + DescribeServer(settings_));
    out.resize(n);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Transaction

void Connection::ExecSimples(const char* sql, const std::string& what) {
    MYSQL* m = Handle();
    if (mysql_real_query(m, sql, static_cast<unsigned long>(std::char_traits<char>::length(sql))) == 0) return;
    Falha(*this, mysql_errno(m), "Falha ao " + what + " em " + DescribeServer(settings_) + ": " + mysql_error(m));
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    // Without autocommit a transaction is already open: the last COMMIT or ROLLBACK began it.
    if (connection_.Autocommit() || !connection_.Connected())
        connection_.ExecSimples("START TRANSACTION", "iniciar a transação");
    generation_ = connection_.Generation();
}

Transaction::~Transaction() {
    if (done_ || !connection_.Connected() || connection_.Generation() != generation_) return;
    try {
        connection_.ExecSimples("ROLLBACK", "desfazer a transação");
    } catch (...) {
        // A connection that cannot roll back is gone, and the server drops the transaction with it.
    }
}

void Transaction::Commit() {
    // A statement that reconnected ran outside this transaction: committing now would hide that.
    if (!connection_.Connected() || connection_.Generation() != generation_)
        throw ErroConexao("A conexão com o servidor " + DescribeServer(connection_.Settings()) +
                          " caiu durante a transação; nada foi gravado");
    connection_.ExecSimples("COMMIT", "confirmar a transação");
    done_ = true;
}

// ---------------------------------------------------------------------------------------------
// Parameters

ParsedStatement ParseNamedParameters(const std::string& sql) {
    ParsedStatement out;
    out.sql.reserve(sql.size());
    const std::size_t n = sql.size();
    std::size_t i = 0;
    auto copyUntil = [&](std::size_t end) {
        out.sql.append(sql, i, end - i);
        i = end;
    };
    while (i < n) {
        const char c = sql[i];
        const char next = i + 1 < n ? sql[i + 1] : '\0';
        if (c == '\'' || c == '"' || c == '`') {
            std::size_t j = i + 1;
            while (j < n) {
                if (sql[j] == '\\' && c != '`') {
                    j += 2;
                } else if (sql[j] == c) {
                    // A doubled quote stands for itself inside the text.
                    if (j + 1 < n && sql[j + 1] == c) {
                        j += 2;
                    } else {
                        ++j;
                        break;
                    }
                } else {
                    ++j;
                }
            }
            copyUntil(std::min(j, n));
        } else if (c == '#' || (c == '-' && next == '-' && (i + 2 >= n || static_cast<unsigned char>(sql[i + 2]) <= ' '))) {
            const std::size_t eol = sql.find('\n', i);
            copyUntil(eol == std::string::npos ? n : eol);
        } else if (c == '/' && next == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            copyUntil(end == std::string::npos ? n : end + 2);
        } else if (c == ':' && i + 4 < n && EqualNoCase(std::string_view(sql).substr(i + 1, 3), "var") && IsDigit(sql[i + 4])) {
            std::size_t j = i + 4;
            while (j < n && IsDigit(sql[j])) ++j;
            if (j < n && IsWordChar(sql[j])) {  // :var1x is no parameter of ours
                copyUntil(j);
                continue;
            }
            const std::string digits = sql.substr(i + 4, j - i - 4);
            if (digits.size() > 5 || std::stoi(digits) > kMaxParameter)
                throw Error("Parâmetro :var" + digits + " fora do intervalo aceito");
            out.placeholders.push_back(std::stoi(digits));
            out.sql += '?';
            i = j;
        } else if (c == '?') {
            throw Error("A instrução contém \"?\" fora de aspas; os parâmetros são escritos :var0, :var1 ...");
        } else {
            out.sql += c;
            ++i;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Query

struct Query::Result {
    MYSQL_RES* meta = nullptr;
    std::vector<std::string> names;
    std::vector<enum_field_types> types;
    std::vector<MYSQL_BIND> binds;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;
    std::vector<my_bool> errors;
    std::uint64_t count = 0;
    bool eof = true;
    // A procedure's rows are copied here as they arrive: the status that ends its call follows
    // them on the link and must be read before the connection serves another statement.
    bool copiado = false;
    std::vector<std::vector<std::optional<std::string>>> linhas;
    std::size_t linha = 0;

    Result() = default;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() {
        if (meta) mysql_free_result(meta);
    }
};

Query::Query(Connection& connection) : connection_(connection) {}

Query::~Query() {
    Close();
    Release();
}

void Query::SetSQL(std::vector<std::string> lines) {
    Close();
    // A text that cannot be used leaves no statement behind, rather than the previous one.
    sql_.clear();
    preparedSql_.clear();
    placeholders_.clear();
    values_.clear();
    std::string sql;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) sql += '\n';
        sql += lines[i];
    }
    ParsedStatement parsed = ParseNamedParameters(sql);
    sql_ = std::move(sql);
    preparedSql_ = std::move(parsed.sql);
    placeholders_ = std::move(parsed.placeholders);
}

void Query::Bind(int index, Value value) {
    if (index < 0 || index > kMaxParameter) throw Error("Índice de parâmetro inválido: " + std::to_string(index));
    if (values_.size() <= static_cast<std::size_t>(index)) values_.resize(static_cast<std::size_t>(index) + 1);
    values_[static_cast<std::size_t>(index)] = std::move(value);
}

void Query::BindText(int index, std::string value) { Bind(index, std::move(value)); }
void Query::BindBytes(int index, std::string value) { Bind(index, Bytes{std::move(value)}); }
void Query::BindFloat(int index, double value) { Bind(index, value); }
void Query::BindDateTime(int index, std::chrono::system_clock::time_point localTime) { Bind(index, localTime); }
void Query::BindBlobFile(int index, std::filesystem::path file) { Bind(index, BlobFile{std::move(file)}); }
void Query::BindBlob(int index, std::shared_ptr<ArquivoLido> file) {
    if (!file) throw Error("Arquivo não aberto para o parâmetro :var" + std::to_string(index));
    Bind(index, BlobAberto{std::move(file)});
}

std::string Query::Describe() const {
    std::string first = sql_.substr(0, sql_.find('\n'));
    const auto notBlank = first.find_first_not_of(" \t\r");
    first.erase(0, notBlank == std::string::npos ? first.size() : notBlank);
    if (first.size() > 100) first = first.substr(0, 100) + "...";
    return "\"" + first + "\"";
}

void Query::Fail(const std::string& what) const {
    std::string detail;
    unsigned errnum = 0;
    if (stmt_ && mysql_stmt_errno(stmt_) != 0) {
        detail = mysql_stmt_error(stmt_);
        errnum = mysql_stmt_errno(stmt_);
    } else if (connection_.Connected()) {
        detail = mysql_error(connection_.Handle());
        errnum = mysql_errno(connection_.Handle());
    }
    Falha(connection_, errnum,
          "Falha ao " + what + " " + Describe() + " em " + DescribeServer(connection_.Settings()) + ": " + detail);
}

// What the client library reads of the parameters when the statement runs: kept until then.
struct Query::Parametros {
    std::vector<MYSQL_BIND> binds;
    std::vector<unsigned long> lengths;
    std::vector<MYSQL_TIME> times;
};

void Query::Run(bool wantRows) {
    Close();
    VerificaValores();
    // Large objects: every file is opened before the server sees anything.
    std::vector<std::unique_ptr<std::ifstream>> files = AbreArquivos();
    Prepara();
    stmtDirty_ = true;
    Parametros parametros;
    LigaParametros(parametros);
    EnviaValoresLongos(files);
    if (mysql_stmt_execute(stmt_) != 0) Fail("executar");
    stmtDirty_ = false;
    rowsAffected_ = 0;
    if (wantRows) {
        AbreResultado();
        return;
    }
    rowsAffected_ = mysql_stmt_affected_rows(stmt_);
    if (rowsAffected_ == static_cast<std::uint64_t>(-1)) rowsAffected_ = 0;
    LeResultadosRestantes();
    Close();
}

void Query::VerificaValores() const {
    if (sql_.empty()) throw Error("Nenhuma instrução definida para executar");
    for (int p : placeholders_) {
        const auto at = static_cast<std::size_t>(p);
        if (at >= values_.size() || std::holds_alternative<std::monostate>(values_[at]))
            throw Error("Parâmetro :var" + std::to_string(p) + " sem valor na instrução " + Describe());
    }
}

std::vector<std::unique_ptr<std::ifstream>> Query::AbreArquivos() const {
    const std::size_t count = placeholders_.size();
    std::vector<std::unique_ptr<std::ifstream>> files(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Value& v = values_[static_cast<std::size_t>(placeholders_[i])];
        if (const auto* blob = std::get_if<BlobFile>(&v)) {
            errno = 0;
            files[i] = std::make_unique<std::ifstream>(blob->path, std::ios::binary);
            if (!*files[i]) ThrowSystemError("Falha ao abrir o arquivo", blob->path.string(), errno ? errno : ENOENT);
        } else if (const auto* aberto = std::get_if<BlobAberto>(&v)) {
            aberto->file->Rebobina();
        }
    }
    return files;
}

// The statement prepared from preparedSql_ on the current connection: the one kept from the last
// run when it still matches, else a new one.
void Query::Prepara() {
    MYSQL* m = connection_.Handle();
    if (stmt_ && stmtGeneration_ == connection_.Generation() && stmtSql_ == preparedSql_) {
        // After a run that ended early the server may still hold pieces of a large object sent
        // for it; only then is the statement reset (a round trip of its own).
        if (stmtDirty_ && mysql_stmt_reset(stmt_) != 0) Release();
    } else {
        Release();
    }
    if (!stmt_) {
        stmt_ = mysql_stmt_init(m);
        if (!stmt_) Fail("preparar");
        // Until the prepare succeeds the handle matches no text, so it is never reused.
        if (mysql_stmt_prepare(stmt_, preparedSql_.data(), static_cast<unsigned long>(preparedSql_.size())) != 0)
            Fail("preparar");
        stmtSql_ = preparedSql_;
        stmtGeneration_ = connection_.Generation();
    }
    if (mysql_stmt_param_count(stmt_) != placeholders_.size())
        throw Error("O servidor encontrou um número de parâmetros diferente do esperado na instrução " + Describe());
}

std::string* Query::NaMemoria(Value& v) {
    if (auto* text = std::get_if<std::string>(&v)) return text;
    if (auto* bytes = std::get_if<Bytes>(&v)) return &bytes->data;
    return nullptr;
}

void Query::LigaParametros(Parametros& parametros) {
    const std::size_t count = placeholders_.size();
    static char emptyBlob[1] = {0};
    std::vector<MYSQL_BIND>& binds = parametros.binds;
    std::vector<unsigned long>& lengths = parametros.lengths;
    std::vector<MYSQL_TIME>& times = parametros.times;
    binds.assign(count, MYSQL_BIND{});
    lengths.assign(count, 0);
    times.assign(count, MYSQL_TIME{});
    for (std::size_t i = 0; i < count; ++i) {
        MYSQL_BIND& b = binds[i];
        Value& v = values_[static_cast<std::size_t>(placeholders_[i])];
        if (std::string* memoria = NaMemoria(v)) {
            // A long one (an event may list a hundred thousand files, a program travels in parts
            // of megabytes) goes in pieces: sent inline, the client library would copy it whole
            // into the request.
            b.buffer_type = std::holds_alternative<Bytes>(v) ? MYSQL_TYPE_LONG_BLOB : MYSQL_TYPE_STRING;
            const bool emPedacos = memoria->size() > kBlobPiece;
            b.buffer = emPedacos ? emptyBlob : memoria->data();
            b.buffer_length = lengths[i] = emPedacos ? 0 : static_cast<unsigned long>(memoria->size());
            b.length = &lengths[i];
        } else if (auto* number = std::get_if<double>(&v)) {
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = number;
        } else if (auto* when = std::get_if<std::chrono::system_clock::time_point>(&v)) {
            times[i] = ToMysqlTime(*when);
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &times[i];
        } else {
            // An empty buffer makes an empty file an empty value; the pieces sent below replace it.
            b.buffer_type = MYSQL_TYPE_LONG_BLOB;
            b.buffer = emptyBlob;
            b.buffer_length = 0;
            b.length = &lengths[i];
        }
    }
    if (count && mysql_stmt_bind_param(stmt_, binds.data()) != 0) Fail("preparar");
}

// The values bound empty: texts and bytes longer than a piece, files, read files.
void Query::EnviaValoresLongos(std::vector<std::unique_ptr<std::ifstream>>& files) {
    for (std::size_t i = 0; i < placeholders_.size(); ++i) {
        // One buffer per query, kept between runs, so that each file does not cost a fresh 256 KiB.
        std::vector<char>& piece = pieceBuffer_;
        if (const std::string* memoria = NaMemoria(values_[static_cast<std::size_t>(placeholders_[i])])) {
            if (memoria->size() <= kBlobPiece) continue;
            for (std::size_t at = 0; at < memoria->size(); at += kBlobPiece) {
                const std::size_t n = std::min(kBlobPiece, memoria->size() - at);
                if (mysql_stmt_send_long_data(stmt_, static_cast<unsigned>(i), memoria->data() + at, static_cast<unsigned long>(n)) != 0)
                    Fail("enviar um valor longo para");
            }
            continue;
        }
        if (const auto* aberto = std::get_if<BlobAberto>(&values_[static_cast<std::size_t>(placeholders_[i])])) {
            if (piece.empty()) piece.resize(kBlobPiece);
            while (const std::size_t got = aberto->file->Le(piece.data(), piece.size())) {
                if (mysql_stmt_send_long_data(stmt_, static_cast<unsigned>(i), piece.data(), static_cast<unsigned long>(got)) != 0)
                    Fail("enviar o conteúdo de " + aberto->file->Caminho().string() + " para");
            }
            continue;
        }
        if (!files[i]) continue;
        if (piece.empty()) piece.resize(kBlobPiece);
        std::ifstream& in = *files[i];
        const auto& path = std::get<BlobFile>(values_[static_cast<std::size_t>(placeholders_[i])]).path;
        while (in) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const auto got = static_cast<unsigned long>(in.gcount());
            if (in.bad()) ThrowSystemError("Falha ao ler o arquivo", path.string(), errno ? errno : EIO);
            if (got == 0) break;
            if (mysql_stmt_send_long_data(stmt_, static_cast<unsigned>(i), piece.data(), got) != 0)
                Fail("enviar o conteúdo de " + path.string() + " para");
        }
    }
}

// The rows of the statement that ran, the first one current.
void Query::AbreResultado() {
    auto result = std::make_unique<Result>();
    result->meta = mysql_stmt_result_metadata(stmt_);
    if (!result->meta) {
        if (mysql_stmt_errno(stmt_) != 0) Fail("abrir o resultado de");
        throw Error("A instrução " + Describe() + " não retorna linhas");
    }
    // The rows are kept on the client, so that the count is known and other statements can run
    // on the connection while this result is read.
    if (mysql_stmt_store_result(stmt_) != 0) Fail("ler o resultado de");

    const unsigned columns = mysql_num_fields(result->meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result->meta);
    result->names.reserve(columns);
    for (unsigned c = 0; c < columns; ++c) {
        result->names.emplace_back(fields[c].name);
        result->types.push_back(fields[c].type);
    }
    // No buffers at fetch time: each column reports its length, and is then fetched whole or in
    // pieces with mysql_stmt_fetch_column.
    result->binds.assign(columns, MYSQL_BIND{});
    result->lengths.assign(columns, 0);
    result->nulls.assign(columns, 0);
    result->errors.assign(columns, 0);
    for (unsigned c = 0; c < columns; ++c) {
        MYSQL_BIND& b = result->binds[c];
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = nullptr;
        b.buffer_length = 0;
        b.length = &result->lengths[c];
        b.is_null = &result->nulls[c];
        b.error = &result->errors[c];
    }
    if (columns && mysql_stmt_bind_result(stmt_, result->binds.data()) != 0) Fail("ler o resultado de");
    result->count = mysql_stmt_num_rows(stmt_);
    result_ = std::move(result);
    FetchRow();
    if (mysql_stmt_more_results(stmt_)) CopiaLinhas();
}

void Query::CopiaLinhas() {
    std::vector<std::vector<std::optional<std::string>>> linhas;
    for (; !result_->eof; FetchRow()) {
        auto& linha = linhas.emplace_back();
        for (std::size_t c = 0; c < result_->names.size(); ++c) {
            if (result_->nulls[c]) linha.emplace_back();
            else linha.emplace_back(FieldAsText(result_->names[c]));
        }
    }
    LeResultadosRestantes();
    result_->linhas = std::move(linhas);
    result_->copiado = true;
    result_->linha = 0;
    result_->eof = result_->linhas.empty();
}

void Query::LeResultadosRestantes() {
    while (mysql_stmt_more_results(stmt_)) {
        const int rc = mysql_stmt_next_result(stmt_);
        if (rc > 0) Fail("ler o resultado de");
        if (rc < 0) break;
        if (mysql_stmt_field_count(stmt_) > 0) {
            if (mysql_stmt_store_result(stmt_) != 0) Fail("ler o resultado de");
            mysql_stmt_free_result(stmt_);
        }
    }
}

void Query::FetchRow() {
    const int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) {
        result_->eof = true;
    } else if (rc == 0 || rc == MYSQL_DATA_TRUNCATED) {
        result_->eof = false;
    } else {
        Fail("ler uma linha de");
    }
}

void Query::ExecSQL() { Run(false); }

void Query::Open() { Run(true); }

std::uint64_t Query::RecordCount() const { return result_ ? result_->count : 0; }

bool Query::Eof() const { return !result_ || result_->eof; }

void Query::Next() {
    if (!result_ || result_->eof) return;
    if (result_->copiado) {
        result_->eof = ++result_->linha >= result_->linhas.size();
        return;
    }
    FetchRow();
}

std::vector<std::string> Query::FieldNames() const {
    return result_ ? result_->names : std::vector<std::string>{};
}

unsigned Query::ColumnIndex(std::string_view column) const {
    if (!result_) throw Error("Nenhum resultado aberto para ler a coluna " + std::string(column));
    for (std::size_t c = 0; c < result_->names.size(); ++c)
        if (EqualNoCase(result_->names[c], column)) return static_cast<unsigned>(c);
    throw Error("A coluna " + std::string(column) + " não existe no resultado de " + Describe());
}

void Query::RequireRow(std::string_view column) const {
    if (Eof()) throw Error("Nenhuma linha para ler a coluna " + std::string(column) + " em " + Describe());
}

std::string Query::FieldAsText(std::string_view column) const {
    const unsigned c = ColumnIndex(column);
    RequireRow(column);
    if (result_->copiado) return result_->linhas[result_->linha][c].value_or(std::string());
    if (result_->nulls[c]) return {};
    const enum_field_types type = result_->types[c];
    if (type == MYSQL_TYPE_DOUBLE || type == MYSQL_TYPE_FLOAT) {
        // The library's own text for these depends on the buffer given; the shortest text that
        // reads back as the same number is used instead.
        double number = 0;
        float single = 0;
        MYSQL_BIND b{};
        my_bool isNull = 0;
        my_bool truncated = 0;
        b.buffer_type = type;
        b.buffer = type == MYSQL_TYPE_DOUBLE ? static_cast<void*>(&number) : static_cast<void*>(&single);
        b.is_null = &isNull;
        b.error = &truncated;
        if (mysql_stmt_fetch_column(stmt_, &b, c, 0) != 0) Fail("ler a coluna " + std::string(column) + " de");
        char buffer[64];
        const auto done = type == MYSQL_TYPE_DOUBLE ? std::to_chars(buffer, buffer + sizeof buffer, number)
                                                    : std::to_chars(buffer, buffer + sizeof buffer, single);
        return std::string(buffer, done.ptr);
    }
    std::string text(result_->lengths[c], '\0');
    if (text.empty()) return text;
    const unsigned long length = FetchColumnPiece(c, column, MYSQL_TYPE_STRING, text.data(), text.size(), 0);
    text.resize(std::min<std::size_t>(length, text.size()));
    return text;
}

unsigned long Query::FetchColumnPiece(unsigned c, std::string_view column, int type, char* buffer, std::size_t size,
                                      unsigned long offset) const {
    MYSQL_BIND b{};
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool truncated = 0;
    b.buffer_type = static_cast<enum_field_types>(type);
    b.buffer = buffer;
    b.buffer_length = static_cast<unsigned long>(size);
    b.length = &length;
    b.is_null = &isNull;
    b.error = &truncated;
    if (mysql_stmt_fetch_column(stmt_, &b, c, offset) != 0) Fail("ler a coluna " + std::string(column) + " de");
    return length;
}

void Query::FieldToStream(std::string_view column, std::ostream& out) {
    const unsigned c = ColumnIndex(column);
    RequireRow(column);
    if (result_->copiado) {
        const std::string& valor = result_->linhas[result_->linha][c].value_or(std::string());
        out.write(valor.data(), static_cast<std::streamsize>(valor.size()));
        if (!out) throw Error("Falha ao gravar o conteúdo da coluna " + std::string(column));
        return;
    }
    if (result_->nulls[c]) return;
    if (result_->types[c] == MYSQL_TYPE_DOUBLE || result_->types[c] == MYSQL_TYPE_FLOAT) {
        out << FieldAsText(column);
        if (!out) throw Error("Falha ao gravar o conteúdo da coluna " + std::string(column));
        return;
    }
    const unsigned long total = result_->lengths[c];
    std::vector<char> piece(std::min<std::size_t>(kBlobPiece, std::max<unsigned long>(total, 1)));
    for (unsigned long offset = 0; offset < total;) {
        FetchColumnPiece(c, column, MYSQL_TYPE_BLOB, piece.data(), piece.size(), offset);
        const unsigned long got = std::min<unsigned long>(total - offset, static_cast<unsigned long>(piece.size()));
        out.write(piece.data(), static_cast<std::streamsize>(got));
        if (!out) throw Error("Falha ao gravar o conteúdo da coluna " + std::string(column));
        offset += got;
    }
}

void Query::Close() noexcept {
    result_.reset();
    if (!stmt_) return;
    // A statement of an earlier connection was detached from it when that one closed.
    if (stmtGeneration_ != connection_.Generation() || !connection_.Connected()) Release();
    else mysql_stmt_free_result(stmt_);
}

void Query::Release() noexcept {
    if (stmt_) mysql_stmt_close(stmt_);
    stmt_ = nullptr;
    stmtSql_.clear();
}

}  // namespace lumbra
