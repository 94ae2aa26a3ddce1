/*
 * Keeps text and number entries in a mutex-guarded map, and installs itself as the standard
 * defaults while alive, restoring whatever was installed before in its destructor. Tests seed
 * entries with setString or setNumber, code under test reads them through the overridden calls,
 * and tests then check has and synchronizeCount; synchronize only counts its calls and stores
 * nothing.
 */
#pragma once
// An in-memory stand-in for the host's user defaults, installed as the
// process's standard defaults for the life of the object.
#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "platform/user_defaults.h"

class FakeUserDefaults final : public platform::UserDefaults {
public:
    FakeUserDefaults() { previous_ = platform::installStandardUserDefaults(this); }
    ~FakeUserDefaults() override { platform::installStandardUserDefaults(previous_); }
    FakeUserDefaults(const FakeUserDefaults&) = delete;
    FakeUserDefaults& operator=(const FakeUserDefaults&) = delete;

    void setString(const std::string& key, const std::string& value) { put(key, value); }
    // An entry that is not text (as a number stored by the host would be).
    void setNumber(const std::string& key, long value) { put(key, value); }
    bool has(const std::string& key) {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_.count(key) != 0;
    }
    int synchronizeCount() {
        std::lock_guard<std::mutex> guard(lock_);
        return synchronized_;
    }

    void synchronize() override {
        std::lock_guard<std::mutex> guard(lock_);
        ++synchronized_;
    }
    // has takes the lock itself, so this must not lock first or it would deadlock on the
    // non-recursive mutex.
    bool contains(const std::string& key) override { return has(key); }
    bool stringValue(const std::string& key, std::string& out) override {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = entries_.find(key);
        // A number entry reads as absent here, so stringValue fails on a key that contains still
        // reports.
        if (it == entries_.end() || !std::holds_alternative<std::string>(it->second)) return false;
        out = std::get<std::string>(it->second);
        return true;
    }
    void remove(const std::string& key) override {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.erase(key);
    }

private:
    void put(const std::string& key, std::variant<std::string, long> value) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_[key] = std::move(value);
    }

    std::mutex lock_;
    std::map<std::string, std::variant<std::string, long>> entries_;
    int synchronized_ = 0;
    platform::UserDefaults* previous_ = nullptr;
};
