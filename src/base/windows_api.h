#pragma once
// <windows.h> as the Windows backends include it: without the min and max
// macros and without the rarely used parts. Windows only.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
