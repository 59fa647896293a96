/*
 * Scales a 96-DPI size by rounding its magnitude and then restoring the sign, so -13 at 144 gives
 * -20.
 */
#include "util/dpi.h"

int ScaleToDpi(int value, int dpi) {
    if (dpi <= 0) dpi = kBaseDpi;
    const long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    const long long scaled = (magnitude * dpi + kBaseDpi / 2) / kBaseDpi;
    return static_cast<int>(value < 0 ? -scaled : scaled);
}
