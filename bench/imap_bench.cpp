// The IMAP task over a mailbox that keeps a lot of unread mail it does not want, measured against
// the private Dovecot and MariaDB of bench/run.sh.
//
//   imap_bench DIR DB_ENVFILE IMAP_ENVFILE
//
// One mailbox receives 10 new invoices alone: the reference pass. Another holds 10,000 unread
// messages whose only attachment is a PDF: a first pass examines them; then 10 new invoices
// arrive and a second pass must take no more than twice the reference and report no event for the
// old messages. A pass without the memory of examined messages shows what every cycle cost before.

#include "bench/BenchComum.h"
#include "common/Database.h"
#include "common/TextCodec.h"
#include "service/ImapExaminadas.h"
#include "service/SrvImapServer.h"
#include "service/uLumbra.h"

#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>

using namespace lumbra;
namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;
using bench::Conta;
using bench::LeEnv;

// The "sucesso imapserver" events stored for the login so far.
long Eventos(const Env& db, const std::string& login) {
    Connection admin(Conta(db, "monitor", true));
    Query q(admin);
    q.SetSQL({"select count(*) as n from mntr_log_dokrel where dsacao = :var0"});
    q.BindText(0, "sucesso imapserver " + login);
    q.Open();
    return std::stol(q.FieldAsText("n"));
}

// A message whose only attachment is `nome`, put straight into the user's Maildir as new mail.
void Entrega(const Env& imap, const std::string& user, int n, const std::string& nome, const std::string& conteudo) {
    const fs::path maildir = fs::path(imap.at("LUMBRA_TEST_IMAP_MAILDIR_ROOT")) / user / "Maildir";
    const std::string base = std::to_string(::time(nullptr)) + ".B" + std::to_string(n) + "P" + std::to_string(::getpid()) + ".bench";
    const fs::path tmp = maildir / "tmp" / base;
    {
        std::ofstream out(tmp, std::ios::binary);
        out << "From: fornecedor@exemplo.com.br\r\nTo: " << user << "@exemplo.com.br\r\nSubject: Documento " << n
            << "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            << "--b\r\nContent-Type: text/plain\r\n\r\nSegue o documento.\r\n"
            << "--b\r\nContent-Type: application/octet-stream; name=\"" << nome << "\"\r\nContent-Disposition: attachment; filename=\""
            << nome << "\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" << conteudo << "\r\n--b--\r\n";
    }
    if (::chown(tmp.c_str(), static_cast<uid_t>(std::stoul(imap.at("LUMBRA_TEST_IMAP_MAIL_UID"))),
                static_cast<gid_t>(std::stoul(imap.at("LUMBRA_TEST_IMAP_MAIL_GID")))) != 0)
        throw std::runtime_error("chown " + tmp.string());
    fs::rename(tmp, maildir / "new" / base);
}

std::unique_ptr<TLMSvc> Servico(const fs::path& pasta, const Env& db, const Env& imap, const std::string& user) {
    fs::create_directories(pasta);
    const std::string registro = "|imapserver|" + imap.at("LUMBRA_TEST_IMAP_HOST") + "|" + user + "|" +
                                 imap.at("LUMBRA_TEST_IMAP_PASSWORD_" + user) + "|n|\"" + (pasta / "anexos").string() + "\"|" +
                                 imap.at("LUMBRA_TEST_IMAP_PORT") + "|";
    WriteTextFileAtomic(pasta / "LMPub.dat", {"|cfg|servername|127.0.0.1|", "|cfg|loginuser|bench@exemplo.com.br|",
                                              "|cfg|passuser|x|", registro});
    TLMSvc::Ambiente ambiente;
    ambiente.programa = pasta / "lumbra";
    ambiente.instalacao.dbUser = db.at("LUMBRA_TEST_DB_SVC_USER");
    ambiente.instalacao.dbPassword = db.at("LUMBRA_TEST_DB_SVC_PASSWORD");
    ambiente.instalacao.dbPort = static_cast<unsigned>(std::stoul(db.at("LUMBRA_TEST_DB_PORT")));
    ambiente.instalacao.imapCaFile = imap.at("LUMBRA_TEST_IMAP_CA");
    auto svc = std::make_unique<TLMSvc>(std::move(ambiente), TLMSvc::Tarefas{});
    svc->pCaminhoEXE = pasta.string() + "/";
    svc->CarregaConfigSistema();
    svc->DBMonitor.SetSettings(Conta(db, kBancoDosProgramas, false));
    return svc;
}

double Passo(TLMSvc& svc) {
    const auto inicio = bench::Clock::now();
    ProcessaImapServer(svc.Contexto());
    return bench::Segundos(inicio);
}

std::size_t Salvos(const fs::path& pasta) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(pasta / "anexos", ec), fim; !ec && it != fim; it.increment(ec)) ++n;
    return n;
}

int Mede(const fs::path& dir, const Env& db, const Env& imap) {
    constexpr int kVelhas = 10'000, kNovas = 10;
    const std::string nota = "<?xml version=\"1.0\"?><nfeProc/>";

    // The reference: 10 new invoices in a mailbox of nothing else.
    for (int i = 0; i < kNovas; ++i) Entrega(imap, "caixa2", i, "nota" + std::to_string(i) + ".xml", nota);
    auto referencia = Servico(dir / "referencia", db, imap, "caixa2");
    const double tReferencia = Passo(*referencia);

    // 10,000 unwanted unread messages, then 10 new invoices among them.
    for (int i = 0; i < kVelhas; ++i) Entrega(imap, "caixa1", i, "boleto" + std::to_string(i) + ".pdf", "%PDF-1.4");
    auto svc = Servico(dir / "caixa", db, imap, "caixa1");
    const long eventos0 = Eventos(db, "caixa1");
    const double tPrimeiro = Passo(*svc);
    const long eventos1 = Eventos(db, "caixa1");
    for (int i = 0; i < kNovas; ++i) Entrega(imap, "caixa1", kVelhas + i, "nota" + std::to_string(i) + ".xml", nota);
    const double tSegundo = Passo(*svc);
    const long eventos2 = Eventos(db, "caixa1");
    // Without the memory every unread message is examined again, as every cycle did before.
    fs::remove(dir / "caixa" / kArquivoImapExaminadas);
    const double tSemMemoria = Passo(*svc);
    const long eventos3 = Eventos(db, "caixa1");

    const bool tempoOk = tSegundo <= 2 * tReferencia;
    const bool eventosOk = eventos2 - eventos1 == kNovas;
    std::printf("imap: reference pass, 10 new invoices alone: %.2f s (%zu files saved)\n", tReferencia, Salvos(dir / "referencia"));
    std::printf("imap: first pass over 10,000 unwanted unread messages: %.2f s, %ld events\n", tPrimeiro, eventos1 - eventos0);
    std::printf("imap: second pass, 10 new invoices among them: %.2f s = %.2f x the reference (target <= 2) %s; "
                "%ld events (target %d, none for the old messages) %s; %zu files saved\n",
                tSegundo, tSegundo / tReferencia, tempoOk ? "OK" : "FAILED", eventos2 - eventos1, kNovas,
                eventosOk ? "OK" : "FAILED", Salvos(dir / "caixa"));
    std::printf("imap: a pass without the memory of examined messages (every cycle before): %.2f s, %ld events\n", tSemMemoria,
                eventos3 - eventos2);
    return tempoOk && eventosOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    if (argc != 4) {
        std::cerr << "uso: imap_bench DIR DB_ENVFILE IMAP_ENVFILE\n";
        return 2;
    }
    try {
        return Mede(argv[1], LeEnv(argv[2]), LeEnv(argv[3]));
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
