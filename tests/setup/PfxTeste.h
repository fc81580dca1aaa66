#pragma once
// Throwaway A1 certificates for the wizard's tests, made in the test itself: a key, a certificate
// that carries the company's CNPJ as ICP-Brasil does (other-name 2.16.76.1.3.3), and the PFX that
// holds both under a password.

#include <chrono>
#include <string>

namespace lumbra::test {

struct PedidoPfx {
    std::string titular;  // the subject's common name
    std::string cnpj;     // empty: a certificate without a CNPJ
    std::chrono::system_clock::time_point de, ate;
    std::string senha;
    bool legado = false;  // the old Windows export (RC2-40 and 3DES)
};

// The PFX file's bytes.
std::string CriaPfx(const PedidoPfx& pedido);

// A moment of the computer's local calendar, so that what the wizard shows in local time is known.
std::chrono::system_clock::time_point MomentoLocal(int ano, int mes, int dia, int hora, int minuto);

}  // namespace lumbra::test
