#pragma once
// The ZIP extraction task: the archives found in each "unzip" record's source folder are extracted
// into its destination folder, recorded as processed, and deleted when the record asks for that.

#include "common/ZipArchive.h"

#include <cstdint>

namespace lumbra {

struct ContextoTarefa;

// What one run of the task may write at most, over all its archives; what is left waits for the
// next cycle, so that a burst of archives cannot fill a disk in one go.
inline constexpr std::uint64_t kZipMaxBytesPorCiclo = std::uint64_t{2} << 30;  // 2 GiB

struct LimitesProcessaZip {
    LimitesZip arquivo;
    std::uint64_t bytesPorCiclo = kZipMaxBytesPorCiclo;
};

// Errors of one archive are errors of that archive: they are logged and reported as an "E" event,
// the archive stays for the next cycle, and the next archive is handled. Errors of a record (its
// fields) end that record. Only a failure to read the instruction file leaves the task. A stop
// request ends the run between two entries; the archive in hand stays for the next start.
void ProcessaZip(const ContextoTarefa& svc);
void ProcessaZip(const ContextoTarefa& svc, const LimitesProcessaZip& limites);

}  // namespace lumbra
