#pragma once
// Thread names. The full name is kept here as well as in the platform's thread description, which may be
// shorter (Linux keeps 15 bytes), so that fatal reports always carry the whole name.

#include <string>
#include <string_view>

namespace quarvel {

void nameCurrentThread(std::string_view name);
/// The name given with nameCurrentThread, else the platform's description of the thread.
std::string currentThreadName();

}  // namespace quarvel
