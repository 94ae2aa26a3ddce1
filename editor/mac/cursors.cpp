#include "cursors.h"

void SetCursorMac(int, float) {}
