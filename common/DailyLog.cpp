#include "common/DailyLog.h"

#include "common/FileNames.h"
#include "common/TextCodec.h"
#include "common/platform/HoraLocal.h"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

namespace lumbra {

namespace {

// A moment the system cannot place in its calendar is written as the zero date.
std::string Formata(std::chrono::system_clock::time_point instante, const char* format) {
    const std::tm local = HoraLocal(instante).value_or(std::tm{});
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

// CR LF, a lone CR and a lone LF each end a line.
std::vector<std::string> QuebraLinhas(const std::string& text) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// The day's file under its existing spelling, looked up once per day and folder rather than at
// every line.
std::filesystem::path ArquivoDoDia(const std::string& folder, const std::string& name) {
    static std::mutex mutex;
    static std::string chave;
    static std::filesystem::path caminho;
    std::lock_guard lock(mutex);
    if (chave != folder + name) {
        caminho = ResolveNoCase(folder, name);
        chave = folder + name;
    }
    return caminho;
}

}  // namespace

std::string NomeLogDiario(std::chrono::system_clock::time_point now) {
    return "LMSrv" + Formata(now, "%Y%m%d") + ".log";
}

std::string HoraDoLog(std::chrono::system_clock::time_point now) { return Formata(now, "%H:%M:%S"); }

bool AcrescentaLogDiario(const std::string& folder, const std::vector<std::string>& lines,
                         std::chrono::system_clock::time_point now) {
    try {
        return AppendTextLines(ArquivoDoDia(folder, NomeLogDiario(now)), lines);
    } catch (...) {
        return false;
    }
}

void EscreveLogDiario(const std::string& folder, const std::string& message,
                      std::chrono::system_clock::time_point now) {
    try {
        // One moment for the time and the day, so a line is never split across two days' files.
        std::vector<std::string> lines = QuebraLinhas(message);
        lines.front() = "[" + HoraDoLog(now) + "] " + lines.front();
        AcrescentaLogDiario(folder, lines, now);
    } catch (...) {
        // Logging never fails its caller.
    }
}

}  // namespace lumbra
