#pragma once
// File names of the product's programs and shared files, in one place: only the
// programs' names differ between platforms.

namespace lumbra {

#ifdef _WIN32
inline constexpr const char* kProgramaServico = "lumbra.exe";
inline constexpr const char* kProgramaAtualizador = "lmupd.exe";
#else
inline constexpr const char* kProgramaServico = "lumbra";
inline constexpr const char* kProgramaAtualizador = "lmupd";
#endif

inline constexpr const char* kArquivoProcessados = "LMPub.log";
inline constexpr const char* kArquivoVersao = "lumbra.ver";

}  // namespace lumbra
