// One process per profile on Windows is WebView2's own: every process that opens a user data folder joins the one
// browser process that already runs on it (or fails to create its environment when its options differ), so two
// starts never write one profile from two browsers. Nothing is claimed or locked here, and no start is handed over.
#include "backend/backend.hpp"

namespace quarvel {
namespace {

class Win32Instance : public InstancePlatform {
 public:
  Claim claimApplicationId() override { return Claim::NoBus; }
  Handover activateOwner() override { return Handover::Failed; }
  Lock lockProfile(const std::string&, std::chrono::milliseconds) override { return {Lock::Kind::Held, {}}; }
  void onActivated(std::function<void(const Activation&)>) override {}
  void release() override {}
};

}  // namespace

std::unique_ptr<InstancePlatform> createPlatformInstance(std::string_view) { return std::make_unique<Win32Instance>(); }

}  // namespace quarvel
