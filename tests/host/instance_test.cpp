#include "host/instance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using Claim = InstancePlatform::Claim;
using Handover = InstancePlatform::Handover;
using LockKind = InstancePlatform::Lock::Kind;

// The processes of one home as the platform sees them: a session bus whose well-known names have one owner each
// (the D-Bus specification, "Message Bus Messages": RequestName with DBUS_NAME_FLAG_DO_NOT_QUEUE answers
// PRIMARY_OWNER or EXISTS and never queues; a name is free again once its owner's connection closes, and a call to
// a name with no owner fails with ServiceUnknown), and an exclusive lock on the profile folder (flock(2): held until
// the holder's descriptor closes, which its end does; LOCK_NB fails with EWOULDBLOCK while another holds it). What
// makes it hard is time: an owner may end between the answer EXISTS and the call, and a process that has ended on
// the bus may still hold the profile for a moment. Several sessions may share the home, each with its own bus.
struct Home {
  struct Bus {
    std::optional<int> owner;
  };
  std::map<int, Bus> buses;                 // by session
  std::optional<int> lockHolder;            // a process id
  std::chrono::milliseconds lockFreedAfter{0};  // the holder lets go this long after it was asked (it is ending)
  bool diskFull = false;
  std::string lockError;                    // the lock file cannot be made: this error
  std::map<int, bool> answers;              // the processes that answer on the bus (others hang)
  std::map<int, bool> endsWhenAsked;        // processes that end just as another start calls them
  std::vector<std::string> log;
};

class Process : public InstancePlatform {
 public:
  Process(Home& home, int pid, std::optional<int> session) : home_(home), pid_(pid), session_(session) {}
  Claim claimApplicationId() override {
    home_.log.push_back(std::to_string(pid_) + " claim");
    if (!session_) return Claim::NoBus;
    auto& bus = home_.buses[*session_];
    if (!bus.owner) bus.owner = pid_;
    return bus.owner == pid_ ? Claim::Won : Claim::Taken;
  }
  Handover activateOwner() override {
    auto& bus = home_.buses[*session_];
    home_.log.push_back(std::to_string(pid_) + " activate");
    if (!bus.owner) return Handover::OwnerGone;
    const int owner = *bus.owner;
    if (home_.endsWhenAsked[owner]) {  // it ends: its name goes, its lock a moment later
      bus.owner.reset();
      home_.endsWhenAsked[owner] = false;
      return Handover::OwnerGone;
    }
    if (!home_.answers[owner]) return Handover::Failed;
    home_.log.push_back(std::to_string(owner) + " presents");
    return Handover::Done;
  }
  Lock lockProfile(const std::string& folder, std::chrono::milliseconds patience) override {
    home_.log.push_back(std::to_string(pid_) + " lock " + folder + " " + std::to_string(patience.count()));
    if (home_.diskFull) return {LockKind::NoRoom, "No space left on device"};
    if (!home_.lockError.empty()) return {LockKind::Failed, home_.lockError};
    if (home_.lockHolder && *home_.lockHolder != pid_) {
      if (home_.lockFreedAfter > patience || home_.lockFreedAfter.count() < 0) return {LockKind::HeldElsewhere, {}};
      home_.lockHolder.reset();
    }
    home_.lockHolder = pid_;
    return {LockKind::Held, {}};
  }
  void onActivated(std::function<void(const Activation&)>) override {}
  void release() override {}

 private:
  Home& home_;
  int pid_;
  std::optional<int> session_;
};

using Kind = InstanceDecision::Kind;
const std::string kFolder = "/home/u/.local/share/io.pelmarox.quarvel";
constexpr std::chrono::milliseconds kForever{-1};

TEST(Instance, OneProcessPerProfile) {
  struct Case {
    const char* what;
    std::function<void(Home&)> before;  // the home as the start finds it (process 1 runs when it has the name)
    std::optional<int> session;         // the start's session bus, if any
    Kind kind;
    std::vector<std::string> log;       // what the start asked, and what the running process did
    std::string says = {};              // a part of the refusal's sentence
  };
  const auto running = [](std::chrono::milliseconds freedAfter = kForever) {
    return [freedAfter](Home& h) {
      h.buses[1].owner = 1;
      h.answers[1] = true;
      h.lockHolder = 1;
      h.lockFreedAfter = freedAfter;
    };
  };
  for (const Case& c : std::vector<Case>{
           {"the first start, with a bus", [](Home&) {}, 1, Kind::First, {"2 claim", "2 lock " + kFolder + " 5000"}},
           {"the first start, without a bus", [](Home&) {}, std::nullopt, Kind::First,
            {"2 claim", "2 lock " + kFolder + " 0"}},
           {"a second start on the bus: the running window comes up, nothing is locked", running(), 1,
            Kind::HandedOver, {"2 claim", "2 activate", "1 presents"}},
           {"a second start without a bus is refused at once", running(), std::nullopt, Kind::Refused,
            {"2 claim", "2 lock " + kFolder + " 0"}, "(no session bus to hand this start to)"},
           {"the owner ends as it is called: the name is taken again and the profile awaited as it lets go",
            [&](Home& h) {
              running(std::chrono::milliseconds(300))(h);
              h.endsWhenAsked[1] = true;
            },
            1, Kind::First, {"2 claim", "2 activate", "2 claim", "2 lock " + kFolder + " 5000"}},
           {"a process that has left the bus but still holds the profile for good",
            [&](Home& h) {
              running(kForever)(h);
              h.buses[1].owner.reset();
            },
            1, Kind::Refused, {"2 claim", "2 lock " + kFolder + " 5000"}, "(from another session, or still ending)"},
           {"a process in another session on the same home holds the profile", running(), 2, Kind::Refused,
            {"2 claim", "2 lock " + kFolder + " 5000"}, "(from another session, or still ending)"},
           {"a running process that does not answer keeps the profile",
            [&](Home& h) {
              running()(h);
              h.answers[1] = false;
            },
            1, Kind::Refused, {"2 claim", "2 activate", "2 lock " + kFolder + " 0"},
            "(it does not answer on the session bus)"},
           {"a full disk leaves the decision to the storage page", [](Home& h) { h.diskFull = true; }, std::nullopt,
            Kind::First, {"2 claim", "2 lock " + kFolder + " 0"}},
           {"a profile folder that cannot be made is a refusal that says why",
            [](Home& h) { h.lockError = "Permission denied"; }, 1, Kind::Refused, {},
            "cannot lock its profile in " + kFolder + ": Permission denied"},
       }) {
    Home home;
    c.before(home);
    Process start(home, 2, c.session);
    const InstanceDecision d = decideInstance(start, kFolder);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.status, c.kind == Kind::Refused ? kInstanceRefusedStatus : 0) << c.what;
    if (!c.log.empty()) {
      EXPECT_EQ(home.log, c.log) << c.what;
    }
    if (c.kind == Kind::Refused) {
      EXPECT_NE(d.message.find(kFolder), std::string::npos) << c.what << ": " << d.message;
      EXPECT_NE(d.message.find(c.says), std::string::npos) << c.what << ": " << d.message;
    } else {
      EXPECT_TRUE(d.message.empty()) << c.what;
    }
    if (c.kind == Kind::First && !home.diskFull) {
      EXPECT_EQ(home.lockHolder, 2) << c.what;
    }
  }
}

TEST(Instance, AnOwnerThatKeepsEndingIsAskedABoundedNumberOfTimes) {
  // Each new owner of the name ends as it is called (a crowd of starts, each ending): the start stops asking and
  // falls back on the lock, which the last of them still holds.
  struct Crowd : Process {
    using Process::Process;
    Claim claimApplicationId() override {
      Process::claimApplicationId();
      return Claim::Taken;
    }
    Handover activateOwner() override { return Handover::OwnerGone; }
  };
  Home home;
  home.lockHolder = 7;
  home.lockFreedAfter = kForever;
  Crowd start(home, 2, 1);
  const InstanceDecision d = decideInstance(start, kFolder);
  EXPECT_EQ(d.kind, Kind::Refused);
  EXPECT_EQ(std::count(home.log.begin(), home.log.end(), "2 claim"), kInstanceClaims);
  EXPECT_EQ(home.log.back(), "2 lock " + kFolder + " 0");
}

}  // namespace
}  // namespace quarvel
