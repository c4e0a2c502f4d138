// The Linux instance facilities without a session bus: the profile lock between processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backend/backend.hpp"

namespace quarvel {
namespace {

using LockKind = InstancePlatform::Lock::Kind;
using namespace std::chrono_literals;

class LinuxInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quarvel-instance-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    root_ = dir;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

TEST_F(LinuxInstance, TheLockKeepsOthersOutAndEndsWithItsProcess) {
  const std::string folder = root_ + "/data/io.pelmarox.quarvel";  // not there yet: made with its parents
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto instance = createPlatformInstance("io.pelmarox.quarvel");
    const char held = instance->lockProfile(folder, 0ms).kind == LockKind::Held ? 'y' : 'n';
    (void)!write(ready[1], &held, 1);
    pause();  // until killed
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');
  auto instance = createPlatformInstance("io.pelmarox.quarvel");
  EXPECT_EQ(instance->claimApplicationId(), InstancePlatform::Claim::NoBus);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(instance->lockProfile(folder, 0ms).kind, LockKind::HeldElsewhere);
  EXPECT_EQ(instance->lockProfile(folder, 300ms).kind, LockKind::HeldElsewhere);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);  // it waited as long as it was told
  // Killed outright, the holder takes its lock with it: nothing stale is left to clear.
  kill(holder, SIGKILL);
  EXPECT_EQ(instance->lockProfile(folder, 5000ms).kind, LockKind::Held);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Held here, the folder is this process's until it ends: another open of the same file is kept out too.
  EXPECT_EQ(createPlatformInstance("io.pelmarox.quarvel")->lockProfile(folder, 0ms).kind, LockKind::HeldElsewhere);
}

TEST_F(LinuxInstance, AFolderThatCannotBeMadeSaysWhy) {
  std::ofstream(root_ + "/file") << "x";
  const auto lock = createPlatformInstance("io.pelmarox.quarvel")->lockProfile(root_ + "/file/profile", 0ms);
  EXPECT_EQ(lock.kind, LockKind::Failed);
  EXPECT_EQ(lock.error, "Not a directory");
}

}  // namespace
}  // namespace quarvel
