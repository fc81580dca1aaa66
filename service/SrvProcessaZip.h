#pragma once
// The ZIP extraction task: the archives found in each "unzip" record's source folder are extracted
// into its destination folder, recorded as processed, and deleted when the record asks for that.

namespace lumbra {

class TLMSvc;

// Errors of one record end that record only: they are logged and reported as an "E" event. Only a
// failure to read the instruction file leaves the task.
void ProcessaZip(TLMSvc& svc);

}  // namespace lumbra
