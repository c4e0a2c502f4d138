// The SDK's header names this file with capitals; mingw-w64 ships it in lower case.
#pragma once
#include <eventtoken.h>
