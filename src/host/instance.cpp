#include "host/instance.hpp"

#include "base/report.hpp"

namespace quarvel {

InstanceDecision decideInstance(InstancePlatform& platform, const std::string& profileFolder) {
  using Claim = InstancePlatform::Claim;
  using Handover = InstancePlatform::Handover;
  using Lock = InstancePlatform::Lock::Kind;
  // The session bus first: a start that finds the id taken shows the running window instead of a second one.
  Claim claim = Claim::NoBus;
  for (int attempt = 0; attempt < kInstanceClaims; ++attempt) {
    claim = platform.claimApplicationId();
    if (claim != Claim::Taken) break;
    const Handover handover = platform.activateOwner();
    if (handover == Handover::Done) return {InstanceDecision::Kind::HandedOver, {}, 0};
    if (handover == Handover::Failed) break;
    // The owner ended as it was asked: the id may be free now.
  }
  // The lock in every case, also with the id won: two sessions may share one home, and a process that had the id
  // may still be ending with the profile open. Only a winner waits for it; a start that has no bus is refused at
  // once.
  const auto lock = platform.lockProfile(profileFolder, claim == Claim::Won ? kProfileLockPatience
                                                                             : std::chrono::milliseconds(0));
  switch (lock.kind) {
    case Lock::Held:
      return {};
    case Lock::NoRoom:
      // Without room for the lock file the profile cannot be written either; the window then says the disk is
      // full (the storage page), which is more use to the user than a refusal here.
      return {};
    case Lock::HeldElsewhere: {
      std::string why = claim == Claim::NoBus  ? " (no session bus to hand this start to)"
                        : claim == Claim::Won ? " (from another session, or still ending)"
                                              : " (it does not answer on the session bus)";
      return {InstanceDecision::Kind::Refused,
              "Quarvel is already running with its profile in " + profileFolder + why +
                  "; this start ends without opening it.",
              kInstanceRefusedStatus};
    }
    case Lock::Failed:
      break;
  }
  return {InstanceDecision::Kind::Refused,
          "Quarvel cannot lock its profile in " + profileFolder + ": " + lock.error + "; this start ends without "
          "opening it.",
          kInstanceRefusedStatus};
}

std::optional<int> settleInstance(InstancePlatform& platform, const std::string& profileFolder) {
  const InstanceDecision decision = decideInstance(platform, profileFolder);
  if (decision.kind == InstanceDecision::Kind::First) return std::nullopt;
  if (!decision.message.empty()) report(decision.message);
  return decision.status;
}

}  // namespace quarvel
