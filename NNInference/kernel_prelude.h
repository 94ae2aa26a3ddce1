#pragma once
// The activation prelude that opens every network program.
extern const char* const kernel_activations;
