#pragma once
// The editor window's cursor switch: 0 hide, 1 show, 2 arrow, 3 open hand,
// 4 closed hand, 5 brush circle, 6 eraser circle (size: the brush in screen
// points); any other code does nothing.
void SetCursorMac(int cursor, float size);
