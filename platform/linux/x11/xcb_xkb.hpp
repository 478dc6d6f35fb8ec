// xcb's XKB header names a member `explicit`, a C++ keyword; include it through here.
#pragma once

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
