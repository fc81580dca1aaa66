#pragma once
// The settings of LMPub.dat: the keys of its cfg records, how the programs read them, the defaults
// and the records the wizard writes. The service reads all eight keys, the updater four, the
// wizard all but libbd; each keeps the values in its own fields.

#include "common/ArquivoInstrucoes.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

inline constexpr std::string_view kCfgServerName = "servername";  // host name or address of the database server
inline constexpr std::string_view kCfgDriverBd = "driverbd";      // client protocol name
inline constexpr std::string_view kCfgLibBd = "libbd";            // client library file name
inline constexpr std::string_view kCfgLoginUser = "loginuser";    // e-mail address the files are sent for
inline constexpr std::string_view kCfgPassUser = "passuser";      // that user's password, stored protected
inline constexpr std::string_view kCfgSendTime = "sendtime";      // seconds from one cycle's end to the next
inline constexpr std::string_view kCfgSendFiles = "sendfiles";    // most files sent per company and cycle
inline constexpr std::string_view kCfgIdComput = "idcomput";      // identifier of this installation

// The two database generations the settings name, and what an absent or empty setting means. One
// client library serves both: the names only travel with the connection settings.
inline constexpr std::string_view kDriverBd4 = "mysql-4.1";
inline constexpr std::string_view kLibBd4 = "libmysql41.dll";
inline constexpr std::string_view kDriverBd5 = "mysql-5";
inline constexpr std::string_view kLibBd5 = "libmysql55.dll";
inline constexpr std::string_view kDriverBdPadrao = kDriverBd4;
inline constexpr std::string_view kLibBdPadrao = kLibBd4;
inline constexpr std::string_view kSendTimePadrao = "60";
inline constexpr std::string_view kSendFilesPadrao = "25";
inline constexpr int kSendTimeMinimo = 60;

// The generation a driverbd value names; the wizard also takes a library's name or "mysql5" there.
enum class GeracaoBd { Nenhuma, Mysql4, Mysql5 };
GeracaoBd GeracaoDoDriver(std::string_view valor);

// What a program does with the value of each key it reads. A key left without a function is not
// read: its records are skipped, even one that lacks its value.
struct DestinoConfig {
    using Guarda = std::function<void(const std::string& valor)>;
    Guarda servername = {}, driverbd = {}, libbd = {}, loginuser = {}, passuser = {}, sendtime = {}, sendfiles = {},
           idcomput = {};
};

// A destination that keeps the value in `campo`; one that opens a stored password (AbreSenha)
// into it, throwing when it cannot be opened.
DestinoConfig::Guarda GuardaEm(std::string& campo);
DestinoConfig::Guarda GuardaSenhaAberta(std::string& campo);

// How a record's key is compared with the keys: the service and the updater ignore the case of
// its ASCII letters; the wizard takes the keys only as it writes them.
enum class CaixaDaChave { Ignorada, Exata };

// Hands each record's value (element 3, as split) to the destination of its key (element 2), in
// file order, so a later record wins. A record of another key is skipped without a word. A
// record without a key, a read key without a value, or a destination that throws ends the
// reading there: the records before it are applied, the ones after it are not.
void LeConfigSistema(const std::vector<RegistroCfg>& registros, CaixaDaChave caixa, const DestinoConfig& destino);

// The service's completion of its settings: an empty interval is "60", an empty batch "25", and
// an interval below 60 seconds is 60. Throws Error when the interval is not a whole number (the
// defaults are set by then).
void CompletaConfigSistema(std::string& sendTime, std::string& sendFiles);

// The wizard's cfg records, in the order it writes them; `passuserGravada` is already protected.
struct ValoresConfig {
    std::string servername;
    GeracaoBd geracao = GeracaoBd::Mysql4;  // Mysql5 writes the mysql-5 pair, anything else the default one
    std::string loginuser, passuserGravada, sendtime, sendfiles, idcomput;
};
std::vector<RegistroCfg> RegistrosCfg(const ValoresConfig& valores);

}  // namespace lumbra
