#pragma once
// What the benchmarks share: wall-clock seconds, the process's peak memory, and the accounts of
// the private MariaDB that bench/run.sh starts (its env file).

#include "common/Database.h"

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>

namespace lumbra::bench {

using Clock = std::chrono::steady_clock;

inline double Segundos(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Processor time (user and system) of this process, or of its finished children: on a machine
// shared with others it tells what a piece of work cost apart from the time spent waiting for a
// processor.
inline double SegundosDeCpu(int quem = RUSAGE_SELF) {
    rusage usage{};
    getrusage(quem, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline long PicoMemoriaKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline std::map<std::string, std::string> LeEnv(const std::string& file) {
    std::map<std::string, std::string> env;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

inline ConnectionSettings Conta(const std::map<std::string, std::string>& env, const std::string& database, bool admin) {
    ConnectionSettings s;
    s.host = env.at("LUMBRA_TEST_DB_HOST");
    s.port = static_cast<unsigned>(std::stoul(env.at("LUMBRA_TEST_DB_PORT")));
    s.user = env.at(admin ? "LUMBRA_TEST_DB_ADMIN_USER" : "LUMBRA_TEST_DB_SVC_USER");
    s.password = env.at(admin ? "LUMBRA_TEST_DB_ADMIN_PASSWORD" : "LUMBRA_TEST_DB_SVC_PASSWORD");
    s.database = database;
    return s;
}

}  // namespace lumbra::bench
