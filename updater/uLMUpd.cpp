#include "updater/uLMUpd.h"

#include "common/AssinaturaVersao.h"
#include "common/ConfigSistema.h"
#include "common/DailyLog.h"
#include "common/Error.h"
#include "common/FileNames.h"
#include "common/ProgramFiles.h"
#include "common/RepeteTransacao.h"
#include "common/Rotinas.h"
#include "common/TextCodec.h"
#include "common/VersaoArquivo.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <ostream>
#include <streambuf>

namespace lumbra {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPausaAntesDaTroca = 3000;

// Hands the pieces of a column to a program file being written. An error of the file is kept and
// raised again as it was, rather than as the stream's own failure.
class ParaGravacao : public std::streambuf {
public:
    explicit ParaGravacao(ArquivosPrograma::Gravacao& gravacao) : gravacao_(gravacao) {}
    std::uint64_t Total() const { return total_; }
    void RelancaErro() const {
        if (erro_) std::rethrow_exception(erro_);
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        try {
            gravacao_.Grava(std::string_view(s, static_cast<std::size_t>(n)));
            total_ += static_cast<std::uint64_t>(n);
            return n;
        } catch (...) {
            erro_ = std::current_exception();
            return 0;
        }
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    ArquivosPrograma::Gravacao& gravacao_;
    std::uint64_t total_ = 0;
    std::exception_ptr erro_;
};

}  // namespace

TfrmPrincipal::TfrmPrincipal(Ambiente ambiente) : servidor(DB), ambiente_(std::move(ambiente)) {
    if (!ambiente_.servicos) throw Error("Gerenciador de serviços não informado");
    if (!ambiente_.agora) ambiente_.agora = [] { return std::chrono::system_clock::now(); };
    if (!ambiente_.relataErro)
        ambiente_.relataErro = [](const std::string& texto) { std::cerr << "lmupd: " << texto << "\n"; };
    arquivos_ = ambiente_.arquivos;
    if (!arquivos_) {
        arquivosProprios_ = ArquivosDoSistema();
        arquivos_ = arquivosProprios_.get();
    }
    servico_ = std::make_unique<ServiceControl>(*ambiente_.servicos, [this](const std::string& linha) { Log(linha); });
}

// ---------------------------------------------------------------- log

std::string TfrmPrincipal::Hora() const { return HoraDoLog(ambiente_.agora()); }

void TfrmPrincipal::Log(const std::string& texto) { pArqLog.push_back("[" + Hora() + texto); }

void TfrmPrincipal::EscreveLogDoCiclo() {
    if (pArqLog.empty()) return;
    // The day is that of the moment of writing; one append, so the service's lines are never lost.
    const auto agora = ambiente_.agora();
    if (!AcrescentaLogDiario(pCaminhoEXE, pArqLog, agora))
        throw Error("Não foi possível gravar o log do atualizador em " + pCaminhoEXE + NomeLogDiario(agora));
}

void TfrmPrincipal::InformaLogDtc(const std::string& status, const std::string& descricao, const std::string& detalhe) {
    try {
        DB.Disconnect();
        DB.SetSettings(Conexao(kBancoDosProgramas));
        servidor.PreparaEvento({pIdComput, std::nullopt, pVerAtual, status, descricao, detalhe});
        RepeteNoServidor([&] { servidor.GravaEvento(); });
        DB.Disconnect();
    } catch (const std::exception& e) {
        pArqLog.push_back("Erro ao enviar dados ao servidor " + pServerName + ": " + e.what());
    }
}

void TfrmPrincipal::RepeteNoServidor(const std::function<void()>& transacao) {
    RepeteTransacaoComLog(DB, transacao, [this](const std::string& linha) { Log("] " + linha); });
}

// ---------------------------------------------------------------- start-up

ConnectionSettings TfrmPrincipal::Conexao(const std::string& database) const {
    ConnectionSettings settings = ConexaoDaInstalacao(ambiente_.instalacao, pServerName, database);
    // The updater reads no driverbd or libbd: its connection always names the default generation.
    settings.protocol = kDriverBdPadrao;
    settings.library = kLibBdPadrao;
    return settings;
}

void TfrmPrincipal::FormCreate() {
    pCaminhoEXE = PastaComSeparador(ambiente_.programa.parent_path());
    caminhos_ = CaminhosNaPasta(pCaminhoEXE);
    verAtualArquivo_ = VersaoArquivo(ResolveNoCase(pCaminhoEXE, kProgramaServico));
    pVerAtual = SoNumeros(verAtualArquivo_);
    pServerName.clear();
    pLogin.clear();
    pSenha.clear();
    pIdComput.clear();
    try {
        // The updater's reading is silent: a missing file gives no records.
        LeConfigSistema(CarregaInstrucoes<RegistroCfg>(pCaminhoEXE, nullptr), CaixaDaChave::Ignorada,
                        {.servername = GuardaEm(pServerName),
                         .loginuser = GuardaEm(pLogin),
                         .passuser = GuardaSenhaAberta(pSenha),
                         .idcomput = GuardaEm(pIdComput)});
    } catch (const std::exception& e) {
        // The settings read so far stay; the program goes on.
        ambiente_.relataErro(std::string("Erro na leitura de LMPub.dat: ") + e.what());
    }
}

// ---------------------------------------------------------------- cycle

void TfrmPrincipal::TimerTimer() {
    timerEnabled_ = false;
    pArqLog.clear();
    resultado_ = {};
    resultado_.servidor = pServerName;
    resultado_.usuario = pLogin;
    resultado_.chavePublica = !ambiente_.instalacao.updatePublicKey.empty();
    try {
        RetomaTroca();
        verAtualArquivo_ = VersaoArquivo(ResolveNoCase(pCaminhoEXE, kProgramaServico));
        pVerAtual = SoNumeros(verAtualArquivo_);
        const fs::path versao = ResolveNoCase(pCaminhoEXE, kArquivoVersao);
        std::error_code ec;
        if (!fs::exists(versao, ec)) WriteTextFileAtomic(versao, {pVerAtual});
        resultado_.versaoAtual = pVerAtual;

        using D = ResultadoVerificacao::Desfecho;
        resultado_.desfecho = D::SemServidor;
        if (!pServerName.empty() && !pLogin.empty() && !pSenha.empty()) {
            resultado_.desfecho = D::ServidorInacessivel;
            InformaLogDtc("U", "Acusando atividade de sistema de atualizacao", "");
            try {
                DB.Disconnect();
                DB.SetSettings(Conexao(kBancoDosProgramas));
                DB.Connect();
                resultado_.desfecho = D::FalhaNoServidor;
                if (!UserAutenticado()) {
                    resultado_.desfecho = D::UsuarioRecusado;
                } else if (!TemNovaVersao()) {
                    resultado_.desfecho = D::SemVersaoNova;
                } else {
                    resultado_.desfecho = D::VersaoNaoInstalada;
                    resultado_.versaoNova = pVerDispon;
                    AtualizaVersao();
                }
            } catch (const std::exception&) {
                pArqLog.push_back("Erro ao conectar no servidor " + pServerName);
            }
        }
    } catch (const std::exception& e) {
        ambiente_.relataErro(e.what());
    }
    try {
        EscreveLogDoCiclo();
    } catch (const std::exception& e) {
        ambiente_.relataErro(e.what());
    }
    timerEnabled_ = true;
}

bool TfrmPrincipal::UserAutenticado() { return servidor.UsuarioAutorizado(pLogin, pSenha); }

bool TfrmPrincipal::TemNovaVersao() {
    Log("] Verificando nova versao disponivel... Versão atual " + pVerAtual);
    const VersaoRecentePublicada publicada = servidor.VersaoRecente();
    // Only lmadmin stores a version's file version; one written by other means cannot be put in
    // order, and is taken for older than the installed program.
    if (!publicada.versao.empty() && publicada.versaoArquivo.empty())
        Log("] A versão publicada " + publicada.versao +
            " não tem a versão do arquivo no servidor (lmadmin criar-esquema a lê do programa); ela não é tida como nova");
    const bool nova = VersaoMaisNova(publicada.versaoArquivo, verAtualArquivo_);
    pVerDispon = nova ? publicada.versao : "0";
    verDisponArquivo_ = nova ? publicada.versaoArquivo : "";
    return nova;
}

// ---------------------------------------------------------------- download and replacement

std::string TfrmPrincipal::VersaoRecusada() const {
    const fs::path arquivo = ResolveNoCase(pCaminhoEXE, kArquivoVersaoRecusada);
    std::error_code ec;
    if (!fs::exists(arquivo, ec)) return {};
    const std::vector<std::string> linhas = ReadTextLines(arquivo);
    return linhas.empty() ? std::string() : linhas.front();
}

void TfrmPrincipal::LembraVersaoRecusada(const std::string& versao) {
    try {
        WriteTextFileAtomic(ResolveNoCase(pCaminhoEXE, kArquivoVersaoRecusada), {versao});
    } catch (const std::exception& e) {
        Log(std::string("] ") + e.what());
    }
}

bool TfrmPrincipal::BaixaArquivo() {
    // The row's description first; the program itself follows one part per statement, so that
    // memory stays bounded whatever its size.
    std::optional<VersaoPublicada> publicada;
    std::string erroConsulta;
    try {
        RepeteNoServidor([&] { publicada = servidor.Versao(pVerDispon); });
    } catch (const std::exception& e) {
        erroConsulta = e.what();
        pArqLog.push_back(Hora() + ":ERRO " + erroConsulta);
    }
    Log("] Atualização encontrada, iniciando download do arquivo lumbra.new");
    if (!erroConsulta.empty()) throw Error(erroConsulta);
    if (!publicada) {
        Log("] A versão " + pVerDispon + " não está mais publicada no servidor; nada foi baixado");
        return false;
    }
    pAssinatura = publicada->assinatura;
    const std::uint64_t tamanho = publicada->tamanho;
    if (tamanho == 0) {
        Log("] A versão " + pVerDispon + " está publicada sem o programa (coluna arquivo vazia); nada foi baixado");
        return false;
    }

    auto gravacao = arquivos_->CriaPrograma(caminhos_.novo);
    ParaGravacao destino(*gravacao);
    std::ostream saida(&destino);
    // One part per call, numbered from 1: memory stays bounded whatever the program's size.
    for (unsigned parte = 1; destino.Total() < tamanho; ++parte) {
        const std::uint64_t antes = destino.Total();
        bool veio = false;
        try {
            RepeteNoServidor([&] { veio = servidor.ParteDaVersao(pVerDispon, parte, saida); });
        } catch (const ErroBanco&) {
            throw;
        } catch (const std::exception&) {
            destino.RelancaErro();  // the file's own error says more than the stream's
            throw;
        }
        if (!veio) throw Error("A versão " + pVerDispon + " deixou de existir no servidor durante o download");
        if (destino.Total() == antes || destino.Total() > tamanho)
            throw Error("Download incompleto da versão " + pVerDispon + ": o programa mudou no servidor durante o download");
    }
    gravacao->Conclui();
    Log("] Download concluído com sucesso");
    DB.Disconnect();
    return true;
}

bool TfrmPrincipal::ProgramaConfere() {
    const std::string& versao = pVerDispon;
    auto recusa = [&](const std::string& motivo) {
        Log("] " + motivo + "; lumbra.new removido, nada foi alterado");
        try {
            arquivos_->Remove(caminhos_.novo);
        } catch (const std::exception& e) {
            Log(std::string("] ") + e.what());
        }
        return false;
    };
    if (ambiente_.instalacao.updatePublicKey.empty())
        return recusa("Nenhuma chave pública do publicador configurada (update.publickey em LMInstall.cfg): a versão " +
                      versao + " não pode ser conferida");
    std::string chave;
    try {
        chave = DecodificaBase64(ambiente_.instalacao.updatePublicKey, kBytesChavePublica, "Chave pública do publicador");
    } catch (const std::exception& e) {
        return recusa(std::string(e.what()) + " (update.publickey em LMInstall.cfg)");
    }
    if (pAssinatura.empty()) return recusa("A versão " + versao + " não tem assinatura no servidor");
    std::string assinatura;
    try {
        assinatura = DecodificaBase64(pAssinatura, kBytesAssinatura, "Assinatura da versão " + versao);
    } catch (const std::exception& e) {
        return recusa(e.what());
    }
    if (!ConfereArquivo(caminhos_.novo, versao, assinatura, chave))
        return recusa("A assinatura da versão " + versao + " não confere com a chave do publicador");
    // A program that does not carry the version it was published under would be found older at
    // every cycle and installed again and again.
    const std::string doPrograma = SoNumeros(VersaoArquivo(caminhos_.novo));
    if (doPrograma != versao)
        return recusa("O programa baixado tem a versão \"" + doPrograma + "\", não a versão publicada " + versao);
    // The server's row placed the version as newer by its file version, which the signature does
    // not cover: the program's own must be that one, or an older signed program could come back.
    const std::string doArquivo = VersaoArquivo(caminhos_.novo);
    if (doArquivo != verDisponArquivo_)
        return recusa("O programa baixado tem a versão do arquivo " + doArquivo + ", não a publicada " + verDisponArquivo_);
    return true;
}

bool TfrmPrincipal::PreparaDownload() {
    if (!VersaoSoDigitos(pVerDispon)) {
        Log("] A versão publicada \"" + pVerDispon + "\" não é formada só de dígitos; nenhuma atualização foi feita");
        return false;
    }
    if (VersaoRecusada() == pVerDispon) {
        Log("] A versão " + pVerDispon +
            " não iniciou numa atualização anterior; ela só será tentada de novo quando outra versão for publicada");
        return false;
    }
    // A lumbra.new left by an interrupted run is never installed: only what this cycle downloads
    // and checks is. Half-written copies of the program files go too.
    if (arquivos_->Existe(caminhos_.novo)) {
        arquivos_->Remove(caminhos_.novo);
        Log("] Removido lumbra.new deixado por uma execução anterior");
    }
    int sobras = 0;
    for (const fs::path* arquivo : {&caminhos_.novo, &caminhos_.programa, &caminhos_.anterior})
        sobras += arquivos_->RemoveSobras(*arquivo);
    if (sobras > 0)
        Log("] Removidos " + std::to_string(sobras) + " arquivos temporários de uma atualização interrompida");
    return true;
}

void TfrmPrincipal::AtualizaVersao() {
    if (!PreparaDownload()) return;
    try {
        if (!BaixaArquivo()) return;
    } catch (const std::exception& e) {
        Log(std::string("] Download cancelado: ") + e.what());
        throw;
    }
    if (!arquivos_->Existe(caminhos_.novo)) return;
    if (!ProgramaConfere()) return;

    // From here until the service runs again the replacement is on record: a run cut short is
    // finished or undone by the next one instead of leaving the service stopped.
    if (!GravaEstadoTroca({EstadoTroca::Etapa::Troca, pVerDispon, arquivos_->Existe(caminhos_.programa)})) {
        Log("] A atualização foi cancelada e os arquivos do programa não foram alterados");
        arquivos_->Remove(caminhos_.novo);
        return;
    }
    if (!servico_->ServiceStop("", kNomeServicoCaptura)) {
        // Renaming over a running program would leave it running the old code while the files
        // say otherwise.
        Log("] O serviço não parou; a atualização foi cancelada e os arquivos do programa não foram alterados");
        arquivos_->Remove(caminhos_.novo);
        ApagaEstadoTroca();
        return;
    }
    ambiente_.servicos->Sleep(kPausaAntesDaTroca);
    const ResultadoTroca troca = TrocaPrograma(*arquivos_, caminhos_, [this](const std::string& linha) { Log(linha); });

    if (servico_->ServiceStart("", kNomeServicoCaptura)) {
        if (troca.trocado) {
            resultado_.desfecho = ResultadoVerificacao::Desfecho::VersaoInstalada;
            std::error_code ec;
            fs::remove(ResolveNoCase(pCaminhoEXE, kArquivoVersaoRecusada), ec);
        }
        ApagaEstadoTroca();
        return;
    }
    if (troca.trocado) resultado_.desfecho = ResultadoVerificacao::Desfecho::VersaoDesfeita;
    VoltaVersaoAnterior(troca);
}

void TfrmPrincipal::VoltaVersaoAnterior(const ResultadoTroca& troca) {
    Log("] Não foi possível iniciar o serviço, voltando a versão anterior");
    if (troca.trocado) {
        GravaEstadoTroca({EstadoTroca::Etapa::Volta, pVerDispon, troca.haviaPrograma});
        LembraVersaoRecusada(pVerDispon);
        Log("] A versão " + pVerDispon + " não será tentada de novo até que outra versão seja publicada");
    }
    ConcluiVolta(troca);
}

void TfrmPrincipal::ConcluiVolta(const ResultadoTroca& troca) {
    if (troca.trocado) {
        try {
            RestauraPrograma(*arquivos_, caminhos_, troca);
        } catch (const std::exception& e) {
            // The record stays: the next cycle tries the restore again.
            Log(std::string("] Erro ao restaurar a versão anterior: ") + e.what());
            return;
        }
    }
    if (!troca.haviaPrograma) {
        Log("] Não havia versão anterior para restaurar; o serviço fica parado");
        ApagaEstadoTroca();
        return;
    }
    // A replacement that broke off left the program that ran before in place, and the start just
    // tried was already its own. While the service does not run, the record stays and every cycle
    // tries to start it again.
    if (troca.trocado && GaranteServico()) {
        Log("] Serviço iniciado novamente com a versão anterior");
        ApagaEstadoTroca();
    } else {
        Log("] Não foi possível iniciar o serviço com a versão anterior; o serviço fica parado");
    }
}

// ---------------------------------------------------------------- an interrupted replacement

bool TfrmPrincipal::GravaEstadoTroca(const EstadoTroca& estado) {
    try {
        WriteTextFileAtomic(ResolveNoCase(pCaminhoEXE, kArquivoTrocaEmAndamento), LinhasDoEstado(estado));
        return true;
    } catch (const std::exception& e) {
        Log(std::string("] ") + e.what());
        return false;
    }
}

void TfrmPrincipal::ApagaEstadoTroca() {
    std::error_code ec;
    fs::remove(ResolveNoCase(pCaminhoEXE, kArquivoTrocaEmAndamento), ec);
    if (ec) Log("] Erro ao apagar o arquivo " + std::string(kArquivoTrocaEmAndamento) + ": " + ec.message());
}

bool TfrmPrincipal::GaranteServico() {
    if (servico_->ServiceGetStatus("", kNomeServicoCaptura) == EstadoServico::Rodando) {
        Log("] Serviço LMSvc em execução");
        return true;
    }
    return servico_->ServiceStart("", kNomeServicoCaptura);
}

void TfrmPrincipal::RetomaTroca() {
    const fs::path arquivo = ResolveNoCase(pCaminhoEXE, kArquivoTrocaEmAndamento);
    std::error_code ec;
    if (!fs::exists(arquivo, ec)) return;
    EstadoTroca estado;
    try {
        estado = EstadoDasLinhas(ReadTextLines(arquivo));
    } catch (const std::exception& e) {
        // Written whole or not at all: a file that holds no state is not ours to act on.
        Log(std::string("] ") + e.what() + " (" + kArquivoTrocaEmAndamento + "); nada foi alterado");
        return;
    }
    pVerDispon = estado.versao;
    Log("] A atualização para a versão " + estado.versao + " foi interrompida antes do fim; retomando");
    int sobras = 0;
    for (const fs::path* a : {&caminhos_.novo, &caminhos_.programa, &caminhos_.anterior}) sobras += arquivos_->RemoveSobras(*a);
    if (sobras > 0) Log("] Removidos " + std::to_string(sobras) + " arquivos temporários de uma atualização interrompida");

    ResultadoTroca troca;
    troca.haviaPrograma = estado.haviaPrograma;
    if (estado.etapa == EstadoTroca::Etapa::Volta) {
        troca.trocado = true;
        Log("] A versão " + estado.versao + " não iniciou; concluindo a volta à versão anterior");
        LembraVersaoRecusada(estado.versao);
        ConcluiVolta(troca);
        return;
    }

    // The new program is in place exactly when the rename was done: it carries the version it was
    // published under, which the program it replaced cannot.
    if (SoNumeros(VersaoArquivo(caminhos_.programa)) == estado.versao) {
        Log("] O programa da versão " + estado.versao + " já está no lugar");
        troca.trocado = true;
        if (GaranteServico()) {
            fs::remove(ResolveNoCase(pCaminhoEXE, kArquivoVersaoRecusada), ec);
            ApagaEstadoTroca();
        } else {
            VoltaVersaoAnterior(troca);
        }
        return;
    }
    // Cut short before the rename: the program that ran is in place. The downloaded one goes; the
    // next check downloads it again.
    Log("] O programa não chegou a ser trocado; a versão anterior continua no lugar");
    try {
        arquivos_->Remove(caminhos_.novo);
    } catch (const std::exception& e) {
        Log(std::string("] ") + e.what());
    }
    if (GaranteServico()) {
        ApagaEstadoTroca();
    } else if (!arquivos_->Existe(caminhos_.programa)) {
        Log("] Não há programa do serviço para iniciar; o serviço fica parado");
        ApagaEstadoTroca();
    } else {
        Log("] Não foi possível iniciar o serviço com a versão anterior; o serviço fica parado");
    }
}

void TfrmPrincipal::RetomaTrocaInterrompida() {
    pArqLog.clear();
    try {
        RetomaTroca();
        EscreveLogDoCiclo();
    } catch (const std::exception& e) {
        ambiente_.relataErro(e.what());
    }
    pArqLog.clear();
}

std::unique_ptr<SingleInstance> AguardaTravaDoCiclo(const std::string& nome, const std::function<bool()>& espera) {
    for (;;) {
        if (auto trava = AdquireInstanciaUnica(nome)) return trava;
        if (!espera()) return nullptr;
    }
}

void ExecutaAtualizador(TfrmPrincipal& frm, TemporizadorAtualizador& timer, const std::string& travaCiclo) {
    // False when the program is to end while it waited for a check by hand.
    const auto comTrava = [&](const std::function<void()>& ciclo) {
        std::unique_ptr<SingleInstance> trava;
        try {
            trava = AguardaTravaDoCiclo(travaCiclo, [&] { return timer.Espera(std::chrono::seconds(1)); });
            if (!trava) return false;
        } catch (const std::exception& e) {
            // Without the lock the cycle still runs: updates matter more than a rare check by hand.
            frm.RelataErro(e.what());
        }
        ciclo();
        return true;
    };
    if (!comTrava([&] { frm.RetomaTrocaInterrompida(); })) return;
    while (timer.Espera(kIntervaloAtualizador))
        if (!comTrava([&] { frm.TimerTimer(); })) return;
}

}  // namespace lumbra
