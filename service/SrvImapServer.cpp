#include "service/SrvImapServer.h"

#include "common/ArquivoInstrucoes.h"
#include "common/Conversao.h"
#include "common/CofreTokens.h"
#include "common/Error.h"
#include "common/FileNames.h"
#include "common/OAuth2.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "common/platform/PastaDestino.h"
#include "common/platform/SecretStore.h"
#include "service/ImapExaminadas.h"
#include "service/ContextoTarefa.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace lumbra {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNome = kMaxNomeGravado;
constexpr std::size_t kMaxExtensao = 16;
constexpr int kMaxTentativasNome = 10000;
// The longest UID set sent for the server to leave out of a search; servers take command lines of
// 8 KB at least.
constexpr std::size_t kMaxConjuntoExcluido = 4000;

bool Branco(char c) { return c == ' ' || c == '\t'; }

bool Invisivel(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

// Valid UTF-8 without control characters.
std::string Limpo(const std::string& nome) {
    std::string saida;
    PercorreUtf8(nome, [&](const CaractereUtf8& c, std::string_view bytes) {
        if (c.tamanho == 0) saida += '_';
        else if (!Invisivel(c.codigo)) saida += bytes;
    });
    return saida;
}

void AparaFim(std::string& s) {
    while (!s.empty() && (Branco(s.back()) || s.back() == '.')) s.pop_back();
}
void AparaInicio(std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (Branco(s[i]) || s[i] == '.')) ++i;
    s.erase(0, i);
}

bool NomeDeDispositivo(const std::string& parte) {
    std::string base = MinusculasAscii(parte.substr(0, parte.find('.')));
    while (!base.empty() && Branco(base.back())) base.pop_back();
    static const char* kNomes[] = {"con", "prn", "aux", "nul"};
    for (const char* n : kNomes)
        if (base == n) return true;
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' && base[3] <= '9';
}

std::pair<std::string, std::string> DivideExtensao(const std::string& nome) {
    const std::size_t ponto = nome.rfind('.');
    if (ponto == std::string::npos || nome.size() - ponto > kMaxExtensao) return {nome, ""};
    return {nome.substr(0, ponto), nome.substr(ponto)};
}

// ------------------------------------------------------------------ saving

// A file newly created for one attachment. Unless Conclui() is reached it is removed again, so a
// failed save leaves nothing behind.
class ArquivoNovo {
public:
    ArquivoNovo(const fs::path& pasta, const std::string& nome) {
        std::error_code ec;
        try {
            // Beyond MAX_PATH on Windows too; a folder that cannot be made shows in the file's creation.
            std::vector<std::string> criadas;
            CriaPastas(pasta.string(), criadas);
        } catch (const Error&) {
        }
        auto [base, extensao] = DivideExtensao(nome);
        for (int n = 0; n < kMaxTentativasNome; ++n) {
            const std::string candidato = n == 0 ? nome : base + " (" + std::to_string(n) + ")" + extensao;
            // Names are matched without regard to case: "NOTA.xml" is taken when "nota.xml" exists.
            const fs::path existente = ResolveNoCase(pasta, candidato);
            if (fs::exists(fs::symlink_status(existente, ec))) continue;
            path_ = pasta / candidato;
            // Fails when anything, a link included, already has the name: nothing is ever replaced.
            arquivo_ = CriaArquivoExclusivo(path_, {"Não foi possível criar o arquivo " + path_.string(),
                                                    "Não foi possível gravar o arquivo " + path_.string()});
            if (arquivo_) return;
        }
        throw Error("Não há nome livre para o anexo " + nome + " em " + pasta.string());
    }
    ~ArquivoNovo() {
        if (!concluido_) {
            arquivo_.reset();
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    ArquivoNovo(const ArquivoNovo&) = delete;
    ArquivoNovo& operator=(const ArquivoNovo&) = delete;

    void Escreve(std::string_view bytes) { arquivo_->Escreve(bytes); }
    // On disk before the message may be marked seen.
    void Conclui() {
        arquivo_->Conclui();
        concluido_ = true;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::optional<ArquivoExclusivo> arquivo_;
    bool concluido_ = false;
};

// ------------------------------------------------------------------ the task

struct Registro : CamposImap {
    std::optional<ProvedorOAuth> provedor;  // signs in with OAuth2 at this provider, not with the password
    std::string senha;  // the opened password or the access token, once known: kept out of every message
};

// An error of the record of `login`, to the server's events and the day's log; `mensagem` holds no
// secret by now.
void RelataErroImap(const ContextoTarefa& svc, const std::string& login, const std::string& mensagem) {
    svc.InformaLogDtc("E", "erro imapserver " + login, mensagem);
    svc.doSaveLog("ProcessaImapServer " + login + " - Erro:" + mensagem);
}

// Saves the wanted attachments of one message. When one of them cannot be saved, the ones saved
// before are removed again and the message stays unseen, to be read again whole at the next
// cycle; once all are on disk the message is marked seen. The files kept join the download count.
// Returns whether the message has attachments that the task wants.
bool SalvaMensagem(const ContextoTarefa& svc, ImapMailbox& mailbox, const ImapMensagem& m, const Registro& r,
                   const std::function<void()>& logaErroDoComponente, int& baixados) {
    std::vector<fs::path> salvos;
    bool gravados = false, desejados = false;
    try {
        for (const ImapAnexo& a : m.anexos) {
            const std::string nome = NomeSeguroAnexo(a.nome, m.uid);
            if (!AnexoDesejado(nome)) continue;
            desejados = true;
            ArquivoNovo arquivo(fs::path(r.pasta), nome);
            bool lido = false, falhaNoArquivo = false;
            try {
                lido = mailbox.FetchAttachment(m.uid, a, [&](std::string_view bytes) {
                    try {
                        arquivo.Escreve(bytes);
                    } catch (...) {
                        falhaNoArquivo = true;
                        throw;
                    }
                });
            } catch (const Error&) {
                if (!falhaNoArquivo) logaErroDoComponente();
                throw;
            }
            if (!lido) continue;  // the message went away meanwhile
            arquivo.Conclui();
            salvos.push_back(arquivo.path());
            svc.doSaveLog("Anexo salvo: " + arquivo.path().string());
        }
        gravados = true;
        if (!salvos.empty()) {
            try {
                mailbox.MarkSeen(m.uid);
            } catch (const Error&) {
                logaErroDoComponente();
                throw;
            }
        }
    } catch (...) {
        // Files saved before a failed save go again, so the next reading of the message does not
        // leave copies. Once all were saved they stay, even when the message could not be marked:
        // a copy at the next cycle is better than a file lost.
        if (!gravados) {
            for (const fs::path& p : salvos) {
                std::error_code ec;
                fs::remove(p, ec);
                svc.doSaveLog("Anexo descartado, a mensagem será lida de novo: " + p.string());
            }
        } else {
            baixados += static_cast<int>(salvos.size());
        }
        throw;
    }
    baixados += static_cast<int>(salvos.size());
    return desejados;
}

TokensAcesso::Aviso AvisoDosTokens(const ContextoTarefa& svc) {
    return [&svc](const std::string& texto) { svc.doSaveLog("ProcessaImapServer: " + texto); };
}

void ProcessaRegistro(const ContextoTarefa& svc, const RegistroImap& registro, Registro& r, ImapExaminadas& examinadas,
                      TokensAcesso& tokens, int& baixados) {
    registro.Le(r);
    // A record without the sign-in field, or with it empty, signs in with its password.
    r.provedor = ProvedorDoCampo(r.autenticacao);

    svc.doSaveLog("Verificando novas mensagens em " + r.login);
    // An empty folder would put the files wherever the service happens to run.
    if (r.pasta.empty()) throw Error("Pasta para os anexos não informada");
    ImapConfiguracao config;
    config.arquivoCa = svc.instalacao.imapCaFile;
    ImapMailbox mailbox(config);
    const EnderecoImap endereco = PortaImap(r.porta);
    std::optional<AplicativoOAuth> app;
    if (r.provedor) {
        const InstallSettings& instalacao = svc.instalacao;
        app = AplicativoDaInstalacao(*r.provedor, instalacao);
        // A mailbox of the provider's own service needs no host of its own.
        if (r.host.empty()) r.host = app->servidorImap;
        CofreTokens cofre(svc.pCaminhoEXE);
        r.senha = tokens.Obtem(*app, r.login, cofre, HttpsDaInstalacao(instalacao), AvisoDosTokens(svc));
    } else {
        r.senha = AbreSenha(r.senhaGravada);
    }

    auto logaErro = [&] { svc.doSaveLog(mailbox.LastErrorText()); };
    auto componente = [&](auto&& operacao) {
        try {
            return operacao();
        } catch (const Error&) {
            logaErro();
            throw;
        }
    };
    componente([&] {
        if (!app) return mailbox.Connect(r.host, endereco.porta, endereco.seguranca, r.login, r.senha);
        try {
            mailbox.ConnectOAuth2(r.host, endereco.porta, endereco.seguranca, r.login, r.senha);
        } catch (const Error&) {
            // A token the server did not take is not offered again: the next cycle asks for a new one.
            tokens.Descarta(app->provedor, r.login);
            throw;
        }
    });
    const std::uint32_t validade = componente([&] { return mailbox.SelectInbox(); });
    // Unread messages already examined with nothing to save are not looked at again: the server
    // leaves them out of the search, their structures are not fetched and their event is not
    // reported a second time. A memory too scattered for one command line is applied here
    // instead, and then trimmed to the messages still unread.
    const std::string caixa = ChaveCaixa(r.host, endereco.porta, r.login);
    std::string excluidas = examinadas.ConjuntoImap(caixa, validade);
    if (excluidas.size() > kMaxConjuntoExcluido) excluidas.clear();
    const std::vector<std::uint32_t> uids = componente([&] { return mailbox.SearchUnseen(excluidas); });
    if (excluidas.empty()) examinadas.Mantem(caixa, validade, uids);
    std::vector<std::uint32_t> novas;
    for (std::uint32_t uid : uids)
        if (!examinadas.Examinada(caixa, validade, uid)) novas.push_back(uid);
    const std::vector<ImapMensagem> mensagens = componente([&] { return mailbox.FetchHeaders(novas); });

    for (const ImapMensagem& m : mensagens) {
        if (m.anexos.empty()) {
            examinadas.Anota(caixa, validade, m.uid);
            continue;
        }
        // Each message in its own scope: one that cannot be saved is reported and read again at
        // the next cycle, and never holds back the messages after it. A failure of the
        // connection itself ends the record.
        try {
            if (!SalvaMensagem(svc, mailbox, m, r, logaErro, baixados)) examinadas.Anota(caixa, validade, m.uid);
            svc.InformaLogDtc("9", "sucesso imapserver " + r.login, "");
        } catch (const std::exception& e) {
            if (!mailbox.Conectado()) throw;
            const std::string mensagem =
                "Mensagem " + std::to_string(m.uid) + ": " + OcultaSegredo(OcultaSegredo(e.what(), r.senha), r.senhaGravada);
            RelataErroImap(svc, r.login, mensagem);
        }
    }
    mailbox.Disconnect();
}

}  // namespace

EnderecoImap PortaImap(const std::string& campo) {
    EnderecoImap e;
    if (SoNumeros(campo).empty()) return e;
    e.porta = StrToInt(campo);
    if (e.porta < 1 || e.porta > 65535) throw Error("Porta IMAP inválida: " + campo);
    e.seguranca = e.porta == 993 ? ImapSeguranca::TlsImplicito : ImapSeguranca::StartTls;
    return e;
}

std::string NomeSeguroAnexo(const std::string& nome, std::uint32_t uid) {
    std::string s = Limpo(nome);
    const std::size_t barra = s.find_last_of("/\\");
    if (barra != std::string::npos) s.erase(0, barra + 1);
    for (char& c : s)
        if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
    AparaFim(s);
    auto [base, extensao] = DivideExtensao(s);
    AparaInicio(base);
    AparaFim(base);
    if (base.empty()) base = "anexo-" + std::to_string(uid);
    if (NomeDeDispositivo(base)) base = "_" + base;
    if (base.size() + extensao.size() > kMaxNome) {
        base = CortaUtf8(base, kMaxNome - extensao.size());
        AparaFim(base);
        if (base.empty()) base = "anexo-" + std::to_string(uid);
    }
    return base + extensao;
}

bool AnexoDesejado(const std::string& nome) {
    if (nome.size() < 4) return false;
    const std::string fim = MinusculasAscii(nome.substr(nome.size() - 4));
    return fim == ".xml" || fim == ".zip";
}

void ProcessaImapServer(const ContextoTarefa& svc) {
    TokensAcesso tokens;
    ProcessaImapServer(svc, tokens);
}

void ProcessaImapServer(const ContextoTarefa& svc, TokensAcesso& tokens) {
    const std::vector<RegistroImap> records = svc.CarregaInstrucoes<RegistroImap>();
    tokens.IniciaCiclo();
    tokens.GuardaPendentes(AvisoDosTokens(svc));
    const fs::path arquivoExaminadas = fs::path(svc.pCaminhoEXE) / kArquivoImapExaminadas;
    ImapExaminadas examinadas;
    if (!records.empty()) {
        try {
            examinadas.Carrega(arquivoExaminadas);
        } catch (const std::exception& e) {
            // Without the memory every unread message is simply examined once more.
            svc.doSaveLog(std::string("ProcessaImapServer: ") + e.what());
        }
    }
    int baixados = 0;
    for (const RegistroImap& record : records) {
        Registro r;
        try {
            ProcessaRegistro(svc, record, r, examinadas, tokens, baixados);
        } catch (const std::exception& e) {
            // The record's connection is closed by now. Neither the password nor its stored form
            // reaches the log or the server, whatever a library put into its message. The fields
            // read before a missing one are set: the report names the login when there is one.
            const std::string mensagem = OcultaSegredo(OcultaSegredo(e.what(), r.senha), r.senhaGravada);
            RelataErroImap(svc, r.login, mensagem);
        }
    }
    try {
        examinadas.Salva(arquivoExaminadas);
    } catch (const std::exception& e) {
        svc.doSaveLog(std::string("ProcessaImapServer: ") + e.what());
    }
    if (baixados > 0) svc.doSaveLog(std::to_string(baixados) + " arquivos baixados");
}

void GuardaTokensPendentes(const ContextoTarefa& svc, TokensAcesso& tokens) { tokens.GuardaPendentes(AvisoDosTokens(svc)); }

}  // namespace lumbra
