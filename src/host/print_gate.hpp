#pragma once
// The print dialogs a page opens.

namespace quarvel {

/// A page's print() opens the system's print dialog, which holds the window until the user has chosen. A page that
/// prints again as soon as the dialog is cancelled would hold it for good: once the user has cancelled a dialog the
/// page opened, the page's further calls are dropped until the user acts in the page again (a key or a click), as
/// browsers hold back repeated dialogs. The user's own print key is no page's call and always opens the dialog.
class PrintGate {
 public:
  /// Whether a print call of the page's opens the dialog now.
  bool pageMayPrint() const noexcept { return !held_; }
  /// A dialog the page opened has ended; `cancelled` when the user chose not to print.
  void pageDialogEnded(bool cancelled) noexcept { held_ = held_ || cancelled; }
  /// The user pressed a key or a button in the page.
  void userActed() noexcept { held_ = false; }

 private:
  bool held_ = false;
};

}  // namespace quarvel
