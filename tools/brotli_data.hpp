#pragma once
#include <ostream>

/// Writes the generated source of the Brotli format data; false (with a message) when it cannot be had.
bool writeBrotliData(std::ostream& out);
