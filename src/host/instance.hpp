#pragma once
// One process per profile: whether this start runs the application, hands itself to the running process, or is
// refused, decided before anything of the profile is opened (no web view, no engine process).

#include <optional>
#include <string>

#include "backend/backend.hpp"

namespace quarvel {

struct InstanceDecision {
  enum class Kind : std::uint8_t {
    First,       // this process runs the application and holds the profile
    HandedOver,  // the running process presents its window; this one ends with status 0
    Refused,     // another process holds the profile and cannot be reached; this one ends with `status`
  } kind = Kind::First;
  std::string message;  // Refused: the sentence for the user
  int status = 0;
};

/// The exit status of a start that is refused.
inline constexpr int kInstanceRefusedStatus = 1;
/// How long a start that won the application id waits for the profile: the process that held the id before may
/// still be ending, with the profile in its hands.
inline constexpr std::chrono::milliseconds kProfileLockPatience{5000};
/// How many times a start takes the application id again when its owner ended as it was asked.
inline constexpr int kInstanceClaims = 3;

/// The decision for this start, on the profile in `profileFolder`.
InstanceDecision decideInstance(InstancePlatform& platform, const std::string& profileFolder);

/// Decides this start and says a refusal on stderr: nothing for the first instance, else the status to end with.
std::optional<int> settleInstance(InstancePlatform& platform, const std::string& profileFolder);

}  // namespace quarvel
