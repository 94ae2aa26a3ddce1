#pragma once
// The settings store: every persistent setting of both plug-ins, as text, in
// one XML property list shared by the two products (settings_keys.h names the
// file, the sections and the keys). A setting is addressed by a section and a
// name, stored under the key section + "_" + name.
//
// Nothing is kept in memory: every call reads the file again and every write
// re-reads, changes and atomically replaces it, so a change made anywhere is
// seen by the next read. Each read-modify-write holds a lock that threads and
// other processes (both products) share, so no writer replaces a file that
// another has changed since it was read. No operation reports an error or
// throws: a write that cannot be done is dropped, a read that finds nothing
// gets the default. The store never creates the settings folder, and never
// rewrites a file that is not a property list with a dictionary at its root
// (an empty file counts as no file).
#include <string>

// Full path of the settings file; empty when the application-support folder
// is unknown (then nothing is ever read or written).
std::string settingsFilePath();

// Sets one entry of the settings file (value first, key second) and rewrites
// the file.
void updatePlist(std::string value, std::string key);

// True with out set to the stored text when the file has a text entry under
// key; false with out untouched otherwise (no file, unreadable, not a
// dictionary, or an entry that is not text).
bool getFromPlist(std::string key, std::string& out);

// Stores value under section + "_" + name.
void setToReg(std::string section, std::string name, std::string value);

// Takes the old entry section + name (no separator) out of the host's user
// defaults: returns its text and removes it; empty when there is none or it
// is not text (the entry is removed all the same).
std::string deleteOldSettings(std::string section, std::string name);

// The setting's text. On every read an old user-defaults entry is taken out;
// when the file has no value of its own, the old value (if not empty) or else
// defaultValue is stored and returned (unless another writer stored a value
// meanwhile, which is returned instead). A stored empty text is returned as is.
std::string getFromReg(std::string section, std::string name, std::string defaultValue);

// getFromReg with the decimal text of defaultValue, read as a base-10 integer
// (leading blanks, optional sign, digits; anything after them is ignored).
// Empty, no digits, or outside the int range gives defaultValue.
int getFromRegInt(std::string section, std::string name, int defaultValue);

// Adds 1 to an integer setting and returns the new value: the stored value as
// getFromRegInt with default 0 reads it, plus one (INT_MAX stays). The stored
// value is read and the new one written under the store's lock, so counts
// made at the same time by other threads or processes are never lost.
int incrementRegInt(std::string section, std::string name);
