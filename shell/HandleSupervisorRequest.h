#pragma once
// The supervisor's requests over the pipe: "COMMAND", RS, then a verb; the answer is
// one text. Runs on the pipe's serving thread and reads only the window's published
// copy (CTrafficList), never the window itself.
//
// "APP LOG LOCATION" names the folder the traffic log is really written to (the
// working folder's "QUORVEL_LOGS", as an absolute path), not "QUORVEL_LOGS" beside the
// executable: the log folder is made in the working folder, which a service's unit
// sets elsewhere, so the executable's folder would send the supervisor to no logs.

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr const char* kPipeNameSuffix = "_QuorvelAppZuvoreviy";
inline constexpr const char* kSupervisorAppName = "Corvanta 5.00 for Rezar";

// The process id's decimal digits, least significant first, each replaced by its
// letter ("ABCDEFGHIJ" for 0..9, the supervisor's rule). out holds at least 12 characters.
void ProcessIdToLetters(std::int32_t processId, char* out);
// The pipe name the supervisor derives for the server it started.
std::string SupervisorPipeName(std::int32_t processId);

// The "APP SETTINGS FORM" answer: the picture file's path or an error reply. Set
// before the pipe starts; none answers the request empty.
using SettingsFormSnapshotFunction = std::string (*)();
void SetSettingsFormSnapshot(SettingsFormSnapshotFunction snapshot);

// A PipeRequestCallback; userContext is the view's CTrafficList.
void HandleSupervisorRequest(void* userContext, const char* request, char* reply, std::size_t replyCapacity);
