#pragma once
// Pieces of the expected messages of death tests. GoogleTest matches them with POSIX expressions on Linux and with
// its own simple expressions on Windows, which have no character classes; and a report written on Windows ends its
// lines with a carriage return as well.

#ifdef _WIN32
#define QUARVEL_DEATH_NUMBER "\\d+"
#else
#define QUARVEL_DEATH_NUMBER "[0-9]+"
#endif
#define QUARVEL_DEATH_LINE_END "\r?\n"
