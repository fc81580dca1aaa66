#include "common/RepeteTransacao.h"

#include <random>
#include <thread>

namespace lumbra {

bool Repetivel(const std::exception& e) {
    return dynamic_cast<const ErroConflito*>(&e) != nullptr || dynamic_cast<const ErroConexao*>(&e) != nullptr;
}

void RepeteTransacao(Connection& conexao, const std::function<void()>& transacao,
                     const std::function<void(const std::exception&, int)>& aviso, Tentativas tentativas) {
    thread_local std::minstd_rand sorteio{std::random_device{}()};
    auto pausa = tentativas.pausa;
    for (int run = 1;; ++run) {
        // Outside the tries: a server that cannot be reached at all is not asked again here, only
        // a link lost under a running transaction is.
        conexao.Connect();
        try {
            transacao();
            return;
        } catch (const std::exception& e) {
            if (run >= tentativas.maximo || !Repetivel(e)) throw;
            if (aviso) aviso(e, run + 1);
        }
        // Between one and one and a half times the pause.
        const auto folga = pausa.count() > 1 ? std::uniform_int_distribution<long long>(0, pausa.count() / 2)(sorteio) : 0;
        std::this_thread::sleep_for(pausa + std::chrono::milliseconds(folga));
        pausa *= 2;
        if (conexao.Connected()) {
            // A lock wait that ran out undoes only its statement: the rest of the transaction goes
            // too, or the next run would commit it twice.
            try {
                conexao.ExecSimples("ROLLBACK", "desfazer a transação");
            } catch (const ErroConexao&) {
                // Gone meanwhile: opened again by the next run.
            }
        }
    }
}

void RepeteTransacaoComLog(Connection& conexao, const std::function<void()>& transacao,
                           const std::function<void(const std::string&)>& log) {
    const Tentativas tentativas;
    RepeteTransacao(conexao, transacao, [&](const std::exception& e, int proxima) {
        log("Transacao interrompida pelo servidor, repetindo (tentativa " + std::to_string(proxima) + " de " +
            std::to_string(tentativas.maximo) + "): " + e.what());
    }, tentativas);
}

}  // namespace lumbra
