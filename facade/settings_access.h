#pragma once
// The settings store functions the facade uses. They come from the engine's
// settings module; until that module is in the tree, the declarations below
// (matching its interface) and pending_settings_stub.cpp stand in for it.
#include <string>

#if __has_include("utils_registry_mac.h")
#include "utils_registry_mac.h"
#else
#define MAROLVENTA_PENDING_SETTINGS_STORE 1
std::string getFromReg(std::string section, std::string name, std::string defaultValue);
void setToReg(std::string section, std::string name, std::string value);
int getFromRegInt(std::string section, std::string name, int defaultValue);
#endif
