#pragma once
// What the program tells whoever reads its standard error about something that went wrong and was dealt with: a
// page that kept dying, a file that could not be written, a helper that could not be started. One line each, so
// that lines from different threads never mix. A failure that ends the program is fatalStop's instead.

#include <string_view>

namespace quarvel {

/// Writes `line` and a line break to standard error in one write.
void report(std::string_view line);

}  // namespace quarvel
