#include "common/ConfigSistema.h"

#include "common/Conversao.h"
#include "common/Rotinas.h"
#include "common/platform/SecretStore.h"

#include <array>
#include <utility>

namespace lumbra {

namespace {

const std::array<std::pair<std::string_view, DestinoConfig::Guarda DestinoConfig::*>, 8> kChaves{{
    {kCfgServerName, &DestinoConfig::servername},
    {kCfgDriverBd, &DestinoConfig::driverbd},
    {kCfgLibBd, &DestinoConfig::libbd},
    {kCfgLoginUser, &DestinoConfig::loginuser},
    {kCfgPassUser, &DestinoConfig::passuser},
    {kCfgSendTime, &DestinoConfig::sendtime},
    {kCfgSendFiles, &DestinoConfig::sendfiles},
    {kCfgIdComput, &DestinoConfig::idcomput},
}};

}  // namespace

GeracaoBd GeracaoDoDriver(std::string_view valor) {
    if (valor == kLibBd4 || valor == kDriverBd4) return GeracaoBd::Mysql4;
    if (valor == kLibBd5 || valor == "mysql5" || valor == kDriverBd5) return GeracaoBd::Mysql5;
    return GeracaoBd::Nenhuma;
}

DestinoConfig::Guarda GuardaEm(std::string& campo) {
    return [&campo](const std::string& valor) { campo = valor; };
}

DestinoConfig::Guarda GuardaSenhaAberta(std::string& campo) {
    return [&campo](const std::string& valor) { campo = AbreSenha(valor); };
}

void LeConfigSistema(const std::vector<RegistroCfg>& registros, CaixaDaChave caixa, const DestinoConfig& destino) {
    for (const RegistroCfg& registro : registros) {
        const std::string chave =
            caixa == CaixaDaChave::Ignorada ? MinusculasAscii(registro.Chave()) : registro.Chave();
        for (const auto& [nome, guarda] : kChaves) {
            if (chave == nome && destino.*guarda) (destino.*guarda)(registro.Valor());
        }
    }
}

void CompletaConfigSistema(std::string& sendTime, std::string& sendFiles) {
    if (sendTime.empty()) sendTime = kSendTimePadrao;
    if (sendFiles.empty()) sendFiles = kSendFilesPadrao;
    if (StrToInt(sendTime) < kSendTimeMinimo) sendTime = std::to_string(kSendTimeMinimo);
}

std::vector<RegistroCfg> RegistrosCfg(const ValoresConfig& v) {
    const bool cinco = v.geracao == GeracaoBd::Mysql5;
    return {
        RegistroCfg::Monta(kCfgServerName, v.servername),
        RegistroCfg::Monta(kCfgLibBd, std::string(cinco ? kLibBd5 : kLibBdPadrao)),
        RegistroCfg::Monta(kCfgDriverBd, std::string(cinco ? kDriverBd5 : kDriverBdPadrao)),
        RegistroCfg::Monta(kCfgLoginUser, v.loginuser),
        RegistroCfg::Monta(kCfgPassUser, v.passuserGravada),
        RegistroCfg::Monta(kCfgSendTime, v.sendtime),
        RegistroCfg::Monta(kCfgSendFiles, v.sendfiles),
        RegistroCfg::Monta(kCfgIdComput, v.idcomput),
    };
}

}  // namespace lumbra
