#pragma once

// The host's C API as the binding sees it: the host's own SDK headers when the binding is
// built against them (VESK_MAX_SDK), else the stand-in's declarations of the same API, which
// have the SDK's names, types, signatures and layouts.

#ifdef VESK_MAX_SDK
#include "ext.h"
#include "ext_buffer.h"
#include "ext_obex.h"
#include "z_dsp.h"
#else
#include "maxhost.h"
#endif
