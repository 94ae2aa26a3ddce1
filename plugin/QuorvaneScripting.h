#pragma once
// Recording and replaying the plug-in's settings through the host's
// scripting descriptors: portrait scale 'IsHB', mask 'IsMB' and strength in
// percent 'SenF'.
#include "QuorvaneGlobals.h"

constexpr DescriptorKeyID keyPortraitScale = hostFourCC("IsHB");
constexpr DescriptorKeyID keyMaskOutput = hostFourCC("IsMB");
constexpr DescriptorKeyID keyStrength = hostFourCC("SenF");

// Reads a played descriptor into the globals (resolution, mask, alpha) and
// the dialog decision into the parameter block's showDialog. Returns the last
// descriptor error; a close error other than -1715 also goes to the result slot.
OSErr ReadScriptParams(Globals* globals);

// Records the parameter block's mask, resolution and strength; returns the
// writer's close result.
OSErr WriteScriptParams(Globals* globals);
