#include "user_defaults.h"

#include <atomic>

namespace platform {
namespace {

// Nothing to migrate on this platform: the host keeps no defaults of ours.
class EmptyUserDefaults final : public UserDefaults {
public:
    void synchronize() override {}
    bool contains(const std::string&) override { return false; }
    bool stringValue(const std::string&, std::string&) override { return false; }
    void remove(const std::string&) override {}
};

EmptyUserDefaults emptyDefaults;
std::atomic<UserDefaults*> installed{nullptr};

}  // namespace

UserDefaults& standardUserDefaults() {
    UserDefaults* defaults = installed.load();
    return defaults ? *defaults : emptyDefaults;
}

UserDefaults* installStandardUserDefaults(UserDefaults* defaults) { return installed.exchange(defaults); }

}  // namespace platform
