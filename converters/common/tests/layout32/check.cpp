// Compiled for a 32-bit target (syntax only): the records must then have the
// host's byte offsets, which the header's own static_asserts check.
#include "converters/cvt.h"
#ifndef CVT_HOST_LAYOUT
#error the 32-bit build must use the host layout
#endif
static_assert(sizeof(CvtRecord) == 56);
static_assert(sizeof(CvtToken) == 8 && sizeof(CvtObject) == 12);
static_assert(offsetof(CvtServices, CompareWStr) == 200);
