#pragma once
// A probe's story, for the probes that drive the whole shell from inside its GTK loop: steps run in turn, each from a
// 100 ms tick until it says it is done. A step that takes longer than 15 s fails the story, and a failure closes the
// windows, which ends the program.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/gtk_windows.hpp"

namespace quarvel::testing {

class Story {
 public:
  using Step = std::function<bool()>;

  /// A step: called each tick until it returns true.
  void add(std::string name, Step step) { steps_.emplace_back(std::move(name), std::move(step)); }
  /// A step that acts once and is done.
  void addOnce(std::string name, std::function<void()> act) {
    add(std::move(name), [act = std::move(act)] {
      act();
      return true;
    });
  }
  /// Called on every tick before the step, while the story runs.
  void everyTick(std::function<void()> f) { everyTick_ = std::move(f); }

  void fail(std::string what) {
    if (failure_.empty()) failure_ = (at_ < steps_.size() ? steps_[at_].first + ": " : std::string()) + what;
    closeVisibleWindows();
  }
  /// Runs a command line (xdotool, gdbus) and waits for it; one that fails fails the story.
  void run(const std::string& command) {
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, &error) || status != 0) {
      fail("'" + command + "' failed" + (error ? std::string(": ") + error->message : ""));
      if (error) g_error_free(error);
    }
  }

  /// Ticks spent in the current step.
  int ticks() const { return ticks_; }
  /// Starts the ticks; once every step is done the windows are closed.
  void start() { g_timeout_add(100, tick, this); }
  /// The failure for the verdict: the story's own, or that it did not reach its end.
  std::string failure() const {
    if (!failure_.empty() || at_ == steps_.size()) return failure_;
    return "the story ended at the step " + steps_[at_].first;
  }
  bool ended() const { return failure_.empty() && at_ == steps_.size(); }

 private:
  static gboolean tick(gpointer data) {
    auto& s = *static_cast<Story*>(data);
    if (!s.failure_.empty()) return G_SOURCE_REMOVE;
    if (s.everyTick_) s.everyTick_();
    if (s.at_ == s.steps_.size()) {
      closeVisibleWindows();
      return G_SOURCE_REMOVE;
    }
    if (++s.ticks_ > 150) {
      s.fail("the step stalled");
      return G_SOURCE_REMOVE;
    }
    if (s.steps_[s.at_].second()) {
      ++s.at_;
      s.ticks_ = 0;
    }
    return G_SOURCE_CONTINUE;
  }

  std::vector<std::pair<std::string, Step>> steps_;
  std::size_t at_ = 0;
  int ticks_ = 0;
  std::string failure_;
  std::function<void()> everyTick_;
};

}  // namespace quarvel::testing
