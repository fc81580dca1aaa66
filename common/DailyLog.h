#pragma once
// The daily activity log: one file per local calendar day, "LMSrv" + yyyymmdd + ".log", in the
// program folder, shared by the service and the updater.

#include <chrono>
#include <string>
#include <vector>

namespace lumbra {

// "LMSrv20170419.log" for 19 April 2017 (local date of `now`).
std::string NomeLogDiario(std::chrono::system_clock::time_point now);

// "14:03:27": the local time of day of `now` as the day's log lines carry it.
std::string HoraDoLog(std::chrono::system_clock::time_point now);

// Appends `lines` as they are to the day's file of `now` in `folder` (which ends in a path
// separator), in one append, so other writers' lines are never lost. False when they could not
// be written; never throws.
bool AcrescentaLogDiario(const std::string& folder, const std::vector<std::string>& lines,
                         std::chrono::system_clock::time_point now);

// Appends "[HH:MM:SS] " + message (local time of `now`) to the day's file in `folder` (which ends
// in a path separator). A message with line breaks gives several lines; only the first carries
// the time. The lines go out in one append, so other writers' lines are never lost. Never
// throws: a line that cannot be written is dropped.
void EscreveLogDiario(const std::string& folder, const std::string& message,
                      std::chrono::system_clock::time_point now);

}  // namespace lumbra
