#pragma once
// Which downloads a page may start without the user, by the rule the desktop browsers' engines follow by default:
// a page may start one download on its own; for more, the user is asked once, naming the site, and the answer
// holds for that site until the window closes; a frame of another origin than the top page starts none without
// a gesture. A download the user asked for (a click, a key) always starts.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

class AutomaticDownloads {
 public:
  enum class Verdict {
    Start,   // the download goes ahead
    Hold,    // it waits for the user's answer to question()
    Refuse,  // it never starts
  };

  struct Asked {
    std::string_view topPage;                   // the address of the page the window shows
    std::optional<std::string_view> initiator;  // the address of the document that asked, where the engine says
    bool fromFrame = false;                     // the engine says a frame asked (it may not say so)
    bool userGesture = false;                   // the user's click or key started it
  };

  Verdict asked(const Asked& download);

  /// A new page in the window: it has its one download of its own again. A question about another site is
  /// dropped (its held downloads are refused): returns whether one was.
  bool pageShown(std::string_view address);

  /// The site (an origin) the user is being asked about, while the question is open.
  const std::optional<std::string>& question() const { return question_; }

  /// The user's answer to the open question: the held downloads start (true) or are refused, and so do the
  /// site's later ones.
  void answered(bool allow);

 private:
  std::map<std::string, bool, std::less<>> answers_;  // by origin
  std::string page_;                                  // the origin of the page shown
  bool ownUsed_ = false;                              // the page has started its one download
  std::optional<std::string> question_;
};

}  // namespace quarvel
